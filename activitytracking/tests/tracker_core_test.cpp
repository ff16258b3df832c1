// The tracker base on its own: listener table, notification order and the
// state-change record. These run on the test thread, without the
// dispatcher.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "test_support.h"

namespace activitytracking::testing {
namespace {

using Calls = std::vector<std::pair<int, std::pair<State, State>>>;

// Adds a listener that appends (tag, (new, previous)) to `calls`.
int addTagged(ActivityTracker& tracker, Calls& calls, int tag) {
  // The lambda holds `calls` by reference, so the vector must outlive every change delivered to
  // this listener. The returned value is the id that addListener handed out.
  return tracker.addListener([&calls, tag](State now, State before) {
    calls.push_back({tag, {now, before}});
  });
}

// Ids start at 1 and grow by one with each successful add. A removed id is not handed out again,
// so the third add gets 3, not 1. Removing an unknown or already removed id must neither throw nor
// disturb the table.
TEST(ActivityTrackerCore, ListenerIdsAreHandedOutOnceInOrder) {
  ActivityTracker tracker(UI);
  auto ignore = [](State, State) {};
  EXPECT_EQ(tracker.addListener(ignore), 1);
  EXPECT_EQ(tracker.addListener(ignore), 2);
  tracker.removeListener(1);
  EXPECT_EQ(tracker.addListener(ignore), 3);
  tracker.removeListener(42);  // never handed out: no effect
  tracker.removeListener(1);   // already removed: no effect
}

// Tags 1 to 5 get ids 1 to 5, so removing ids 1, 3 and 4 leaves the listeners tagged 2 and 5.
TEST(ActivityTrackerCore, ListenersRunInIdOrderWithNewAndPreviousState) {
  ActivityTracker tracker(Execution);
  Calls calls;
  std::vector<int> ids;
  for (int tag = 1; tag <= 5; ++tag)
    ids.push_back(addTagged(tracker, calls, tag));
  // Keep ids 2 and 5 only.
  for (int id : {1, 3, 4}) tracker.removeListener(ids[id - 1]);

  // From the starting Idle this delivers (Busy, Idle). notifyListeners then sends (Idle, Active)
  // exactly as given, although the stored state is Busy, so a plain notification does not depend
  // on the stored state.
  tracker.setState(Busy);
  tracker.notifyListeners(Idle, Active);

  // Each round reaches the remaining listeners in ascending id order, and one round finishes
  // before the next begins.
  const Calls expected = {{2, {Busy, Idle}},
                          {5, {Busy, Idle}},
                          {2, {Idle, Active}},
                          {5, {Idle, Active}}};
  EXPECT_EQ(calls, expected);
}

// With an empty table the call must return without throwing.
TEST(ActivityTrackerCore, NotifyWithoutListenersDoesNothing) {
  ActivityTracker tracker(UI);
  tracker.notifyListeners(Active, Idle);
}

// The tracker starts Idle, so setting Idle calls nobody. Of the two Active settings only the first
// is a change, which gives one call and exactly one severity-1 record.
TEST(ActivityTrackerCore, ChangeIsLoggedThenNotifiedAndSameStateIsANoOp) {
  LogCapture log;
  ActivityTracker tracker(UI);
  Calls calls;
  addTagged(tracker, calls, 1);

  tracker.setState(Idle);  // the state it already has
  EXPECT_TRUE(calls.empty());
  tracker.setState(Active);
  tracker.setState(Active);

  EXPECT_EQ(calls, (Calls{{1, {Active, Idle}}}));
  std::vector<std::string> texts;
  for (const auto& record : log.records()) {
    if (record.severity == 1) texts.push_back(record.text);
  }
  EXPECT_EQ(texts, std::vector<std::string>{"Setting activity 0 to 1"});
}

// The enabled severities are narrowed for the activitytracking channel only around setState, then
// reset to all so later tests log normally. The listener is called either way.
TEST(ActivityTrackerCore, MaskedSeverityWritesNoRecordButStillNotifies) {
  LogCapture log;
  ostra::log::local::admin::get()->setEnabledSeverities("activitytracking",
                                                        512);
  ActivityTracker tracker(ModelCompilation);
  Calls calls;
  addTagged(tracker, calls, 1);
  tracker.setState(Busy);
  ostra::log::local::admin::get()->setEnabledSeverities(
      "activitytracking", ostra::log::kAllSeverities);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_TRUE(log.records().empty());
}

// An empty std::function is refused by addListener itself, not when a change is delivered. The
// refused add uses up no id, so the next listener still gets 1.
TEST(ActivityTrackerCore, EmptyListenerIsRefusedAtOnce) {
  ActivityTracker tracker(UI);
  EXPECT_THROW(tracker.addListener(ActivityTracker::Listener()),
               std::invalid_argument);
  EXPECT_EQ(tracker.addListener([](State, State) {}), 1);
  tracker.setState(Active);  // nothing empty is left to call
}

// Listeners 1 and 3 record calls and listener 2 throws. The exception leaves setState after
// listener 1 and before listener 3, yet the new state is kept. The repeated Active is therefore a
// no-op, and the later Idle is a real change that again reaches listener 1 before the throw.
TEST(ActivityTrackerCore, ThrowingListenerStopsThisChangeButKeepsState) {
  ActivityTracker tracker(UI);
  Calls calls;
  addTagged(tracker, calls, 1);
  tracker.addListener([](State, State) { throw std::runtime_error("boom"); });
  addTagged(tracker, calls, 3);

  EXPECT_THROW(tracker.setState(Active), std::runtime_error);
  EXPECT_EQ(calls, (Calls{{1, {Active, Idle}}}));
  // The state was stored and the lock released: the next change works.
  tracker.setState(Active);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_THROW(tracker.setState(Idle), std::runtime_error);
  EXPECT_EQ(calls.back(),
            (std::pair<int, std::pair<State, State>>{1, {Idle, Active}}));
}

// Removing listener 2 from inside listener 1 takes effect at once, so 2 is never called. A
// listener added inside is first called on the following change. The `added == 0` guard adds it
// only once, and it gets id 3 because ids 1 and 2 are taken.
TEST(ActivityTrackerCore, ListenerMayChangeTheTableOfItsOwnTracker) {
  ActivityTracker tracker(UI);
  Calls calls;
  int second = 0;
  int added = 0;
  tracker.addListener([&](State now, State before) {
    calls.push_back({1, {now, before}});
    tracker.removeListener(second);  // not called for this change
    if (added == 0) added = addTagged(tracker, calls, 9);  // from next on
  });
  second = addTagged(tracker, calls, 2);

  tracker.setState(Active);
  tracker.setState(Idle);

  EXPECT_EQ(
      calls,
      (Calls{{1, {Active, Idle}}, {1, {Idle, Active}}, {9, {Idle, Active}}}));
  EXPECT_EQ(added, 3);
}

// A change made by a listener reaches every listener after the change that
// is being delivered, so none of them sees the newer one first.
TEST(ActivityTrackerCore, ChangeFromInsideAListenerComesAfterTheRound) {
  ActivityTracker tracker(UI);
  Calls calls;
  bool reactivated = false;
  tracker.addListener([&](State now, State before) {
    calls.push_back({1, {now, before}});
    // `reactivated` lets listener 1 set Active only once; without it, every Idle round would start
    // another change.
    if (now == Idle && !reactivated) {
      reactivated = true;
      tracker.setState(Active);
    }
  });
  addTagged(tracker, calls, 2);
  // This third listener records nothing. Its (Idle, Idle) notification on Busy shows up as the
  // last round of listeners 1 and 2.
  tracker.addListener([&](State now, State) {
    // A plain notification from inside is queued the same way.
    if (now == Busy) tracker.notifyListeners(Idle, Idle);
  });

  tracker.setState(Active);
  tracker.setState(Idle);  // listener 1 makes it Active again
  tracker.setState(Busy);

  // Trace: the Active round, then the Idle round during which listener 1 queues Active, then that
  // Active round, then Busy, whose round queues (Idle, Idle), which is delivered last.
  EXPECT_EQ(calls, (Calls{{1, {Active, Idle}},
                          {2, {Active, Idle}},
                          {1, {Idle, Active}},
                          {2, {Idle, Active}},
                          {1, {Active, Idle}},
                          {2, {Active, Idle}},
                          {1, {Busy, Active}},
                          {2, {Busy, Active}},
                          {1, {Idle, Idle}},
                          {2, {Idle, Idle}}}));
}

// The notifier thread keeps delivering while the listener is removed. removeListener must wait out
// any call already running, so once it returns and `removed` is set, no call may count as late.
// The short sleep lets the notifier start first.
TEST(ActivityTrackerCore, ListenerIsNeverCalledAfterRemoveReturned) {
  ActivityTracker tracker(UI);
  std::atomic<bool> removed{false};
  std::atomic<int> lateCalls{0};
  const int id = tracker.addListener([&](State, State) {
    if (removed.load()) ++lateCalls;
  });
  std::thread notifier([&] {
    for (int i = 0; i < 20000; ++i) tracker.notifyListeners(Active, Idle);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  tracker.removeListener(id);
  removed = true;
  notifier.join();
  EXPECT_EQ(lateCalls.load(), 0);
}

// An event is not an interval input, and an end with no interval open is ignored, so neither
// reaches the listener.
TEST(IntervalTrackerCore, PlainEventChangesNothing) {
  IntervalActivityTracker tracker(Execution, 1, 1);
  Calls calls;
  addTagged(tracker, calls, 1);
  tracker.recordEvent();
  tracker.recordIntervalEnd();  // no interval open
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace activitytracking::testing

namespace activitytracking::testing {
namespace {

// Moving leaves the source with id 0 and the target owning listener 1. Move-assigning `second`
// into `moved` first removes listener 1, and leaving the block removes listener 2, so the Busy
// change reaches nobody.
TEST(ScopedListenerTest, RemovesItsListenerWhenItGoesAndMovesOwnership) {
  auto tracker = std::make_shared<ActivityTracker>(UI);
  Calls calls;
  {
    ScopedListener first(tracker, [&calls](State now, State before) {
      calls.push_back({1, {now, before}});
    });
    EXPECT_EQ(first.id(), 1);
    ScopedListener moved(std::move(first));
    EXPECT_EQ(first.id(), 0);
    EXPECT_EQ(moved.id(), 1);
    tracker->setState(Active);
    ScopedListener second(tracker, [&calls](State now, State before) {
      calls.push_back({2, {now, before}});
    });
    moved = std::move(second);  // removes listener 1
    tracker->setState(Idle);
  }
  tracker->setState(Busy);  // nobody listens any more
  EXPECT_EQ(calls, (Calls{{1, {Active, Idle}}, {2, {Idle, Active}}}));
}

// After the test drops its tracker pointer, reset() must not throw and leaves id 0. A null tracker
// or an empty listener is refused with invalid_argument at construction.
TEST(ScopedListenerTest, OutlivingItsTrackerOrRefusingAnEmptyOne) {
  auto tracker = createUIActivityTracker(0);
  ScopedListener listener(tracker, [](State, State) {});
  tracker.reset();   // the tracker goes first
  listener.reset();  // nothing left to remove
  EXPECT_EQ(listener.id(), 0);
  EXPECT_THROW(ScopedListener(nullptr, [](State, State) {}),
               std::invalid_argument);
  auto other = createUIActivityTracker(0);
  EXPECT_THROW(ScopedListener(other, ActivityTracker::Listener()),
               std::invalid_argument);
}

}  // namespace
}  // namespace activitytracking::testing
