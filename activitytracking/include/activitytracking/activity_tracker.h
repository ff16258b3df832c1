// ActivityTracker: the base of every tracker. It holds the current State of
// one kind of activity and tells its listeners about every change of state
// as (new state, previous state). Subclasses decide when the state changes.
//
// Threading:
// - addListener, removeListener and notifyListeners may be called from any
//   thread; listenersMutex serialises them and stays held while listeners
//   run, so a listener is never called after removeListener has returned.
// - setState is for one thread at a time. The library calls it only on its
//   dispatcher thread, so every listener call the library makes happens
//   there, one at a time.
// - A listener may add or remove listeners of the tracker that is calling it
//   (the change takes effect at once; a listener added during a
//   notification is first called for the next change).
// - A tracker held by std::shared_ptr (made by a create...() factory or by
//   std::make_shared, its constructors are public) stays alive until its
//   own notification or removeListener is over, on whatever thread it
//   runs: a listener may drop the last reference to the tracker that is
//   calling it, and the capture of a removed listener may hold it. The
//   tracker then goes once the call has released its lock and its later
//   listeners have heard the change; on the dispatcher thread, once the
//   request being handled is done. A tracker not held by a shared_ptr must
//   outlive such calls.
// - Lock order: a tracker's listenersMutex is held while its listeners run,
//   so a composite's lock is taken inside its component's (component first,
//   then composite, then an outer composite). The library's whole lock
//   order is in docs/locking.md.
//
// Ownership: the tracker owns copies of its listener functions, not what
// they refer to. Trackers are neither copied nor moved. The tracker derives
// from std::enable_shared_from_this so that its own calls can hold it
// (see above); a class derived from it must not derive from
// std::enable_shared_from_this a second time.
#pragma once

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "activitytracking/activity.h"
#include "activitytracking/export.h"

namespace activitytracking {

namespace detail {
struct TrackerAccess;
struct TrackerLink;
}  // namespace detail

class CompositeActivityTracker;

class ACTIVITYTRACK_EXPORT ActivityTracker
    : public std::enable_shared_from_this<ActivityTracker> {
 public:
  // Called as listener(newState, previousState).
  using Listener = std::function<void(State, State)>;

  // State Idle, no listeners, first listener id 1.
  explicit ActivityTracker(Activity activity);
  // Discards the listeners without calling them.
  virtual ~ActivityTracker();

  ActivityTracker(const ActivityTracker&) = delete;
  ActivityTracker& operator=(const ActivityTracker&) = delete;

  // Registers a copy of `listener` and returns its id (1, 2, 3, ... per
  // tracker, never reused). Throws std::invalid_argument for an empty
  // function.
  int addListener(Listener listener);

  // Removes the listener with `id`; nothing happens when there is none.
  // The removed function is destroyed after the lock has been released.
  void removeListener(int id);

  // Calls every listener with (newState, oldState), in ascending id order.
  // Called from inside one of this tracker's listeners (on the notifying
  // thread), the change is delivered to every listener after the current
  // round, so each listener sees the changes in the order they happened.
  // An exception from a listener leaves here once the rounds are done (the
  // first one, if several); later listeners are not called for the change
  // that failed.
  void notifyListeners(State newState, State oldState);

  // Changes the state: nothing at all when `newState` is the current state;
  // otherwise logs "Setting activity <activity> to <state>" at severity 1 on
  // the channel "activitytracking", stores the new state and notifies (see
  // notifyListeners for a change made from inside a listener).
  //
  // For the trackers the library drives (the timed and composite trackers)
  // this belongs to the dispatcher thread: called from any other thread it
  // queues the change there and returns. A plain ActivityTracker changes at
  // once on the calling thread.
  void setState(State newState);

 protected:
  // The kind of activity this tracker reports on; never changes.
  const Activity activity;
  // Current state. Written by setState; read by subclasses and composites on
  // the thread that drives the tracker (the dispatcher thread).
  State state = Idle;
  // Listener table, ascending by id. Guarded by listenersMutex.
  std::map<int, Listener> listeners;
  // Guards `listeners` and `nextListenerId`; held while listeners run.
  boost::mutex listenersMutex;
  // Id the next addListener hands out. Guarded by listenersMutex.
  int nextListenerId = 1;

 private:
  friend class CompositeActivityTracker;
  friend struct detail::TrackerAccess;

  void deliver(State newState, State oldState);

  // The thread that holds listenersMutex while notifying, so that a listener
  // on that thread may change the table without locking it again. Written
  // only by that thread while it holds the mutex.
  std::atomic<std::thread::id> notifyingThread{};
  // Changes made from inside a notification, delivered after the current
  // round in order. Guarded by listenersMutex (used by the notifying
  // thread).
  std::vector<std::pair<State, State>> laterChanges;
  // How the dispatcher reaches this tracker, for trackers it drives; null
  // for a plain ActivityTracker. Set once, by the subclass constructor.
  detail::TrackerLink* driver = nullptr;
};

}  // namespace activitytracking
