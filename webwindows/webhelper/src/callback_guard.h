// Keeps exceptions inside the helper's GLib and WebKit callbacks.
//
// GLib and WebKit call the helper back through C frames, which an
// exception cannot cross: one escaping a callback would end the helper and,
// with it, every window's page. Each callback handed to them is therefore
// wrapped: `guarded<&onSomething>` is a plain function with the callback's
// own signature that runs it, and when it throws, reports the failure on
// the helper's standard error and returns the type's empty value (FALSE,
// null, nothing), which leaves WebKit to its default.
//
// Threading: whatever thread GLib calls the callback on (the main thread).
#pragma once

#include <cstdio>
#include <exception>
#include <type_traits>

namespace webhelper {

inline void reportCallbackFailure(const char* what) noexcept {
  std::fprintf(stderr, "tarvex-web-helper: a callback failed: %s\n", what);
}

template <auto Callback>
struct Guard;

template <class Result, class... Arguments, Result (*Callback)(Arguments...)>
struct Guard<Callback> {
  static Result call(Arguments... arguments) noexcept {
    try {
      return Callback(arguments...);
    } catch (const std::exception& failure) {
      reportCallbackFailure(failure.what());
    } catch (...) {
      reportCallbackFailure("an unknown exception");
    }
    if constexpr (!std::is_void_v<Result>) return Result{};
  }
};

// The callback `Callback` with every exception kept inside it.
template <auto Callback>
inline constexpr auto guarded = &Guard<Callback>::call;

}  // namespace webhelper
