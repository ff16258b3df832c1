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

// Exported (the build hides symbols by default) so that the libraries'
// calls bind to these.
std::atomic<long long> wallClockShiftSeconds{0};

}  // namespace

extern "C" __attribute__((visibility("default"))) int clock_gettime(
    clockid_t clock, struct timespec* time) noexcept {
  const long result = syscall(SYS_clock_gettime, clock, time);
  if (result == 0 &&
      (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
    time->tv_sec += wallClockShiftSeconds.load();
  }
  return static_cast<int>(result);
}

extern "C" __attribute__((visibility("default"))) int gettimeofday(
    struct timeval* __restrict time, void* __restrict /*zone*/) noexcept {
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
  // Its wait ends first, 1 s after the event: the timer thread then looks
  // at its clock to see which waits are over.
  auto earlier = createUIActivityTracker(1);
  Recording log(ui);

  const Clock::time_point start = Clock::now();
  recordUIEvent();
  ASSERT_TRUE(log.waitForState(Active));
  wallClockShiftSeconds += step.shiftSeconds;

  const auto idle = log.waitForState(Idle, 0, Seconds(step.latest + 2));
  ASSERT_TRUE(idle) << "still Active " << step.latest + 2 << " s later";
  EXPECT_GE(secondsBetween(start, idle->at), step.earliest);
  EXPECT_LT(secondsBetween(start, idle->at), step.latest);
}

INSTANTIATE_TEST_SUITE_P(
    WallClock, ClockSteps,
    ::testing::Values(ClockStep{"SetBack20Seconds", 2, -20, 1.95, 4.0},
                      ClockStep{"SetForward60Seconds", 3, 60, 2.95, 5.0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace activitytracking::testing
