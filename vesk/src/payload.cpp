#include "vesk/payload.h"

#include <stdexcept>
#include <utility>

#include "instrumentation.h"

namespace VESK {

struct Payload::Sync {
  explicit Sync(int deliveries) : pendingDeliveries(deliveries) {}
  TOLB::Gate gate{0};
  TOLB::AtomicCounter pendingDeliveries;
};

Payload::~Payload() { delete sync_; }

void Payload::setSynchronous(int n) {
  delete std::exchange(sync_, new Sync(n));
}

void Payload::deliver(Connection* connection) {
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
  if (sync_ && --sync_->pendingDeliveries == 0) sync_->gate.open();
}

void Payload::wait() {
  VESK_INSTRUMENTATION_SCOPE("Payload::wait()");
  requireGate().wait();
}

bool Payload::wait(unsigned long milliseconds) {
  VESK_INSTRUMENTATION_SCOPE("Payload::wait(ms)");
  return requireGate().wait(milliseconds);
}

TOLB::Gate& Payload::requireGate() const {
  if (!sync_) {
    throw std::logic_error("VESK::Payload::wait: payload is not synchronous");
  }
  return sync_->gate;
}

}  // namespace VESK
