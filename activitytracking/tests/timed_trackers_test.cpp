// The timed trackers: their state table driven by a clock the test moves
// on, then the same waits measured on the wall clock, stale expiries and
// time-out changes while a wait runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"
#include "wait_clock.h"

namespace activitytracking::testing {
namespace {

using namespace std::chrono_literals;
using Transitions = std::vector<std::pair<State, State>>;

// --- the state table, on a clock the test moves on ---------------------------

// Time stands still until advance(); a wait ends when the time passes its
// expiry. Replaces the steady clock while it lives.
class ManualClock final : public detail::WaitClock {
 public:
  ManualClock() { detail::replaceWaitClockForTesting(this); }
  ~ManualClock() { detail::replaceWaitClockForTesting(nullptr); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  detail::TimePoint now() override {
    std::lock_guard<std::mutex> lock(mutex);
    return current;
  }
  void arm(boost::asio::steady_timer& timer, detail::TimePoint expiry,
           detail::ExpiryNotice notice) override {
    std::lock_guard<std::mutex> lock(mutex);
    armed.insert_or_assign(&timer, Armed{expiry, std::move(notice)});
    ++armings;
  }
  void cancel(boost::asio::steady_timer& timer) override {
    std::lock_guard<std::mutex> lock(mutex);
    armed.erase(&timer);
  }

  // How many times a timer was armed.
  int timesArmed() {
    std::lock_guard<std::mutex> lock(mutex);
    return armings;
  }

  // Moves the time on by `duration`, stopping at each expiry on the way to
  // let the dispatcher apply what ended there (and re-arm what it moved).
  void advance(std::chrono::milliseconds duration) {
    const detail::TimePoint target = now() + duration;
    for (;;) {
      std::vector<detail::ExpiryNotice> due = takeDue(target);
      if (due.empty()) break;
      for (const auto& notice : due) notice.post();
      flushDispatcher();
    }
    std::lock_guard<std::mutex> lock(mutex);
    current = target;
  }

 private:
  struct Armed {
    detail::TimePoint expiry;
    detail::ExpiryNotice notice;
  };

  // Moves the time to the earliest expiry not after `target` and takes the
  // waits ending then.
  std::vector<detail::ExpiryNotice> takeDue(detail::TimePoint target) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<detail::ExpiryNotice> due;
    if (armed.empty()) return due;
    const auto earliest = std::min_element(
        armed.begin(), armed.end(), [](const auto& one, const auto& other) {
          return one.second.expiry < other.second.expiry;
        });
    const detail::TimePoint when = earliest->second.expiry;
    if (when > target) return due;
    current = std::max(current, when);
    for (auto entry = armed.begin(); entry != armed.end();) {
      if (entry->second.expiry <= current) {
        due.push_back(std::move(entry->second.notice));
        entry = armed.erase(entry);
      } else {
        ++entry;
      }
    }
    return due;
  }

  std::mutex mutex;
  detail::TimePoint current{std::chrono::hours(1)};
  std::map<const boost::asio::steady_timer*, Armed> armed;
  int armings = 0;
};

enum class Input { Event, IntervalStart, IntervalEnd, Pass };

struct Step {
  Input input;
  std::chrono::milliseconds time{0};  // for Pass
};

constexpr Step kEvent{Input::Event};
constexpr Step kStart{Input::IntervalStart};
constexpr Step kEnd{Input::IntervalEnd};
constexpr Step pass(std::chrono::milliseconds time) {
  return {Input::Pass, time};
}

// One row of the table: a tracker brought to a state by `arrange`, one
// input, the state it leads to, and the states after further time has
// passed, which show what the input did to the waits.
struct StateRow {
  const char* name;
  bool interval;  // an interval tracker, else an event tracker
  unsigned int idleTimeout;
  unsigned int busyTimeout;
  std::vector<Step> arrange;
  Step input;
  State expected;
  std::vector<std::pair<std::chrono::milliseconds, State>> later;
};

void PrintTo(const StateRow& row, std::ostream* out) { *out << row.name; }

class TimedTrackerStates : public ::testing::TestWithParam<StateRow> {
 protected:
  void apply(IntervalActivityTracker* interval, EventActivityTracker& tracker,
             const Step& step) {
    // Called off the dispatcher thread, each operation is queued there.
    switch (step.input) {
      case Input::Event:
        tracker.recordEvent();
        break;
      case Input::IntervalStart:
        interval->recordIntervalStart();
        break;
      case Input::IntervalEnd:
        interval->recordIntervalEnd();
        break;
      case Input::Pass:
        clock.advance(step.time);
        break;
    }
    flushDispatcher();
  }

  ManualClock clock;
};

// The state the listener saw last; Idle before any change.
State lastState(const Recording& log) {
  const auto changes = log.changes();
  return changes.empty() ? Idle : changes.back().now;
}

TEST_P(TimedTrackerStates, FollowTheTable) {
  const StateRow& row = GetParam();
  std::shared_ptr<EventActivityTracker> tracker;
  std::shared_ptr<IntervalActivityTracker> interval;
  if (row.interval) {
    interval = createExecutionActivityTracker(row.idleTimeout, row.busyTimeout);
    tracker = interval;
  } else {
    tracker = createUIActivityTracker(row.idleTimeout);
  }
  Recording log(tracker);

  for (const Step& step : row.arrange) apply(interval.get(), *tracker, step);
  apply(interval.get(), *tracker, row.input);
  EXPECT_EQ(lastState(log), row.expected) << "right after the input";
  std::chrono::milliseconds passed{0};
  for (const auto& [time, state] : row.later) {
    clock.advance(time);
    passed += time;
    EXPECT_EQ(lastState(log), state) << passed.count() << " ms later";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimedTrackerStates,
    ::testing::Values(
        // Idle/Active, recordEvent: Active, idle wait restarted.
        StateRow{"IdleEventIsActiveUntilTheIdleTimeout",
                 false,
                 5,
                 0,
                 {},
                 kEvent,
                 Active,
                 {{4999ms, Active}, {1ms, Idle}}},
        StateRow{"ActiveEventRestartsTheIdleWait",
                 false,
                 5,
                 0,
                 {kEvent, pass(3s)},
                 kEvent,
                 Active,
                 {{4999ms, Active}, {1ms, Idle}}},
        StateRow{"EventsKeepItActiveUntilTimeoutAfterTheLast",
                 false,
                 5,
                 0,
                 {kEvent, pass(2s), kEvent, pass(2s)},
                 kEvent,
                 Active,
                 {{4999ms, Active}, {1ms, Idle}}},
        StateRow{"IdleTimeoutZeroNeverEndsActive",
                 false,
                 0,
                 0,
                 {},
                 kEvent,
                 Active,
                 {{24h, Active}}},
        // Active, idle wait ends: Idle.
        StateRow{
            "IdleWaitEndsInIdle", false, 5, 0, {kEvent}, pass(5s), Idle, {}},
        // Any state, no interval open, recordIntervalStart: Active, open,
        // busy wait started, idle wait cancelled.
        StateRow{"StartFromIdleIsActiveUntilTheBusyTimeout",
                 true,
                 2,
                 3,
                 {},
                 kStart,
                 Active,
                 {{2999ms, Active}, {1ms, Busy}}},
        StateRow{"StartAfterAnIntervalCancelsTheIdleWait",
                 true,
                 2,
                 3,
                 {kStart, kEnd},
                 kStart,
                 Active,
                 {{2999ms, Active}, {1ms, Busy}}},
        StateRow{"StartFromIdleAfterTheIdleWait",
                 true,
                 2,
                 3,
                 {kStart, kEnd, pass(2s)},
                 kStart,
                 Active,
                 {{3s, Busy}}},
        StateRow{"BusyTimeoutZeroNeverEndsActive",
                 true,
                 2,
                 0,
                 {},
                 kStart,
                 Active,
                 {{24h, Active}}},
        // Active, open, busy wait ends: Busy.
        StateRow{"BusyWaitEndsInBusy",
                 true,
                 2,
                 3,
                 {kStart},
                 pass(3s),
                 Busy,
                 {{24h, Busy}}},
        // Active or Busy, open, recordIntervalEnd: Active, closed, busy wait
        // cancelled, idle wait started.
        StateRow{"EndWhileActiveStartsTheIdleWait",
                 true,
                 2,
                 3,
                 {kStart, pass(1s)},
                 kEnd,
                 Active,
                 {{1999ms, Active}, {1ms, Idle}}},
        StateRow{"EndWhileBusyIsActiveThenIdle",
                 true,
                 2,
                 3,
                 {kStart, pass(3s)},
                 kEnd,
                 Active,
                 {{1999ms, Active}, {1ms, Idle}}},
        // Active, no interval, idle wait ends: Idle.
        StateRow{"IdleWaitAfterAnIntervalEndsInIdle",
                 true,
                 2,
                 3,
                 {kStart, kEnd},
                 pass(2s),
                 Idle,
                 {}},
        // Anything else: unchanged, and no wait touched.
        StateRow{"StartWhileOpenKeepsTheBusyWait",
                 true,
                 2,
                 3,
                 {kStart, pass(2s)},
                 kStart,
                 Active,
                 {{999ms, Active}, {1ms, Busy}}},
        StateRow{"EndWhileClosedKeepsTheIdleWait",
                 true,
                 2,
                 3,
                 {kStart, kEnd, pass(1s)},
                 kEnd,
                 Active,
                 {{999ms, Active}, {1ms, Idle}}},
        StateRow{"EndWhileIdleChangesNothing",
                 true,
                 2,
                 3,
                 {},
                 kEnd,
                 Idle,
                 {{24h, Idle}}},
        StateRow{"EventOnAnIntervalTrackerChangesNothing",
                 true,
                 2,
                 3,
                 {},
                 kEvent,
                 Idle,
                 {{24h, Idle}}},
        StateRow{"EventWhileOpenLeavesTheBusyWait",
                 true,
                 2,
                 3,
                 {kStart},
                 kEvent,
                 Active,
                 {{3s, Busy}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Events only move the idle deadline: the timer is armed at the first one
// and re-armed only when it fires before the deadline (at 5, 9.8 and
// 14.6 s here), not at each of the 50 events.
TEST(TimedTrackerWaits, FrequentEventsDoNotReArmTheTimerEachTime) {
  ManualClock clock;
  auto ui = createUIActivityTracker(5);
  Recording log(ui);
  for (int i = 0; i < 50; ++i) {
    ui->recordEvent();
    flushDispatcher();
    clock.advance(200ms);  // the first armed expiry passes at 5 s
  }
  clock.advance(4799ms);  // 5 s after the last event (at 9.8 s), less 1 ms
  EXPECT_EQ(log.transitions(), (Transitions{{Active, Idle}}));
  clock.advance(1ms);
  EXPECT_EQ(log.transitions(), (Transitions{{Active, Idle}, {Idle, Active}}));
  EXPECT_EQ(clock.timesArmed(), 4);
}

// --- the same waits on the wall clock ----------------------------------------

TEST(EventTracker, IdleTimeoutCountsFromTheLastEventAndZeroNeverExpires) {
  auto never = createUIActivityTracker(0);
  auto oneSecond = createUIActivityTracker(1);
  auto threeSeconds = createUIActivityTracker(3);
  Recording neverLog(never), oneLog(oneSecond), threeLog(threeSeconds);

  // Events 0.3 s apart keep the 1 s tracker Active throughout.
  Clock::time_point lastEvent;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) std::this_thread::sleep_for(300ms);
    lastEvent = Clock::now();
    recordUIEvent();
  }

  const auto oneIdle = oneLog.waitForState(Idle);
  const auto threeIdle = threeLog.waitForState(Idle);
  ASSERT_TRUE(oneIdle && threeIdle);
  flushDispatcher();

  EXPECT_EQ(oneLog.transitions(),
            (Transitions{{Active, Idle}, {Idle, Active}}));
  EXPECT_EQ(threeLog.transitions(),
            (Transitions{{Active, Idle}, {Idle, Active}}));
  EXPECT_EQ(neverLog.transitions(), (Transitions{{Active, Idle}}));
  EXPECT_GE(secondsBetween(lastEvent, oneIdle->at), 0.95);
  EXPECT_LT(secondsBetween(lastEvent, oneIdle->at), 2.5);
  EXPECT_GE(secondsBetween(lastEvent, threeIdle->at), 2.95);
  EXPECT_LT(secondsBetween(lastEvent, threeIdle->at), 4.5);
  expectAllOnOneForeignThread({&neverLog, &oneLog, &threeLog});
}

TEST(IntervalTracker, BusyAndIdleTimeoutsAroundOneInterval) {
  auto both = createExecutionActivityTracker(1, 1);
  auto neither = createExecutionActivityTracker(0, 0);
  auto idleOnly = createExecutionActivityTracker(1, 0);
  Recording bothLog(both), neitherLog(neither), idleOnlyLog(idleOnly);

  const Clock::time_point start = Clock::now();
  recordExecutionStart();
  recordExecutionStart();  // starts do not nest: one stop closes it
  const auto busy = bothLog.waitForState(Busy);
  ASSERT_TRUE(busy);
  std::this_thread::sleep_until(start + 1600ms);
  const Clock::time_point stop = Clock::now();
  recordExecutionStop();
  std::this_thread::sleep_until(stop + 300ms);
  const Clock::time_point unmatchedStop = Clock::now();
  recordExecutionStop();  // nothing open: no change, no timer touched

  const auto bothIdle = bothLog.waitForState(Idle);
  const auto idleOnlyIdle = idleOnlyLog.waitForState(Idle);
  ASSERT_TRUE(bothIdle && idleOnlyIdle);
  flushDispatcher();

  EXPECT_EQ(
      bothLog.transitions(),
      (Transitions{
          {Active, Idle}, {Busy, Active}, {Active, Busy}, {Idle, Active}}));
  EXPECT_EQ(neitherLog.transitions(), (Transitions{{Active, Idle}}));
  EXPECT_EQ(idleOnlyLog.transitions(),
            (Transitions{{Active, Idle}, {Idle, Active}}));
  EXPECT_GE(secondsBetween(start, busy->at), 0.95);
  EXPECT_GE(secondsBetween(stop, bothIdle->at), 0.95);
  EXPECT_GE(secondsBetween(stop, idleOnlyIdle->at), 0.95);
  // Had the unmatched stop restarted the idle wait, Idle would come a full
  // second after it.
  EXPECT_LT(secondsBetween(unmatchedStop, bothIdle->at), 0.95);
  expectAllOnOneForeignThread({&bothLog, &neitherLog, &idleOnlyLog});
}

// --- stale expiries and time-out changes -------------------------------------

TEST(StaleExpiry, ExpiryQueuedBehindNewerActivityIsDropped) {
  auto ui = createUIActivityTracker(1);
  auto execution = createExecutionActivityTracker(1, 1);
  Recording uiLog(ui), executionLog(execution);
  DispatcherBlocker blocker;

  const Clock::time_point start = Clock::now();
  recordUIEvent();
  recordExecutionStart();
  ASSERT_TRUE(uiLog.waitForCount(1) && executionLog.waitForCount(1));

  blocker.block();
  recordUIEvent();  // newer activity, queued first ...
  recordExecutionStop();
  // ... then both waits end while the dispatcher is held, and their
  // expiries queue up behind it.
  std::this_thread::sleep_until(start + 1600ms);
  const Clock::time_point released = Clock::now();
  blocker.release();

  const auto uiIdle = uiLog.waitForState(Idle);
  const auto executionIdle = executionLog.waitForState(Idle);
  ASSERT_TRUE(uiIdle && executionIdle);
  flushDispatcher();

  // The UI event restarted the idle wait, and the stopped interval never
  // became Busy.
  EXPECT_EQ(uiLog.transitions(), (Transitions{{Active, Idle}, {Idle, Active}}));
  EXPECT_EQ(executionLog.transitions(),
            (Transitions{{Active, Idle}, {Idle, Active}}));
  EXPECT_GE(secondsBetween(released, uiIdle->at), 0.9);
  EXPECT_GE(secondsBetween(released, executionIdle->at), 0.9);
}

TEST(TimeoutChange, MovesThePendingWaitToItsStartPlusTheNewValue) {
  auto shortened = createUIActivityTracker(3);       // 3 -> 2 at 0.8 s
  auto lengthened = createUIActivityTracker(2);      // 2 -> 3 at 0.8 s
  auto passed = createUIActivityTracker(3);          // 3 -> 1 at 1.5 s
  auto noWait = createUIActivityTracker(0);          // 0 -> 1: from the event
  auto disabled = createUIActivityTracker(2);        // 2 -> 0: cancelled
  auto busy = createExecutionActivityTracker(0, 3);  // busy 3 -> 2 at 0.8 s
  Recording shortenedLog(shortened), lengthenedLog(lengthened),
      passedLog(passed), noWaitLog(noWait), disabledLog(disabled),
      busyLog(busy);

  const Clock::time_point start = Clock::now();
  recordUIEvent();
  recordExecutionStart();
  std::this_thread::sleep_until(start + 800ms);
  setIdleTimeout(shortened, 2);
  setIdleTimeout(lengthened, 3);
  setIdleTimeout(noWait, 1);
  setIdleTimeout(disabled, 0);
  setBusyTimeout(busy, 2);
  std::this_thread::sleep_until(start + 1500ms);
  setIdleTimeout(passed, 1);

  const auto shortenedIdle = shortenedLog.waitForState(Idle);
  const auto lengthenedIdle = lengthenedLog.waitForState(Idle);
  const auto passedIdle = passedLog.waitForState(Idle);
  const auto busyBusy = busyLog.waitForState(Busy);
  ASSERT_TRUE(shortenedIdle && lengthenedIdle && passedIdle && busyBusy);
  recordExecutionStop();
  flushDispatcher();

  // Counted from the event, not from the change (that would be 0.8 s
  // later) nor cut short.
  EXPECT_GE(secondsBetween(start, shortenedIdle->at), 1.95);
  EXPECT_LT(secondsBetween(start, shortenedIdle->at), 2.7);
  EXPECT_GE(secondsBetween(start, lengthenedIdle->at), 2.95);
  EXPECT_LT(secondsBetween(start, lengthenedIdle->at), 3.7);
  EXPECT_GE(secondsBetween(start, busyBusy->at), 1.95);
  EXPECT_LT(secondsBetween(start, busyBusy->at), 2.7);
  // Already past start + 1 s when changed: ends at once.
  EXPECT_GE(secondsBetween(start, passedIdle->at), 1.45);
  EXPECT_LT(secondsBetween(start, passedIdle->at), 2.4);
  // No wait ran while its time-out was 0; raised to 1 s at 0.8 s, it ends
  // 1 s after the event.
  EXPECT_EQ(noWaitLog.transitions(),
            (Transitions{{Active, Idle}, {Idle, Active}}));
  EXPECT_EQ(getIdleTimeout(noWait), 1u);
  // Its wait would have ended at 2 s, before the 3 s one above.
  EXPECT_EQ(disabledLog.transitions(), (Transitions{{Active, Idle}}));
}

TEST(TimeoutReads, RaceFreeWhileTheDispatcherWritesThem) {
  auto execution = createExecutionActivityTracker(1, 1);
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    unsigned int last = 0;
    while (!done.load()) {
      last = getIdleTimeout(execution) + getBusyTimeout(execution);
      started = true;
    }
    EXPECT_GE(last, 2u);
  });
  while (!started.load()) std::this_thread::yield();
  for (unsigned int i = 1; i <= 500; ++i) {
    setIdleTimeout(execution, i);
    setBusyTimeout(execution, i + 1);
  }
  flushDispatcher();
  done = true;
  reader.join();
  EXPECT_EQ(getIdleTimeout(execution), 500u);
  EXPECT_EQ(getBusyTimeout(execution), 501u);
}

}  // namespace
}  // namespace activitytracking::testing
