// Scoped events reported to the performance instrumentation library.
//
// Each event name gets its handle once, on first use, and keeps it for the
// life of the process. With no instrumentation listener active a scope costs
// one check at each end. A failure to report a start or a stop is handed to
// the library's exception handler and goes no further: instrumentation must
// never keep a slot from running nor leave a blocking sender waiting.
#pragma once

#include <perfinstrument/perfinstrument.h>

#include <string_view>

namespace VESK {

class InstrumentationScope {
 public:
  explicit InstrumentationScope(const instrument::EventHandle& handle)
      : handle_(handle) {
    if (!reporting()) return;
    try {
      id_ = instrument::listeners.onEventStart(handle_, {}, std::nullopt);
      started_ = true;
    } catch (...) {
      instrument::ScopedEventInstrument::handleDestructorsException();
    }
  }
  ~InstrumentationScope() {
    // A stop is reported only for a start that was.
    if (!started_ || !reporting()) return;
    try {
      instrument::listeners.onEventStop(handle_, {}, id_, std::nullopt);
    } catch (...) {
      instrument::ScopedEventInstrument::handleDestructorsException();
    }
  }
  InstrumentationScope(const InstrumentationScope&) = delete;
  InstrumentationScope& operator=(const InstrumentationScope&) = delete;

 private:
  bool reporting() const noexcept {
    return instrument::listeners.active() && handle_.isEnabled();
  }

  const instrument::EventHandle& handle_;
  instrument::EventId id_;
  bool started_ = false;
};

// The handle of `name`, asked for once per call site.
#define VESK_INSTRUMENTATION_SCOPE(name)                             \
  static const instrument::EventHandle vesk_instrumentation_handle = \
      instrument::controls.getHandle(std::string_view(name));        \
  ::VESK::InstrumentationScope vesk_instrumentation_scope(           \
      vesk_instrumentation_handle)

}  // namespace VESK
