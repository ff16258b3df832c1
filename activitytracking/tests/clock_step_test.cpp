// Time-outs while the system clock is set back or forward. This program
// replaces the C library's wall-clock readings (clock_gettime for the
// real-time clocks, gettimeofday) with ones it can shift, as a clock set by
// hand or by time synchronisation would; the steady clock is left alone.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "test_support.h"

namespace {

std::atomic<long long> wallClockShiftSeconds{0};

}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* time) noexcept {
  const long result = syscall(SYS_clock_gettime, clock, time);
  if (result == 0 &&
      (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
    time->tv_sec += wallClockShiftSeconds.load();
  }
  return static_cast<int>(result);
}

extern "C" int gettimeofday(struct timeval* __restrict time,
                            void* __restrict /*zone*/) noexcept {
  struct timespec now;
  const int result = clock_gettime(CLOCK_REALTIME, &now);
  time->tv_sec = now.tv_sec;
  time->tv_usec = now.tv_nsec / 1000;
  return result;
}

namespace activitytracking::testing {
namespace {

using namespace std::chrono_literals;

struct ClockStep {
  std::string name;
  unsigned int idleSeconds;
  long long shiftSeconds;  // applied right after the event
  double earliest;
  double latest;
};

std::ostream& operator<<(std::ostream& out, const ClockStep& step) {
  return out << step.name;
}

class ClockSteps : public ::testing::TestWithParam<ClockStep> {
 protected:
  void TearDown() override { wallClockShiftSeconds = 0; }
};

TEST_P(ClockSteps, LeaveTheIdleWaitAsLongAsItsTimeout) {
  const ClockStep& step = GetParam();
  auto ui = createUIActivityTracker(step.idleSeconds);
  auto poke = createUIActivityTracker(1);
  Recording log(ui);

  const Clock::time_point start = Clock::now();
  recordUIEvent();
  ASSERT_TRUE(log.waitForState(Active));
  wallClockShiftSeconds += step.shiftSeconds;
  // More waits armed after the step wake the timer thread, which then
  // looks at its clock again.
  std::this_thread::sleep_for(200ms);
  recordUIEvent();
  std::this_thread::sleep_for(200ms);
  recordUIEvent();

  const auto idle = log.waitForState(Idle, 0, Seconds(step.latest + 2));
  ASSERT_TRUE(idle) << "still Active " << step.latest + 2 << " s later";
  // The later events restarted the wait: it ends idleSeconds after the
  // last one (0.4 s after the first).
  EXPECT_GE(secondsBetween(start, idle->at), step.earliest);
  EXPECT_LT(secondsBetween(start, idle->at), step.latest);
}

INSTANTIATE_TEST_SUITE_P(
    WallClock, ClockSteps,
    ::testing::Values(ClockStep{"SetBack20Seconds", 2, -20, 2.35, 4.5},
                      ClockStep{"SetForward60Seconds", 3, 60, 3.35, 5.5}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace activitytracking::testing
