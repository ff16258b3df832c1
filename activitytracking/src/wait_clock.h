// WaitClock: where the idle and busy waits read the time and arm their
// timers. The library uses the steady clock and the timer service's
// Boost.Asio timers; a test may put a clock of its own in their place, so
// that waits end when the test moves its time on.
//
// Threading: now(), arm() and cancel() are called on the dispatcher thread;
// an ExpiryNotice may be posted from any thread (the timer thread does).
// The clock in use is replaced only while no timed tracker exists.
//
// Ownership: the library's clock lives as long as the library; a clock
// given to replaceWaitClockForTesting stays its caller's.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

#include "activitytracking/activity.h"
#include "activitytracking/export.h"

namespace activitytracking::detail {

struct TrackerLink;

// Time-outs are measured on the steady clock, so that setting the system
// clock (by hand or by time synchronisation) neither stretches nor cuts a
// wait; microseconds are fine enough for waits of whole seconds.
using TimePoint = std::chrono::time_point<std::chrono::steady_clock,
                                          std::chrono::microseconds>;

// What a wait that ends tells the dispatcher: the tracker, the state the
// wait leads to and the stamp of the wait, which the dispatcher checks
// against newer activity before applying it.
struct ACTIVITYTRACK_EXPORT ExpiryNotice {
  std::shared_ptr<TrackerLink> link;
  State target = Idle;
  std::uint64_t stamp = 0;

  // Queues the expiry for the dispatcher.
  void post() const;
};

class ACTIVITYTRACK_EXPORT WaitClock {
 public:
  virtual TimePoint now() = 0;
  // Arms `timer` to post `notice` at `expiry`; the wait armed on `timer`
  // before is abandoned (a completion already on its way is told apart by
  // its stamp). Throws boost::system::system_error, context
  // "expires_from_now", when the timer cannot be set.
  virtual void arm(boost::asio::steady_timer& timer, TimePoint expiry,
                   ExpiryNotice notice) = 0;
  // Abandons the wait armed on `timer`, if any.
  virtual void cancel(boost::asio::steady_timer& timer) = 0;

 protected:
  // Not deleted through this interface; the library's own clock has
  // nothing to destroy, so it stays usable during static destruction.
  ~WaitClock() = default;
};

// The clock the waits use now.
WaitClock& waitClock();

// Puts `clock` in place of the steady clock; null puts the steady clock
// back. For tests, while no timed tracker exists.
ACTIVITYTRACK_EXPORT void replaceWaitClockForTesting(WaitClock* clock);

}  // namespace activitytracking::detail
