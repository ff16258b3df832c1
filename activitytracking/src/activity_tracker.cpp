#include "activitytracking/activity_tracker.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "event_dispatcher.h"
#include "library_log.h"

namespace activitytracking {
namespace {

// Locks a tracker's listenersMutex unless the calling thread already holds
// it further up its stack, as it does while one of the tracker's listeners
// runs.
class ListenerTableLock {
 public:
  ListenerTableLock(boost::mutex& mutex,
                    const std::atomic<std::thread::id>& notifyingThread)
      : lock(mutex, boost::defer_lock) {
    if (notifyingThread.load(std::memory_order_relaxed) !=
        std::this_thread::get_id()) {
      lock.lock();
    }
  }
  bool ownsLock() const { return lock.owns_lock(); }

 private:
  boost::unique_lock<boost::mutex> lock;
};

// Holds a tracker that std::shared_ptr owns for the length of one of its
// own calls, so that a listener (or the captures of a removed listener)
// letting go of its last owner cannot free it while the call still holds
// its lock or walks its table. Declared before the lock, so the tracker
// goes after the lock has been released. On the dispatcher thread the hold
// lasts until the request being handled is done, so that nothing of the
// tracker is left on the stack when it goes (as for the factories'
// trackers).
class KeepAlive {
 public:
  KeepAlive() = default;
  // With the listener lock held and a listener in the table: the owner's
  // link to the tracker is written by std::shared_ptr once the constructor
  // has returned (and the tracker may be registered with the dispatcher
  // before that), so it is read only after an addListener, which came
  // later, has released the same lock. Without a listener nothing can let
  // go of the tracker from inside the call.
  void hold(ActivityTracker& tracker) {
    owner = tracker.weak_from_this().lock();
  }
  ~KeepAlive() {
    if (owner) detail::releaseAfterRequest(std::move(owner));
  }
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;

 private:
  std::shared_ptr<ActivityTracker> owner;
};

}  // namespace

ActivityTracker::ActivityTracker(Activity activityKind)
    : activity(activityKind) {}

ActivityTracker::~ActivityTracker() = default;

int ActivityTracker::addListener(Listener listener) {
  if (!listener) {
    throw std::invalid_argument("activity listener is an empty function");
  }
  ListenerTableLock lock(listenersMutex, notifyingThread);
  const int id = nextListenerId;
  listeners.emplace(id, std::move(listener));
  nextListenerId = id + 1;
  return id;
}

void ActivityTracker::removeListener(int id) {
  KeepAlive alive;
  // Destroyed after the lock: its captures may own this tracker.
  decltype(listeners)::node_type removed;
  ListenerTableLock lock(listenersMutex, notifyingThread);
  removed = listeners.extract(id);
  if (removed) alive.hold(*this);
}

void ActivityTracker::notifyListeners(State newState, State oldState) {
  KeepAlive alive;
  ListenerTableLock lock(listenersMutex, notifyingThread);
  if (!lock.ownsLock()) {
    // A listener of this tracker changed it: the round in progress comes
    // first, so that no listener sees the newer change before the older.
    laterChanges.emplace_back(newState, oldState);
    return;
  }
  if (!listeners.empty()) alive.hold(*this);
  // The outermost notification on this thread marks the table as held by
  // it, so that its listeners may change the table; the mark goes before
  // the lock is released, also when a listener throws.
  struct NotifyingMark {
    std::atomic<std::thread::id>* mark = nullptr;
    ~NotifyingMark() {
      if (mark) mark->store(std::thread::id(), std::memory_order_relaxed);
    }
  } notifying;
  notifyingThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  notifying.mark = &notifyingThread;

  // Every change is delivered, also after a listener threw for an earlier
  // one, so that the listeners end on the tracker's real state.
  std::exception_ptr firstFailure;
  std::pair<State, State> change{newState, oldState};
  for (;;) {
    try {
      deliver(change.first, change.second);
    } catch (...) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
    if (laterChanges.empty()) break;
    change = laterChanges.front();
    laterChanges.erase(laterChanges.begin());
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
}

void ActivityTracker::deliver(State newState, State oldState) {
  // Listeners added during this round are called from the next change on.
  const int end = nextListenerId;
  auto entry = listeners.begin();
  while (entry != listeners.end() && entry->first < end) {
    const int id = entry->first;
    {
      Listener call = entry->second;
      call(newState, oldState);
    }
    // The table may have changed while the listener ran.
    entry = listeners.upper_bound(id);
  }
}

void ActivityTracker::setState(State newState) {
  if (driver && detail::offDispatcherThread()) {
    // The dispatcher drives this tracker: change it there, not alongside.
    detail::postCall(*driver, detail::TrackerCall::SetState, newState);
    return;
  }
  if (newState == state) return;
  // Written (and formatted) only when the channel's mask allows it.
  detail::channelLogger().write(detail::kStateChangeSeverity,
                                "Setting activity ", static_cast<int>(activity),
                                " to ", static_cast<int>(newState));
  const State oldState = state;
  state = newState;
  notifyListeners(newState, oldState);
}

}  // namespace activitytracking
