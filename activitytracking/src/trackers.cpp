/*
 * Implements the concrete trackers, the composite, the factories and the process-wide record and
 * time-out functions. Concrete constructors enlist in their class's static registry, and their
 * destructors retire before anything else. The static record calls walk that registry on the
 * dispatcher thread, and anywhere else they post the same report request the free functions post.
 * Factories give each tracker a TrackerDeleter: when the last owner lets go during a dispatcher
 * request, the tracker is cut off at once and deleted later. The composite listens to its
 * components and recomputes its own state on the dispatcher thread.
 */
#include "activitytracking/trackers.h"

#include <stdexcept>
#include <utility>

#include "event_dispatcher.h"
#include "tracker_access.h"
#include "tracker_link.h"
#include "tracker_registry.h"
#include "wait.h"

namespace activitytracking {

using detail::DispatcherEvent;
using detail::EventDispatcher;

namespace {

// The static record calls of the tracker classes. Only the dispatcher thread
// walks a class's trackers; a call on any other thread (through a tracker or
// the class) does what the process-wide function does and queues the report
// as `offThreadReport`, never walking the list alongside the dispatcher.
template <class Tracker, class Record>
void recordOnEveryTracker(std::vector<ActivityTracker*>& trackers,
                          detail::DispatcherEventType offThreadReport,
                          Record record) {
  // Off the dispatcher thread the call returns after queueing, never reading `trackers`.
  if (detail::offDispatcherThread()) {
    detail::postReport(offThreadReport);
    return;
  }
  detail::dispatcherThread.assertCurrent();
  detail::reportToAll<Tracker>(trackers, record);
}

}  // namespace

// --- concrete trackers -----------------------------------------------------

UIActivityTracker::UIActivityTracker(unsigned int idleSeconds)
    : EventActivityTracker(UI, idleSeconds) {
  // The registry is the concrete class's static list, so only this constructor can name it.
  enlist(&trackers);
}

// Retiring first means no queued request or timer completion acts on the tracker while it is torn
// down.
UIActivityTracker::~UIActivityTracker() { retire(); }

void UIActivityTracker::recordUIEvent() {
  recordOnEveryTracker<UIActivityTracker>(
      trackers, detail::UIEvent,
      [](UIActivityTracker& tracker) { tracker.recordEvent(); });
}

ExecutionActivityTracker::ExecutionActivityTracker(unsigned int idleSeconds,
                                                   unsigned int busySeconds)
    : IntervalActivityTracker(Execution, idleSeconds, busySeconds) {
  enlist(&trackers);
}

ExecutionActivityTracker::~ExecutionActivityTracker() { retire(); }

void ExecutionActivityTracker::recordExecutionStart() {
  recordOnEveryTracker<ExecutionActivityTracker>(
      trackers, detail::ExecutionStart,
      [](auto& tracker) { tracker.recordIntervalStart(); });
}

void ExecutionActivityTracker::recordExecutionStop() {
  recordOnEveryTracker<ExecutionActivityTracker>(
      trackers, detail::ExecutionStop,
      [](auto& tracker) { tracker.recordIntervalEnd(); });
}

SimulationActivityTracker::SimulationActivityTracker(unsigned int idleSeconds,
                                                     unsigned int busySeconds)
    : IntervalActivityTracker(Simulation, idleSeconds, busySeconds) {
  enlist(&trackers);
}

SimulationActivityTracker::~SimulationActivityTracker() { retire(); }

void SimulationActivityTracker::recordSimulationStart() {
  recordOnEveryTracker<SimulationActivityTracker>(
      trackers, detail::SimulationStart,
      [](auto& tracker) { tracker.recordIntervalStart(); });
}

void SimulationActivityTracker::recordSimulationStop() {
  recordOnEveryTracker<SimulationActivityTracker>(
      trackers, detail::SimulationStop,
      [](auto& tracker) { tracker.recordIntervalEnd(); });
}

ModelCompilationActivityTracker::ModelCompilationActivityTracker(
    unsigned int idleSeconds, unsigned int busySeconds)
    : IntervalActivityTracker(ModelCompilation, idleSeconds, busySeconds) {
  enlist(&trackers);
}

ModelCompilationActivityTracker::~ModelCompilationActivityTracker() {
  retire();
}

void ModelCompilationActivityTracker::recordModelCompilationStart() {
  recordOnEveryTracker<ModelCompilationActivityTracker>(
      trackers, detail::ModelCompilationStart,
      [](auto& tracker) { tracker.recordIntervalStart(); });
}

void ModelCompilationActivityTracker::recordModelCompilationStop() {
  recordOnEveryTracker<ModelCompilationActivityTracker>(
      trackers, detail::ModelCompilationStop,
      [](auto& tracker) { tracker.recordIntervalEnd(); });
}

// --- composite ---------------------------------------------------------------

CompositeActivityTracker::CompositeActivityTracker(
    std::vector<std::shared_ptr<ActivityTracker>> parts)
    : ActivityTracker(Composite),
      components(std::move(parts)),
      link(std::make_shared<detail::TrackerLink>(this)) {
  // Set before any listener is added, so off-thread operations are queued through the link from
  // the first component change.
  detail::TrackerAccess::drive(*this, *link);
  // With room reserved, push_back cannot throw after addListener succeeds, so every added listener
  // is recorded and unsubscribe can remove it.
  subscriptions.reserve(components.size());
  try {
    for (const auto& component : components) {
      // For components {a, null}, a's listener is already added; the catch removes it before
      // rethrowing.
      if (!component) {
        throw std::invalid_argument(
            "composite activity tracker given an empty component");
      }
      const int id =
          component->addListener([this](State newState, State oldState) {
            handleComponentStateChange(newState, oldState);
          });
      subscriptions.push_back(Subscription{component, id});
    }
  } catch (...) {
    unsubscribe();
    throw;
  }
}

CompositeActivityTracker::~CompositeActivityTracker() {
  // Cutting off the link first stops queued requests before the listeners go.
  detail::retireLink(*link);
  unsubscribe();
}

void CompositeActivityTracker::unsubscribe() {
  for (const Subscription& subscription : subscriptions) {
    subscription.component->removeListener(subscription.listenerId);
  }
  // Clearing makes a second call (detachNow, then the destructor) do nothing.
  subscriptions.clear();
}

void CompositeActivityTracker::handleComponentStateChange(State newState,
                                                          State oldState) {
  // Reading the components' states here would race with the dispatcher, so the change is queued
  // with the old state in the seconds slot.
  if (detail::offDispatcherThread()) {
    // Reads the components' states, which the dispatcher writes.
    detail::postCall(*link, detail::TrackerCall::ComponentChange, newState,
                     static_cast<unsigned int>(oldState));
    return;
  }
  switch (newState) {
    case Idle:
      for (const auto& component : components) {
        // For example, with components Idle and Busy, one becoming Idle leaves the composite
        // unchanged.
        if (component->state != Idle) return;
      }
      setState(Idle);
      break;
    case Active:
      setState(Active);
      break;
    default:
      break;  // Busy components keep an Active composite Active.
  }
}

// --- factories ---------------------------------------------------------------

namespace detail {

namespace {

// Deletes a factory-made tracker when its last owner lets go. If that
// happens inside a request on the dispatcher thread (a listener dropping a
// tracker, perhaps the very one calling it), the tracker is cut off at once
// and freed once the request is done, when nothing of it is on the stack.
struct TrackerDeleter {
  void operator()(ActivityTracker* tracker) const noexcept {
    // Deleting here could free a tracker whose listener is still on the stack; detachNow stops
    // further delivery and deleteLater frees it after the request.
    if (EventDispatcher::handlingRequest()) {
      dispatcherThread.assertCurrent();
      TrackerAccess::detachNow(*tracker);
      EventDispatcher::existing()->deleteLater(tracker);
      return;
    }
    // Elsewhere the destructor itself retires the tracker through its link.
    delete tracker;
  }
};

template <class Tracker, class... Arguments>
std::shared_ptr<Tracker> makeShared(Arguments&&... arguments) {
  // If the owner cannot be created the deleter frees the tracker.
  return std::shared_ptr<Tracker>(
      new Tracker(std::forward<Arguments>(arguments)...), TrackerDeleter{});
}

void postTimeout(DispatcherEventType type,
                 std::shared_ptr<ActivityTracker> tracker,
                 unsigned int seconds) {
  // A time-out above kMaxTimeoutSeconds throws to the caller before anything is queued.
  checkedTimeout(seconds);
  DispatcherEvent request(type);
  // The request keeps the tracker alive until the dispatcher applies the time-out.
  request.details().trackerRef = std::move(tracker);
  request.details().timeout = seconds;
  EventDispatcher::instance().post(std::move(request));
}

}  // namespace
}  // namespace detail

std::shared_ptr<UIActivityTracker> createUIActivityTracker(
    unsigned int idleTimeout) {
  return detail::makeShared<UIActivityTracker>(idleTimeout);
}

std::shared_ptr<ExecutionActivityTracker> createExecutionActivityTracker(
    unsigned int idleTimeout, unsigned int busyTimeout) {
  return detail::makeShared<ExecutionActivityTracker>(idleTimeout, busyTimeout);
}

std::shared_ptr<SimulationActivityTracker> createSimulationActivityTracker(
    unsigned int idleTimeout, unsigned int busyTimeout) {
  return detail::makeShared<SimulationActivityTracker>(idleTimeout,
                                                       busyTimeout);
}

std::shared_ptr<ModelCompilationActivityTracker>
createModelCompilationActivityTracker(unsigned int idleTimeout,
                                      unsigned int busyTimeout) {
  return detail::makeShared<ModelCompilationActivityTracker>(idleTimeout,
                                                             busyTimeout);
}

std::shared_ptr<CompositeActivityTracker> createCompositeActivityTracker(
    std::vector<std::shared_ptr<ActivityTracker>> components) {
  return detail::makeShared<CompositeActivityTracker>(std::move(components));
}

// --- process-wide reports and time-outs -------------------------------------

void recordUIEvent() { detail::postReport(detail::UIEvent); }
// These always queue, even on the dispatcher thread, whereas the class statics walk the registry
// directly there.
void recordExecutionStart() { detail::postReport(detail::ExecutionStart); }
void recordExecutionStop() { detail::postReport(detail::ExecutionStop); }
void recordSimulationStart() { detail::postReport(detail::SimulationStart); }
void recordSimulationStop() { detail::postReport(detail::SimulationStop); }
void recordModelCompilationStart() {
  detail::postReport(detail::ModelCompilationStart);
}
void recordModelCompilationStop() {
  detail::postReport(detail::ModelCompilationStop);
}

void setIdleTimeout(std::shared_ptr<ActivityTracker> tracker,
                    unsigned int seconds) {
  detail::postTimeout(detail::SetIdleTimeout, std::move(tracker), seconds);
}

void setBusyTimeout(std::shared_ptr<ActivityTracker> tracker,
                    unsigned int seconds) {
  detail::postTimeout(detail::SetBusyTimeout, std::move(tracker), seconds);
}

unsigned int getIdleTimeout(std::shared_ptr<ActivityTracker> tracker) {
  const auto* timed = dynamic_cast<const EventActivityTracker*>(tracker.get());
  // The value is 0 for trackers without an idle wait, such as a composite. The relaxed load may
  // run on any thread.
  return timed ? detail::TrackerAccess::idleTimeoutOf(*timed) : 0;
}

unsigned int getBusyTimeout(std::shared_ptr<ActivityTracker> tracker) {
  const auto* interval =
      dynamic_cast<const IntervalActivityTracker*>(tracker.get());
  // The value is 0 for trackers that are not interval trackers, such as a UI tracker or a
  // composite.
  return interval ? detail::TrackerAccess::busyTimeoutOf(*interval) : 0;
}

}  // namespace activitytracking
