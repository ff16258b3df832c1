// The concrete trackers driven through the process-wide functions: their
// registries, composites and time-out requests. Time-outs are 1 to 3 s;
// independent scenarios share one timeline where they can.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace activitytracking::testing {
namespace {

using namespace std::chrono_literals;
using Transitions = std::vector<std::pair<State, State>>;

// One process-wide report and the class of trackers it must reach.
struct ReportCase {
  // Used as the test-name suffix by PrintTo and by the name generator below.
  const char* name;
  // Calls one process-wide reporting function.
  std::function<void()> report;
  // The class whose trackers must see the report; every other tracker must see nothing.
  Activity reached;
};

void PrintTo(const ReportCase& reportCase, std::ostream* out) {
  *out << reportCase.name;
}

class ProcessWideReport : public ::testing::TestWithParam<ReportCase> {};

// Two trackers of each class are made with all time-outs 0, so no wait runs. The only possible
// change is the report's move from Idle to Active, which the two trackers of the matching class
// record as one (Active, Idle) transition.
TEST_P(ProcessWideReport, ReachesEveryTrackerOfItsClassOnly) {
  const std::vector<std::pair<Activity, std::shared_ptr<ActivityTracker>>>
      trackers = {
          {UI, createUIActivityTracker(0)},
          {UI, createUIActivityTracker(0)},
          {Execution, createExecutionActivityTracker(0, 0)},
          {Execution, createExecutionActivityTracker(0, 0)},
          {Simulation, createSimulationActivityTracker(0, 0)},
          {Simulation, createSimulationActivityTracker(0, 0)},
          {ModelCompilation, createModelCompilationActivityTracker(0, 0)},
          {ModelCompilation, createModelCompilationActivityTracker(0, 0)},
      };
  // Each Recording is created before the report, so it sees the change.
  std::vector<std::unique_ptr<Recording>> logs;
  for (const auto& entry : trackers) {
    logs.push_back(std::make_unique<Recording>(entry.second));
  }

  GetParam().report();
  // The report is applied on the dispatcher, and flushing waits for it before the logs are read.
  flushDispatcher();

  for (std::size_t i = 0; i < trackers.size(); ++i) {
    const Transitions expected = trackers[i].first == GetParam().reached
                                     ? Transitions{{Active, Idle}}
                                     : Transitions{};
    EXPECT_EQ(logs[i]->transitions(), expected) << "tracker " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, ProcessWideReport,
    ::testing::Values(
        ReportCase{"UIEvent", [] { recordUIEvent(); }, UI},
        ReportCase{"ExecutionStart", [] { recordExecutionStart(); }, Execution},
        ReportCase{"SimulationStart", [] { recordSimulationStart(); },
                   Simulation},
        ReportCase{"ModelCompilationStart",
                   [] { recordModelCompilationStart(); }, ModelCompilation}),
    [](const auto& info) { return std::string(info.param.name); });

// Registration also goes through the dispatcher queue. The event queued before `late` was created
// is applied while `late` is not yet registered, so it sees nothing. The second event, queued
// after both registrations, reaches both trackers.
TEST(ProcessWideReport, ReachesTrackersRegisteredBeforeItInQueueOrder) {
  recordUIEvent();  // queued before the tracker's registration
  auto late = createUIActivityTracker(0);
  Recording lateLog(late);
  flushDispatcher();
  EXPECT_EQ(lateLog.count(), 0u);

  // Created on this thread, then reported on it: registration goes first.
  auto early = createUIActivityTracker(0);
  Recording earlyLog(early);
  recordUIEvent();
  ASSERT_TRUE(earlyLog.waitForCount(1));
  ASSERT_TRUE(lateLog.waitForCount(1));

  // Nothing registered for the class: the report changes nothing.
  recordModelCompilationStop();
  recordExecutionStop();
  flushDispatcher();
}

// The composite stays Active while any component is not Idle. The UI tracker going Idle after 1 s
// and execution turning Busy leave it unchanged, so it has one notification until the stop. After
// the stop, the execution tracker's 1 s idle wait ends both.
TEST(CompositeTracker, FollowsUserInterfaceAndExecutionThroughAWholeDay) {
  auto ui = createUIActivityTracker(1);
  auto execution = createExecutionActivityTracker(1, 1);
  auto composite = createCompositeActivityTracker({ui, execution});
  Recording uiLog(ui), executionLog(execution), compositeLog(composite);

  recordUIEvent();
  ASSERT_TRUE(compositeLog.waitForCount(1));
  recordExecutionStart();                 // already Active: no new notification
  ASSERT_TRUE(uiLog.waitForState(Idle));  // interval still open
  ASSERT_TRUE(executionLog.waitForState(Busy));  // Busy keeps it Active
  flushDispatcher();
  EXPECT_EQ(compositeLog.count(), 1u);

  recordExecutionStop();
  const auto executionIdle = executionLog.waitForState(Idle);
  const auto compositeIdle = compositeLog.waitForState(Idle);
  ASSERT_TRUE(executionIdle && compositeIdle);
  flushDispatcher();

  EXPECT_EQ(compositeLog.transitions(),
            (Transitions{{Active, Idle}, {Idle, Active}}));
  EXPECT_EQ(
      executionLog.transitions(),
      (Transitions{
          {Active, Idle}, {Busy, Active}, {Active, Busy}, {Idle, Active}}));
  expectAllOnOneForeignThread({&uiLog, &executionLog, &compositeLog});
}

// A composite begins Idle whatever its components' states are and reacts only to changes made
// after it was created. An empty composite never changes.
TEST(CompositeTracker, StartsIdleAndFollowsOnlyLaterChanges) {
  auto execution = createExecutionActivityTracker(0, 0);
  auto ui = createUIActivityTracker(0);
  Recording executionLog(execution);
  recordExecutionStart();
  ASSERT_TRUE(executionLog.waitForCount(1));

  auto composite = createCompositeActivityTracker({execution, ui});
  auto empty = createCompositeActivityTracker({});
  Recording compositeLog(composite), emptyLog(empty);
  flushDispatcher();
  EXPECT_EQ(compositeLog.count(), 0u);  // an Active component is not noticed

  recordUIEvent();
  ASSERT_TRUE(compositeLog.waitForCount(1));
  EXPECT_EQ(compositeLog.transitions(), (Transitions{{Active, Idle}}));
  EXPECT_EQ(emptyLog.count(), 0u);
  // Closes the interval opened above.
  recordExecutionStop();
}

// `watch` stays alive after the test's own pointer is reset only because the composite also owns
// the UI tracker.
TEST(CompositeTracker, SharesOwnershipOfItsComponents) {
  auto ui = createUIActivityTracker(0);
  std::weak_ptr<UIActivityTracker> watch = ui;
  auto composite = createCompositeActivityTracker({ui});
  ui.reset();
  EXPECT_FALSE(watch.expired());
  composite.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(CompositeTracker, EmptyComponentIsRefusedAndEarlierListenersRemoved) {
  auto ui = createUIActivityTracker(0);
  // The null component comes after `ui`, so a listener is already on `ui` when the composite is
  // refused.
  EXPECT_THROW(createCompositeActivityTracker({ui, nullptr}),
               std::invalid_argument);
  // Had the failed composite's listener stayed on `ui`, this event would
  // call into freed memory (caught by the sanitizer builds).
  recordUIEvent();
  flushDispatcher();
}

// Busy time-outs apply only to interval trackers, and composites and null take no time-out, so
// such requests are dropped and the getters return 0. Requests run on the dispatcher, hence the
// flush before reading.
TEST(TimeoutRequests, ApplyOnTheDispatcherAndIgnoreWrongKinds) {
  auto ui = createUIActivityTracker(2);
  auto execution = createExecutionActivityTracker(3, 4);
  auto composite = createCompositeActivityTracker({ui});

  setIdleTimeout(composite, 5);
  setIdleTimeout(nullptr, 5);
  setBusyTimeout(ui, 5);
  setBusyTimeout(composite, 5);
  setBusyTimeout(nullptr, 5);
  setIdleTimeout(execution, 7);
  setBusyTimeout(execution, 8);
  flushDispatcher();

  EXPECT_EQ(getIdleTimeout(composite), 0u);
  EXPECT_EQ(getIdleTimeout(nullptr), 0u);
  EXPECT_EQ(getBusyTimeout(ui), 0u);
  EXPECT_EQ(getBusyTimeout(composite), 0u);
  EXPECT_EQ(getIdleTimeout(ui), 2u);
  EXPECT_EQ(getIdleTimeout(execution), 7u);
  EXPECT_EQ(getBusyTimeout(execution), 8u);
}

}  // namespace
}  // namespace activitytracking::testing
