// ScopedListener: a listener registration that removes itself when it goes.
// Keep one beside whatever the listener refers to, declared after it, so
// that the listener is removed before those things are destroyed:
//
//   class StatusView {
//     std::mutex mutex;
//     at::ScopedListener activity;  // last: removed first
//   };
//
// Threading: construction and destruction may happen on any thread. Once
// the destructor (or reset) has returned the listener is not called any
// more, except that a ScopedListener destroyed from inside its own
// tracker's notification lets that notification finish.
//
// Ownership: holds a weak reference to the tracker, so it does not keep the
// tracker alive; when the tracker has gone first there is nothing to
// remove. Move-only.
#pragma once

#include <memory>

#include "activitytracking/activity_tracker.h"
#include "activitytracking/export.h"

namespace activitytracking {

class ACTIVITYTRACK_EXPORT ScopedListener {
 public:
  ScopedListener() = default;
  // Registers `listener` on `tracker` (see ActivityTracker::addListener).
  // Throws std::invalid_argument for an empty tracker or function.
  ScopedListener(const std::shared_ptr<ActivityTracker>& tracker,
                 ActivityTracker::Listener listener);
  ~ScopedListener();

  ScopedListener(ScopedListener&& other) noexcept;
  ScopedListener& operator=(ScopedListener&& other) noexcept;
  ScopedListener(const ScopedListener&) = delete;
  ScopedListener& operator=(const ScopedListener&) = delete;

  // Removes the listener now; afterwards this holds nothing.
  void reset() noexcept;

  // The id the tracker handed out; 0 when this holds nothing.
  int id() const { return listenerId; }

 private:
  std::weak_ptr<ActivityTracker> tracker;
  int listenerId = 0;
};

}  // namespace activitytracking
