// What the dispatcher guarantees to users of the library: public operations
// meant for its thread are queued there when called from elsewhere, a
// backlog of requests gives its memory back once drained, destroying a
// tracker waits for no more than the request being handled, trackers may be
// dropped (even by their own listeners) while requests and timer expiries
// for them are on their way, a failing request is logged and work goes on,
// changes made from inside a notification reach every listener in order,
// and a time-out raised from 0 arms the wait it would have had.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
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

// --- trackers dropped while requests and timers are on their way
// ---------------

// A tracker owned only by `box`, so that a listener can drop it.
template <class Tracker>
using Box = std::shared_ptr<std::shared_ptr<Tracker>>;

TEST(TrackerLifetime, ListenerMayDropTheTrackerCallingIt) {
  auto box = std::make_shared<std::shared_ptr<UIActivityTracker>>(
      createUIActivityTracker(0));
  std::weak_ptr<UIActivityTracker> watch = *box;
  std::weak_ptr<std::shared_ptr<UIActivityTracker>> weakBox = box;
  std::atomic<int> calls{0};
  (*box)->addListener([weakBox, &calls](State, State) {
    ++calls;
    if (auto owner = weakBox.lock()) owner->reset();
  });
  auto later = createUIActivityTracker(0);
  Recording laterLog(later);

  recordUIEvent();
  ASSERT_TRUE(laterLog.waitForCount(1));  // the walk went on past it
  flushDispatcher();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(calls.load(), 1);
  recordUIEvent();  // its registry entry is gone
  flushDispatcher();
}

TEST(TrackerLifetime, ListenerMayDropOtherTrackersAndComposites) {
  auto first = createUIActivityTracker(0);
  auto victim = std::make_shared<std::shared_ptr<UIActivityTracker>>(
      createUIActivityTracker(0));
  std::atomic<int> victimCalls{0};
  (*victim)->addListener([&](State, State) { ++victimCalls; });
  auto execution = createExecutionActivityTracker(0, 0);
  auto composite = std::make_shared<std::shared_ptr<CompositeActivityTracker>>(
      createCompositeActivityTracker({execution}));
  std::weak_ptr<CompositeActivityTracker> compositeWatch = *composite;
  // The first UI tracker's listener drops the victim, registered after it,
  // in the middle of the walk over their registry.
  first->addListener([victim](State, State) { victim->reset(); });
  // The composite's own listener drops the composite.
  (*composite)->addListener([composite](State, State) { composite->reset(); });
  composite.reset();
  victim.reset();

  recordUIEvent();
  recordExecutionStart();
  flushDispatcher();
  EXPECT_EQ(victimCalls.load(), 0);
  EXPECT_TRUE(compositeWatch.expired());
  recordUIEvent();
  recordExecutionStop();
  flushDispatcher();
}

// --- the last owner let go while the tracker is at work -------------------

// Destructions that found the tracker's listener lock held (by anyone, the
// destroying thread included).
std::atomic<int> destroyedUnderOwnLock{0};

// A tracker that checks, when destroyed, that its listener lock is free.
template <class Tracker>
class LockChecked : public Tracker {
 public:
  using Tracker::Tracker;
  ~LockChecked() override {
    if (this->listenersMutex.try_lock()) {
      this->listenersMutex.unlock();
    } else {
      ++destroyedUnderOwnLock;
    }
  }
};

struct MadeTracker {
  const char* name;
  std::function<std::shared_ptr<ActivityTracker>()> make;
};

void PrintTo(const MadeTracker& made, std::ostream* out) { *out << made.name; }

const MadeTracker kMadeTrackers[] = {
    {"PlainMadeShared",
     [] { return std::make_shared<LockChecked<ActivityTracker>>(UI); }},
    {"UIMadeShared",
     [] { return std::make_shared<LockChecked<UIActivityTracker>>(0); }},
    {"ExecutionMadeShared",
     [] {
       return std::make_shared<LockChecked<ExecutionActivityTracker>>(0, 0);
     }},
    {"CompositeMadeShared",
     [] {
       return std::make_shared<LockChecked<CompositeActivityTracker>>(
           std::vector<std::shared_ptr<ActivityTracker>>{
               createUIActivityTracker(0)});
     }},
    {"UIFromFactory", [] { return createUIActivityTracker(0); }},
    {"CompositeFromFactory",
     [] {
       return createCompositeActivityTracker({createUIActivityTracker(0)});
     }},
};

// How the tracker is told of a change: setState (on the dispatcher thread
// for the trackers the library drives, here for a plain one), or
// notifyListeners called here, on a thread of the user's.
enum class NotifiedBy { SetState, NotifyFromUserThread };

void PrintTo(NotifiedBy by, std::ostream* out) {
  *out << (by == NotifiedBy::SetState ? "SetState" : "NotifyFromUserThread");
}

using DropCase = std::tuple<MadeTracker, NotifiedBy>;

std::string dropCaseName(const ::testing::TestParamInfo<DropCase>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == NotifiedBy::SetState ? "SetState"
                                                          : "UserThread");
}

class LastOwnerDroppedByListener : public ::testing::TestWithParam<DropCase> {};

// The tracker lives on until its notification is over: its lock is free
// when it goes, and the listeners after the one that dropped it still hear
// the change.
TEST_P(LastOwnerDroppedByListener, TrackerGoesOnceItsNotificationIsOver) {
  const auto& [made, notifiedBy] = GetParam();
  destroyedUnderOwnLock = 0;
  auto owner = std::make_shared<std::shared_ptr<ActivityTracker>>(made.make());
  std::weak_ptr<ActivityTracker> watch = *owner;
  ActivityTracker* tracker = owner->get();
  std::atomic<int> laterCalls{0};
  tracker->addListener([weakOwner = std::weak_ptr(owner)](State, State) {
    if (auto box = weakOwner.lock()) box->reset();
  });
  tracker->addListener([&laterCalls](State, State) { ++laterCalls; });

  if (notifiedBy == NotifiedBy::SetState) {
    tracker->setState(Active);
  } else {
    tracker->notifyListeners(Active, Idle);
  }
  flushDispatcher();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(laterCalls.load(), 1);
  EXPECT_EQ(destroyedUnderOwnLock.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Trackers, LastOwnerDroppedByListener,
    ::testing::Combine(::testing::ValuesIn(kMadeTrackers),
                       ::testing::Values(NotifiedBy::SetState,
                                         NotifiedBy::NotifyFromUserThread)),
    dropCaseName);

class LastOwnerHeldByListener : public ::testing::TestWithParam<MadeTracker> {};

// Removing a listener whose captures hold the last reference to its own
// tracker frees the tracker once the table's lock has been released.
TEST_P(LastOwnerHeldByListener, RemovingItFreesTheTrackerAfterTheLock) {
  destroyedUnderOwnLock = 0;
  std::shared_ptr<ActivityTracker> made = GetParam().make();
  std::weak_ptr<ActivityTracker> watch = made;
  ActivityTracker* tracker = made.get();
  const int id =
      tracker->addListener([keep = std::move(made)](State, State) {});
  tracker->removeListener(id);
  flushDispatcher();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(destroyedUnderOwnLock.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Trackers, LastOwnerHeldByListener,
                         ::testing::ValuesIn(kMadeTrackers),
                         [](const auto& info) { return info.param.name; });

// Trackers come and go on this thread, on the dispatcher thread and on a
// user thread that notifies them itself, while two threads report and 1 s
// timers expire around their destruction.
TEST(TrackerLifetime, DestroyedWhileReportsFlowAndTimersFire) {
  std::atomic<bool> done{false};
  std::atomic<int> listenerCalls{0};
  std::thread uiReporter([&] {
    while (!done.load()) {
      for (int i = 0; i < 200; ++i) recordUIEvent();
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread intervalReporter([&] {
    for (int round = 0; !done.load(); ++round) {
      recordExecutionStart();
      recordSimulationStart();
      recordModelCompilationStart();
      std::this_thread::sleep_for(round % 3 == 0 ? 1100ms : 20ms);
      recordExecutionStop();
      recordSimulationStop();
      recordModelCompilationStop();
      std::this_thread::sleep_for(round % 4 == 0 ? 1100ms : 10ms);
    }
  });

  // Trackers whose only owner goes inside a notification made on a user
  // thread, or with the listener that held it, while the dispatcher may be
  // notifying them too.
  std::vector<std::weak_ptr<ActivityTracker>> droppedByUser;
  std::thread userNotifier([&] {
    const std::thread::id self = std::this_thread::get_id();
    for (int round = 0; !done.load(); ++round) {
      std::shared_ptr<ActivityTracker> made;
      switch (round % 4) {
        case 0:
          made = std::make_shared<UIActivityTracker>(1);
          break;
        case 1:
          made = createUIActivityTracker(1);
          break;
        case 2:
          made = std::make_shared<ActivityTracker>(Simulation);
          break;
        default:
          made = createCompositeActivityTracker({createUIActivityTracker(1)});
          break;
      }
      droppedByUser.push_back(made);
      ActivityTracker* tracker = made.get();
      tracker->addListener([&listenerCalls](State, State) { ++listenerCalls; });
      if (round % 3 != 2) {
        auto owner =
            std::make_shared<std::shared_ptr<ActivityTracker>>(std::move(made));
        // Only this thread's notification drops it: the dispatcher's
        // notifications of it may run at any moment.
        tracker->addListener(
            [weakOwner = std::weak_ptr(owner), self](State, State) {
              if (std::this_thread::get_id() != self) return;
              if (auto box = weakOwner.lock()) box->reset();
            });
        std::this_thread::sleep_for(2ms);
        tracker->notifyListeners(Active, Idle);
      } else {
        const int id =
            tracker->addListener([keep = std::move(made)](State, State) {});
        std::this_thread::sleep_for(2ms);
        tracker->removeListener(id);
      }
    }
  });

  // A tracker that owns itself through its listeners until its next change
  // drops it; whatever is left is dropped at the end.
  struct Box {
    std::mutex mutex;
    std::shared_ptr<ActivityTracker> tracker;
    void drop() {
      std::shared_ptr<ActivityTracker> doomed;
      std::lock_guard<std::mutex> lock(mutex);
      doomed.swap(tracker);
    }
  };
  std::vector<std::weak_ptr<Box>> boxes;

  constexpr std::size_t kAlive = 48;
  std::vector<std::shared_ptr<ActivityTracker>> alive(kAlive);
  const auto until = Clock::now() + 3s;
  for (std::size_t i = 0; Clock::now() < until; ++i) {
    std::shared_ptr<ActivityTracker> made;
    switch (i % 6) {
      case 0:
        made = createUIActivityTracker(1);
        break;
      case 1:
        made = createExecutionActivityTracker(1, 1);
        break;
      case 2:
        made = createSimulationActivityTracker(1, 1);
        break;
      case 3:
        made = createModelCompilationActivityTracker(1, 1);
        break;
      case 4:
        made = std::make_shared<UIActivityTracker>(1);
        break;
      default:
        made = createCompositeActivityTracker(
            {alive[(i + 7) % kAlive] ? alive[(i + 7) % kAlive]
                                     : createUIActivityTracker(1),
             createExecutionActivityTracker(1, 1)});
        break;
    }
    made->addListener([&listenerCalls](State, State) { ++listenerCalls; });
    if (i % 5 == 0) {
      // Owned by its own listener until its next change drops it, on the
      // dispatcher thread.
      auto box = std::make_shared<Box>();
      box->tracker = made;
      std::weak_ptr<Box> weakBox = box;
      made->addListener([weakBox](State, State) {
        if (auto owner = weakBox.lock()) owner->drop();
      });
      if (i % 10 == 0) made->addListener([box](State, State) {});
      boxes.push_back(weakBox);
    }
    alive[i % kAlive] = std::move(made);  // drops the one made kAlive ago
    std::this_thread::sleep_for(20ms);
  }
  done = true;
  uiReporter.join();
  intervalReporter.join();
  userNotifier.join();
  alive.clear();
  for (const auto& weakBox : boxes) {
    if (auto box = weakBox.lock()) box->drop();
  }
  flushDispatcher();
  EXPECT_GT(listenerCalls.load(), 0);
  ASSERT_FALSE(droppedByUser.empty());
  for (const auto& watch : droppedByUser) EXPECT_TRUE(watch.expired());
}

// --- failures on the dispatcher thread ---------------------------------------

TEST(DispatcherFailures, ThrowingListenerIsLoggedAndWorkGoesOn) {
  LogCapture log;
  auto throwing = createUIActivityTracker(0);
  auto next = createUIActivityTracker(0);
  auto execution = createExecutionActivityTracker(1, 0);
  Recording nextLog(next), executionLog(execution);
  throwing->addListener([](State, State) {
    throw std::runtime_error("listener failed on purpose");
  });
  execution->addListener([](State now, State) {
    if (now == Idle) throw std::logic_error("idle listener failed");
  });

  recordUIEvent();
  recordExecutionStart();
  recordExecutionStop();

  // The tracker after the failing one got the same report, and the next
  // request was handled.
  EXPECT_TRUE(nextLog.waitForCount(1));
  EXPECT_TRUE(executionLog.waitForCount(1));
  EXPECT_TRUE(log.waitFor(512, "listener failed on purpose"));
  // A failure inside a timer's expiry is logged the same way.
  EXPECT_TRUE(executionLog.waitForState(Idle));
  EXPECT_TRUE(log.waitFor(512, "idle listener failed"));
  recordUIEvent();
  flushDispatcher();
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
