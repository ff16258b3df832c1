/*
 * Ties a listener's registration to an object's lifetime. The constructor adds the listener to a
 * tracker and keeps the tracker weakly, together with the returned id. reset(), run by the
 * destructor and by move assignment, removes the listener if the tracker still exists, and an id
 * of 0 marks an object that holds nothing.
 */
#include "activitytracking/scoped_listener.h"

#include <stdexcept>
#include <utility>

#include "library_log.h"

namespace activitytracking {

ScopedListener::ScopedListener(const std::shared_ptr<ActivityTracker>& owner,
                               ActivityTracker::Listener listener) {
  if (!owner) {
    throw std::invalid_argument("scoped listener given an empty tracker");
  }
  listenerId = owner->addListener(std::move(listener));
  tracker = owner;
}

ScopedListener::~ScopedListener() { reset(); }

// Zeroing the source's id leaves the moved-from object with nothing to remove when it is reset or
// destroyed.
ScopedListener::ScopedListener(ScopedListener&& other) noexcept
    : tracker(std::move(other.tracker)),
      listenerId(std::exchange(other.listenerId, 0)) {}

ScopedListener& ScopedListener::operator=(ScopedListener&& other) noexcept {
  if (this != &other) {
    // This object's own registration is dropped before it takes over the other's.
    reset();
    tracker = std::move(other.tracker);
    listenerId = std::exchange(other.listenerId, 0);
  }
  return *this;
}

void ScopedListener::reset() noexcept {
  const int id = std::exchange(listenerId, 0);
  // If the tracker is already gone, lock() yields null and there is no listener left to remove.
  std::shared_ptr<ActivityTracker> owner = tracker.lock();
  tracker.reset();
  if (!owner || id == 0) return;
  try {
    owner->removeListener(id);
  } catch (...) {
    // Only a failing lock can throw here; a destructor cannot pass it on.
    detail::logFailure(std::current_exception());
  }
}

}  // namespace activitytracking
