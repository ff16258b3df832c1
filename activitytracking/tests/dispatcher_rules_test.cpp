// What the dispatcher guarantees to users of the library: public operations
// meant for its thread are queued there when called from elsewhere, a
// backlog of requests gives its memory back once drained, destroying a
// tracker waits for no more than the request being handled, changes made
// from inside a notification reach every listener in order, and a time-out
// raised from 0 arms the wait it would have had.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace activitytracking::testing {
namespace {

using namespace std::chrono_literals;
using Transitions = std::vector<std::pair<State, State>>;

// The id of the dispatcher thread, learnt from a listener it calls.
std::thread::id dispatcherThreadId() {
  static const std::thread::id id = [] {
    auto probe = createUIActivityTracker(0);
    Recording log(probe);
    recordUIEvent();
    EXPECT_TRUE(log.waitForCount(1));
    return log.changes().at(0).thread;
  }();
  return id;
}

// --- public operations called off the dispatcher thread --------------------

struct OffThreadCall {
  std::string name;
  std::function<std::shared_ptr<ActivityTracker>()> make;
  // Called on the test thread.
  std::function<void(ActivityTracker&)> call;
  Transitions expected;
};

std::ostream& operator<<(std::ostream& out, const OffThreadCall& call) {
  return out << call.name;
}

class OffThreadCalls : public ::testing::TestWithParam<OffThreadCall> {};

TEST_P(OffThreadCalls, AreCarriedOutOnTheDispatcherThread) {
  const OffThreadCall& param = GetParam();
  const std::thread::id dispatcher = dispatcherThreadId();
  auto tracker = param.make();
  Recording log(tracker);
  flushDispatcher();  // registered before the call

  param.call(*tracker);

  ASSERT_TRUE(log.waitForCount(param.expected.size()));
  flushDispatcher();
  EXPECT_EQ(log.transitions(), param.expected);
  for (const Change& change : log.changes()) {
    EXPECT_EQ(change.thread, dispatcher);
  }
}

template <class Tracker>
Tracker& as(ActivityTracker& tracker) {
  return dynamic_cast<Tracker&>(tracker);
}

INSTANTIATE_TEST_SUITE_P(
    PublicOperations, OffThreadCalls,
    ::testing::Values(
        OffThreadCall{"StaticUIWalkerThroughATracker",
                      [] { return createUIActivityTracker(0); },
                      [](ActivityTracker& t) {
                        as<UIActivityTracker>(t).recordUIEvent();
                      },
                      {{Active, Idle}}},
        OffThreadCall{"StaticIntervalWalkersThroughATracker",
                      [] { return createExecutionActivityTracker(0, 0); },
                      [](ActivityTracker& t) {
                        as<ExecutionActivityTracker>(t).recordExecutionStart();
                        as<ExecutionActivityTracker>(t).recordExecutionStop();
                      },
                      {{Active, Idle}}},
        OffThreadCall{"SetStateOfATimedTracker",
                      [] { return createUIActivityTracker(0); },
                      [](ActivityTracker& t) {
                        t.setState(Busy);
                        t.setState(Idle);
                      },
                      {{Busy, Idle}, {Idle, Busy}}},
        OffThreadCall{"RecordEventAndStartIdleTimer",
                      [] { return createUIActivityTracker(0); },
                      [](ActivityTracker& t) {
                        as<EventActivityTracker>(t).recordEvent();
                        as<EventActivityTracker>(t).startIdleTimer(0);
                      },
                      {{Active, Idle}, {Idle, Active}}},
        OffThreadCall{
            "IntervalAndStartBusyTimer",
            [] { return createModelCompilationActivityTracker(0, 0); },
            [](ActivityTracker& t) {
              as<IntervalActivityTracker>(t).recordIntervalStart();
              as<IntervalActivityTracker>(t).startBusyTimer(0);
            },
            {{Active, Idle}, {Busy, Active}}},
        OffThreadCall{"IntervalEndAndTimeoutSetters",
                      [] { return createSimulationActivityTracker(0, 0); },
                      [](ActivityTracker& t) {
                        auto& interval = as<IntervalActivityTracker>(t);
                        interval.recordIntervalStart();
                        interval.recordIntervalEnd();
                        interval.setBusyTimeout(7);
                        interval.setIdleTimeout(1);
                      },
                      {{Active, Idle}, {Idle, Active}}},
        OffThreadCall{
            "CompositeSetStateAndComponentChange",
            [] {
              return createCompositeActivityTracker(
                  {createUIActivityTracker(0)});
            },
            [](ActivityTracker& t) {
              t.setState(Busy);
              as<CompositeActivityTracker>(t).handleComponentStateChange(Active,
                                                                         Idle);
            },
            {{Busy, Idle}, {Active, Busy}}}),
    [](const auto& info) { return info.param.name; });

// Hammering the public operations from two threads while reports flow: the
// sanitizer builds see any race with the dispatcher.
TEST(OffThreadCalls, RaceFreeWhileTheDispatcherWorks) {
  auto ui = createUIActivityTracker(1);
  auto execution = createExecutionActivityTracker(1, 1);
  auto overall = createCompositeActivityTracker({ui, execution});
  std::atomic<int> calls{0};
  overall->addListener([&calls](State, State) { ++calls; });
  auto hammer = [&](bool odd) {
    for (int i = 0; i < 2000; ++i) {
      if (odd) {
        ui->recordUIEvent();
        ui->recordEvent();
        ui->setState(i % 2 ? Idle : Active);
      } else {
        execution->recordIntervalStart();
        ExecutionActivityTracker::recordExecutionStop();
        overall->handleComponentStateChange(i % 2 ? Idle : Active, Idle);
      }
    }
  };
  std::thread first(hammer, true), second(hammer, false);
  for (int i = 0; i < 2000; ++i) recordUIEvent();
  first.join();
  second.join();
  flushDispatcher();
  EXPECT_GT(calls.load(), 0);
}

// --- the queue ---------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ACTIVITYTRACK_TEST_SANITIZED 1
#else
// Bytes the C library's allocator has handed out and not taken back.
std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}
#endif

TEST(DispatcherQueue, BacklogGivesItsMemoryBackOnceDrained) {
#ifdef ACTIVITYTRACK_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizers' allocators keep their own accounts";
#else
  auto ui = createUIActivityTracker(0);
  Recording log(ui);
  flushDispatcher();
  const std::size_t before = heapInUse();
  {
    DispatcherBlocker blocker;
    blocker.block();
    for (int i = 0; i < 2'000'000; ++i) recordUIEvent();
    blocker.release();
  }
  flushDispatcher();
  ASSERT_EQ(log.count(), 1u);
  // 2 million queued reports took over 30 MB; what is left is the blocks
  // kept for reuse and the test's own small allocations.
  EXPECT_LT(heapInUse(), before + 4u * 1024u * 1024u);
#endif
}

// --- destruction -------------------------------------------------------------

TEST(TrackerDestruction, CutsTheTrackerOffWithoutWaitingForTheBacklog) {
  // Each change of `slow` keeps the dispatcher 100 ms in its listener: 60
  // of them queued make a backlog of 6 s.
  auto slow = createUIActivityTracker(0);
  slow->addListener([](State, State) { std::this_thread::sleep_for(100ms); });
  auto doomed = createUIActivityTracker(1);
  std::atomic<int> doomedCalls{0};
  doomed->addListener([&doomedCalls](State, State) { ++doomedCalls; });
  flushDispatcher();

  for (int i = 0; i < 60; ++i) slow->setState(i % 2 ? Idle : Active);
  recordUIEvent();         // behind the backlog: reaches no tracker by then
  doomed->recordEvent();   // queued for it, as a call
  doomed->setState(Busy);  // likewise

  const Clock::time_point start = Clock::now();
  std::promise<void> destroyed;
  auto done = destroyed.get_future();
  std::thread destroyer([&] {
    doomed.reset();
    destroyed.set_value();
  });
  // It may wait for the one slow change being handled, not for the others.
  EXPECT_EQ(done.wait_for(3s), std::future_status::ready);
  destroyer.join();
  EXPECT_LT(secondsBetween(start, Clock::now()), 3.0);
  flushDispatcher();
  EXPECT_EQ(doomedCalls.load(), 0);
}

// --- changes made from inside a notification ---------------------------------

TEST(NestedChange, ListenersSeeChangesInOrderAndEndOnTheRealState) {
  auto ui = createUIActivityTracker(1);
  // Reports activity on its own tracker the first time it is told Idle.
  std::atomic<bool> reactivated{false};
  EventActivityTracker* raw = ui.get();
  ui->addListener([raw, &reactivated](State now, State) {
    if (now == Idle && !reactivated.exchange(true)) raw->recordEvent();
  });
  Recording log(ui);

  recordUIEvent();
  ASSERT_TRUE(log.waitForCount(4));
  flushDispatcher();
  EXPECT_EQ(
      log.transitions(),
      (Transitions{
          {Active, Idle}, {Idle, Active}, {Active, Idle}, {Idle, Active}}));
}

// --- a time-out raised from 0
// --------------------------------------------------

struct RaisedTimeout {
  std::string name;
  std::function<std::shared_ptr<ActivityTracker>()> make;
  std::function<void()> report;                                 // at 0 s
  std::function<void(std::shared_ptr<ActivityTracker>)> raise;  // at 0.5 s
  State expected;
  double earliest;  // seconds after the report
  double latest;
};

std::ostream& operator<<(std::ostream& out, const RaisedTimeout& raised) {
  return out << raised.name;
}

class RaisedFromZero : public ::testing::TestWithParam<RaisedTimeout> {};

TEST_P(RaisedFromZero, ArmsTheWaitCountedFromTheLastActivity) {
  const RaisedTimeout& param = GetParam();
  auto tracker = param.make();
  Recording log(tracker);
  flushDispatcher();

  const Clock::time_point start = Clock::now();
  param.report();
  ASSERT_TRUE(log.waitForState(Active));
  std::this_thread::sleep_until(start + 500ms);
  param.raise(tracker);

  const auto reached = log.waitForState(param.expected);
  ASSERT_TRUE(reached);
  EXPECT_GE(secondsBetween(start, reached->at), param.earliest);
  EXPECT_LT(secondsBetween(start, reached->at), param.latest);
  recordExecutionStop();
  flushDispatcher();
}

INSTANTIATE_TEST_SUITE_P(
    TimeoutSetters, RaisedFromZero,
    ::testing::Values(
        RaisedTimeout{
            "IdleRaisedCountsFromTheEvent",
            [] { return createUIActivityTracker(0); }, [] { recordUIEvent(); },
            [](auto tracker) { setIdleTimeout(tracker, 2); }, Idle, 1.95, 3.5},
        RaisedTimeout{"IdleRaisedBelowTheTimeSinceTheEvent",
                      [] { return createUIActivityTracker(0); },
                      [] { recordUIEvent(); },
                      [](auto tracker) {
                        std::this_thread::sleep_for(700ms);
                        setIdleTimeout(tracker, 1);
                      },
                      Idle, 1.15, 2.5},
        RaisedTimeout{"IdleRaisedAfterAnIntervalEnded",
                      [] { return createExecutionActivityTracker(0, 0); },
                      [] {
                        recordExecutionStart();
                        recordExecutionStop();
                      },
                      [](auto tracker) { setIdleTimeout(tracker, 2); }, Idle,
                      1.95, 3.5},
        RaisedTimeout{"BusyRaisedCountsFromTheIntervalStart",
                      [] { return createExecutionActivityTracker(0, 0); },
                      [] { recordExecutionStart(); },
                      [](auto tracker) { setBusyTimeout(tracker, 2); }, Busy,
                      1.95, 3.5}),
    [](const auto& info) { return info.param.name; });

TEST(RaisedFromZero, IdleWaitIsNotArmedWhileAnIntervalIsOpen) {
  auto execution = createExecutionActivityTracker(0, 0);
  Recording log(execution);
  recordExecutionStart();
  ASSERT_TRUE(log.waitForCount(1));
  setIdleTimeout(execution, 1);
  std::this_thread::sleep_for(1500ms);
  flushDispatcher();
  EXPECT_EQ(log.transitions(), (Transitions{{Active, Idle}}));
  recordExecutionStop();  // the idle wait runs from here
  ASSERT_TRUE(log.waitForState(Idle));
}

// --- time-outs out of range
// ----------------------------------------------------

TEST(TimeoutRange, ValuesAboveOneDayAreRefused) {
  auto ui = createUIActivityTracker(kMaxTimeoutSeconds);
  auto execution = createExecutionActivityTracker(1, kMaxTimeoutSeconds);
  const unsigned int absurd = static_cast<unsigned int>(-1);
  EXPECT_THROW(createUIActivityTracker(kMaxTimeoutSeconds + 1),
               std::invalid_argument);
  EXPECT_THROW(createExecutionActivityTracker(1, absurd),
               std::invalid_argument);
  EXPECT_THROW(setIdleTimeout(ui, absurd), std::invalid_argument);
  EXPECT_THROW(setBusyTimeout(execution, absurd), std::invalid_argument);
  EXPECT_THROW(ui->setIdleTimeout(absurd), std::invalid_argument);
  setIdleTimeout(ui, 60);
  flushDispatcher();
  EXPECT_EQ(getIdleTimeout(ui), 60u);
  EXPECT_EQ(getBusyTimeout(execution), kMaxTimeoutSeconds);
}

}  // namespace
}  // namespace activitytracking::testing
