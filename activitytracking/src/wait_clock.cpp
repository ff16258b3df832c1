#include "wait_clock.h"

#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <utility>

#include "event_dispatcher.h"

namespace activitytracking::detail {
namespace {

// The steady clock, and the timer service's timers: their completion
// handlers run on the timer thread and only queue the expiry.
class SteadyWaitClock final : public WaitClock {
 public:
  TimePoint now() override {
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now());
  }

  void arm(boost::asio::steady_timer& timer, TimePoint expiry,
           ExpiryNotice notice) override {
    // Setting the expiry cancels the wait armed before: its handler sees
    // operation_aborted.
    try {
      timer.expires_at(expiry);
    } catch (const boost::system::system_error& failure) {
      throw boost::system::system_error(failure.code(), "expires_from_now");
    }
    timer.async_wait(
        [notice = std::move(notice)](const boost::system::error_code& result) {
          if (result == boost::asio::error::operation_aborted) return;
          notice.post();
        });
  }

  void cancel(boost::asio::steady_timer& timer) override { timer.cancel(); }
};

// Trivially destructible: timers of trackers that outlive the library's
// teardown may still be cancelled through it.
SteadyWaitClock steadyClock;
std::atomic<WaitClock*> clockInUse{&steadyClock};

}  // namespace

void ExpiryNotice::post() const {
  DispatcherEvent request(SetState);
  request.state = target;
  request.details().link = link;
  request.details().generation = stamp;
  EventDispatcher::instance().post(std::move(request));
}

WaitClock& waitClock() { return *clockInUse.load(std::memory_order_acquire); }

void replaceWaitClockForTesting(WaitClock* clock) {
  clockInUse.store(clock ? clock : &steadyClock, std::memory_order_release);
}

}  // namespace activitytracking::detail
