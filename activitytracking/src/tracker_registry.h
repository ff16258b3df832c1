// The registries of the concrete tracker classes, kept on the dispatcher
// thread. Each registry (the public static `trackers` list of its class)
// has a list of the links of its trackers beside it, in the same order: a
// walk reads the links, so it never touches a tracker that has been cut off
// (whose memory may be gone before its removal request comes up). While a
// report walks a registry a removed tracker's entries are set to null and
// the lists are compacted when the outermost walk ends, so a listener may
// destroy trackers mid-walk.
//
// Threading: dispatcher thread only, hence no lock (the public `trackers`
// lists cannot carry the annotation; everything here that touches them
// requires the dispatcher thread). Lock order: docs/locking.md.
#pragma once

#include <memory>
#include <vector>

#include "activitytracking/activity_tracker.h"
#include "dispatcher_thread.h"
#include "library_log.h"
#include "tracker_link.h"

namespace activitytracking::detail {

void enlistTracker(std::vector<ActivityTracker*>& registry,
                   const std::shared_ptr<TrackerLink>& link)
    ACTIVITYTRACK_REQUIRES(dispatcherThread);
void delistTracker(std::vector<ActivityTracker*>& registry,
                   const TrackerLink& link)
    ACTIVITYTRACK_REQUIRES(dispatcherThread);
std::vector<std::shared_ptr<TrackerLink>>& linksOf(
    const std::vector<ActivityTracker*>& registry)
    ACTIVITYTRACK_REQUIRES(dispatcherThread);

// A walk over a registry in progress, for as long as it lives.
class RegistryWalk {
 public:
  RegistryWalk() ACTIVITYTRACK_REQUIRES(dispatcherThread);
  ~RegistryWalk() ACTIVITYTRACK_REQUIRES(dispatcherThread);
  RegistryWalk(const RegistryWalk&) = delete;
  RegistryWalk& operator=(const RegistryWalk&) = delete;
};

// Calls `report` on every live tracker registered in `registry`, in order.
// A tracker whose listener throws is logged and the walk goes on.
template <class Tracker, class Report>
void reportToAll(std::vector<ActivityTracker*>& registry, Report report)
    ACTIVITYTRACK_REQUIRES(dispatcherThread) {
  RegistryWalk walk;
  auto& links = linksOf(registry);
  for (std::size_t i = 0; i < links.size(); ++i) {
    const std::shared_ptr<TrackerLink> link = links[i];
    if (!link || !link->live.load(std::memory_order_acquire)) continue;
    try {
      report(*static_cast<Tracker*>(link->tracker));
    } catch (...) {
      logFailure(std::current_exception());
    }
  }
}

}  // namespace activitytracking::detail
