#include "vesk/payload.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <utility>

#include "instrumentation.h"

namespace VESK {

// The gate of a synchronous payload: a word that the last delivery sets
// and that waiters sleep on (a futex), so a blocking send makes no more
// system calls than a plain ping-pong would: one wake, one wait.
struct Payload::Sync {
  explicit Sync(int deliveries) : pendingDeliveries(deliveries) {}

  void open() noexcept {
    done.store(1, std::memory_order_release);
    // The payload outlives this call (the delivering packet holds it).
    syscall(SYS_futex, &done, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  }

  // True when `deadline` passed first; no deadline waits for ever.
  bool wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    while (done.load(std::memory_order_acquire) == 0) {
      timespec remaining{};
      if (deadline) {
        const auto left = *deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(left);
        remaining.tv_sec = static_cast<std::time_t>(seconds.count());
        remaining.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds)
                .count());
      }
      // Returns at once when the word is no longer 0, on a wake-up, a
      // signal or the time-out; the loop looks again in every case.
      syscall(SYS_futex, &done, FUTEX_WAIT_PRIVATE, 0,
              deadline ? &remaining : nullptr, nullptr, 0);
    }
    return false;
  }

  TOLB::AtomicCounter pendingDeliveries;
  std::atomic<std::uint32_t> done{0};  // 1 once every delivery is done
};

namespace {

// Waits that would end beyond any real deadline wait without one.
std::optional<std::chrono::steady_clock::time_point> deadlineIn(
    unsigned long wait) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  const auto now = steady_clock::now();
  const auto room = std::chrono::duration_cast<milliseconds>(
      steady_clock::time_point::max() - now);
  if (wait >= static_cast<unsigned long>(room.count())) return std::nullopt;
  return now + milliseconds(static_cast<milliseconds::rep>(wait));
}

}  // namespace

Payload::~Payload() { delete sync_; }

void Payload::setSynchronous(int n) {
  delete std::exchange(sync_, new Sync(n));
}

void Payload::deliver(Connection* connection) {
  // Counted however the delivery ends, so that a blocking sender is never
  // left waiting.
  struct CountDelivery {
    Sync* sync;
    ~CountDelivery() {
      if (sync && --sync->pendingDeliveries == 0) sync->open();
    }
  } counted{sync_};
  VESK_INSTRUMENTATION_SCOPE("Payload::deliver");
  if (connection) {
    // The one place where libvesk discards what a slot throws: a listener's
    // failure must not stop the other deliveries of the emission, nor leave
    // a blocking sender waiting.
    try {
      performDeliver(connection);
    } catch (...) {
    }
  }
}

void Payload::wait() {
  VESK_INSTRUMENTATION_SCOPE("Payload::wait()");
  requireSync().wait(std::nullopt);
}

bool Payload::wait(unsigned long milliseconds) {
  VESK_INSTRUMENTATION_SCOPE("Payload::wait(ms)");
  return requireSync().wait(deadlineIn(milliseconds));
}

Payload::Sync& Payload::requireSync() const {
  if (!sync_) {
    throw std::logic_error("VESK::Payload::wait: payload is not synchronous");
  }
  return *sync_;
}

}  // namespace VESK
