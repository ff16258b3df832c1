// Emitter: the typed source of a signal void(Args...).
//
// send(args..., mode) wraps copies of the arguments in one payload and makes
// one packet per connection (under the global connection lock for reading,
// held only while collecting). Then, with no lock held and in the reverse of
// the table's order (connections ordered by address), each packet is either
// delivered at once on the sending thread or posted to a message thread:
//
//   connection                      Queued          any other mode
//   delivers on sender's thread     post to sender  deliver now
//   receiver is the sending thread  post to it      deliver now
//   receiver is another thread      post to it      post to it
//
// Blocking and BlockingProcessing then wait until every packet of the
// emission has been delivered (or dropped), when at least one was posted;
// BlockingProcessing processes the sending thread's own queue every 100 ms
// meanwhile, so two threads that send to each other in that mode both
// complete. A plain Blocking send does not process its queue: a cycle of
// Blocking sends between threads deadlocks.
//
// UseDefault uses the emitter's default mode (Auto unless changed). The
// process-wide usage statistics count, per effective mode, packets
// delivered on the sending thread and packets posted.
//
// Thread-safety: every operation is const and may run on several threads at
// once; connecting and cutting wait only for collections in progress. Each
// listener's slot gets its own copy of every argument. Never send from a
// signal handler: it may have interrupted its thread inside the library (a
// read hold, an emission's bookkeeping), where a send sees a half-made
// state, is refused with EDEADLK thrown out of the handler, or deadlocks.
//
// DropMode is the drop mode the destructor cuts connections with:
// DeliverPending (default) lets queued packets run after the emitter has
// gone, DropPending drops them.
//
// Copying is refused and moving takes the connections over (EmitterBase in
// connection.h says why).
//
// A mode given where the signal expects a value is refused at compile time:
// SendMode and PacketDropMode convert to int, so emitter.send(VESK::Blocking)
// on an Emitter<void(int)> would otherwise send the value 3 in the default
// mode. Send such a value as an int (static_cast) when it is meant.
#pragma once

#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "vesk/connection.h"
#include "vesk/modes.h"
#include "vesk/payload.h"

namespace VESK {

namespace detail {

template <class T>
inline constexpr bool isModeEnum =
    std::is_same_v<std::remove_cv_t<std::remove_reference_t<T>>, SendMode> ||
    std::is_same_v<std::remove_cv_t<std::remove_reference_t<T>>,
                   PacketDropMode>;

// Whether the last of Ts is a SendMode or PacketDropMode.
template <class... Ts>
struct LastIsModeEnum : std::false_type {};
template <class T, class... Rest>
struct LastIsModeEnum<T, Rest...>
    : std::bool_constant<isModeEnum<
          std::tuple_element_t<sizeof...(Rest), std::tuple<T, Rest...>>>> {};
template <class... Ts>
inline constexpr bool lastIsModeEnum = LastIsModeEnum<Ts...>::value;

// Emitter's access to the two halves of a send (EmitterBase), which are
// not meant for other callers.
struct EmitterAccess {
  static bool sendOnSendingThread(const EmitterBase& emitter, SendMode mode,
                                  MakePayload make, void* arguments,
                                  void* storage) {
    return emitter.sendOnSendingThread(mode, make, arguments, storage);
  }
  static void sendOwnedPacket(const EmitterBase& emitter, Packet&& packet,
                              SendMode mode) {
    emitter.sendOwnedPacket(std::move(packet), mode);
  }
};

}  // namespace detail

template <class Signature, PacketDropMode DropMode = DeliverPending,
          class... Extra>
class Emitter;

template <class R, class... Args, PacketDropMode DropMode, class... Extra>
class Emitter<R(Args...), DropMode, Extra...> : public EmitterBase {
  static_assert(std::is_void_v<R>, "signals return void");
  static_assert(
      ((!std::is_lvalue_reference_v<Args> ||
        std::is_const_v<std::remove_reference_t<Args>>)&&...),
      "each listener gets its own copy: arguments cannot be non-const "
      "lvalue references");

 public:
  using Signature = void(Args...);
  using PayloadType = PayloadX<void, DropMode, Args...>;
  using ConnectionType = ConnectionX<void, Args...>;

  Emitter() noexcept : EmitterBase(Auto, DropMode) {}
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;
  Emitter(Emitter&&) = default;
  Emitter& operator=(Emitter&&) = default;

  void send(Args... args, SendMode mode) const {
    // When every slot runs on this thread and now, the payload lives on the
    // stack; otherwise it goes to the heap and on to the queues.
    if (mode != Queued) {
      alignas(PayloadType) unsigned char storage[sizeof(PayloadType)];
      std::tuple<Args&...> arguments(args...);
      if (detail::EmitterAccess::sendOnSendingThread(
              *this, mode, &makeLocalPayload, &arguments, storage)) {
        return;
      }
    }
    detail::EmitterAccess::sendOwnedPacket(
        *this, Packet(new PayloadType(std::forward<Args>(args)...)), mode);
  }
  void send(Args... args) const {
    send(std::forward<Args>(args)..., UseDefault);
  }
  void operator()(Args... args, SendMode mode) const {
    send(std::forward<Args>(args)..., mode);
  }
  void operator()(Args... args) const {
    send(std::forward<Args>(args)..., UseDefault);
  }

  // A mode in the place of the signal's last value (send(VESK::Blocking) on
  // a void(int) signal, send(1, VESK::Queued) on a void(int, int) one):
  // refused rather than sent as a number.
  template <class... Given>
  requires(
      sizeof...(Given) == sizeof...(Args) && detail::lastIsModeEnum<Given...> &&
      !detail::lastIsModeEnum<Args...>) void send(Given&&...) const = delete;
  template <class... Given>
  requires(sizeof...(Given) == sizeof...(Args) &&
           detail::lastIsModeEnum<Given...> &&
           !detail::lastIsModeEnum<Args...>) void
  operator()(Given&&...) const = delete;

 private:
  // Builds a payload with copies of the send's arguments in `storage`.
  static Payload* makeLocalPayload(void* arguments, void* storage) {
    return std::apply(
        [storage](Args&... values) -> Payload* {
          return new (storage) PayloadType(values...);
        },
        *static_cast<std::tuple<Args&...>*>(arguments));
  }
};

}  // namespace VESK
