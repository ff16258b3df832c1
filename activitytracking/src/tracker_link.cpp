#include "tracker_link.h"

#include <utility>

#include "event_dispatcher.h"
#include "tracker_access.h"

namespace activitytracking::detail {

// Runs while the tracker is being built, before the link is shared with a
// request or a timer: no other thread can see the wait yet, which the lock
// analysis cannot tell.
void TrackerLink::attachBusyTimer(boost::asio::steady_timer& timer)
    ACTIVITYTRACK_NO_THREAD_SAFETY_ANALYSIS {
  busy.attach(timer);
}

void retireLink(TrackerLink& link) {
  if (link.retired) return;
  link.retired = true;
  EventDispatcher* dispatcher = EventDispatcher::existing();
  if (!dispatcher) {
    // No dispatcher, so nothing can be acting on this tracker.
    link.live.store(false, std::memory_order_release);
    return;
  }
  if (DispatcherThread::isCurrent()) {
    // Between or inside requests on the one thread that acts on trackers:
    // leave its reach at once (waiting for itself would never end).
    dispatcherThread.assertCurrent();
    TrackerAccess::retireNow(link);
    return;
  }
  // Requests still queued for the tracker find it cut off and do nothing;
  // only the request being handled now may still be using it.
  dispatcher->cutOff(link);
  if (link.registry) {
    DispatcherEvent request(RemoveTracker);
    request.details().link = link.shared_from_this();
    dispatcher->post(std::move(request));
  }
}

}  // namespace activitytracking::detail
