// connect: links an emitter to a listener's slot.
//
//   VESK::connect(emitter, listener, slot)            slot runs on this thread
//   VESK::connect(emitter, listener, slot, thread)    slot runs on `thread`
//   VESK::connect(emitter, listener, slot, {}, true)  slot runs on whatever
//                                                     thread sends
//
// `slot` is any callable invocable with the signal's arguments (a lambda, a
// function object) or a member function of the listener's class. It is
// stored in the connection and destroyed with it, never while a library
// lock is held, so what it captures may use libvesk in its destructor.
//
// The connection, slot included, is built with no lock held and then
// entered in both tables with the global connection lock held for writing;
// its receiving thread and sender-thread flag are set before that, so no
// send sees a half-made connection (lock order: docs/locking.md). When
// connect fails, the connection and its copy of the slot are destroyed
// after the lock has been released. The returned pointer identifies the
// connection; it is valid only until the connection is cut (from either
// side) and must not be used to delete it.
//
// Cutting: a listener is cut safely on the thread that runs its slots
// (Listener in connection.h). With delivery on the sender's thread (the
// third form) the slots run on every thread that sends, so no thread can
// cut the listener and know that no slot is still running or about to run
// while another thread may send: make the senders stop (or cut from the
// emitter's side and wait for them) before the listener goes away.
//
// Signal handlers: never connect or cut (nor send, nor take the global
// connection lock) from a signal handler. The handler may have interrupted
// its own thread inside the library, holding the global lock or halfway
// through an emission's bookkeeping; the call would then see a half-made
// state, be refused with EDEADLK thrown out of the handler, or deadlock.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "tolb/read_write_lock.h"
#include "vesk/connection.h"
#include "vesk/emitter.h"
#include "vesk/thread.h"

namespace VESK {

// The connection type that connect() makes: runs `slot` (on `target` when it
// is a member function).
template <class Slot, class ListenerT, class... Args>
class SlotConnection final : public ConnectionX<void, Args...> {
 public:
  // Built in neither table; linkToBoth() enters it.
  template <class SlotArg>
  SlotConnection(ListenerT* target, EmitterBase* emitter, SlotArg&& slot)
      : ConnectionX<void, Args...>(target, emitter, Connection::Unlinked{}),
        target_(target),
        slot_(std::forward<SlotArg>(slot)) {}

  void linkToBoth() TOLB_REQUIRES(GetGlobalConnectionLock()) { this->link(); }

  // The copy in `args` is the slot's own: it is handed over by move when
  // the slot accepts that, as an lvalue otherwise (a slot taking T& may
  // change it).
  void invoke(Args... args) override {
    if constexpr (std::is_member_function_pointer_v<Slot>) {
      if constexpr (std::is_invocable_v<Slot&, ListenerT&, Args&&...>) {
        std::invoke(slot_, *target_, std::forward<Args>(args)...);
      } else {
        std::invoke(slot_, *target_, args...);
      }
    } else if constexpr (std::is_invocable_v<Slot&, Args&&...>) {
      std::invoke(slot_, std::forward<Args>(args)...);
    } else {
      std::invoke(slot_, args...);
    }
  }

 private:
  ListenerT* target_;  // the listener; only used for member-function slots
  Slot slot_;
};

template <class... Args, PacketDropMode DropMode, class... Extra,
          class ListenerT, class Slot>
Connection* connect(Emitter<void(Args...), DropMode, Extra...>& emitter,
                    ListenerT& listener, Slot&& slot,
                    Thread receiver = Thread::getCurrentThread(),
                    bool deliverOnSenderThread = false) {
  static_assert(std::is_base_of_v<Listener, ListenerT>,
                "the listener must derive from VESK::Listener");
  using SlotType = std::decay_t<Slot>;
  if constexpr (std::is_member_function_pointer_v<SlotType>) {
    static_assert(std::is_invocable_v<SlotType&, ListenerT&, Args&...>,
                  "the slot must accept the signal's arguments");
  } else {
    static_assert(std::is_invocable_v<SlotType&, Args&...> ||
                      std::is_invocable_v<SlotType&, Args&&...>,
                  "the slot must accept the signal's arguments");
  }
  if (receiver.isEmpty() && !deliverOnSenderThread) {
    throw std::invalid_argument(
        "VESK::connect: a receiving thread is needed unless the slot runs on "
        "the sender's thread");
  }
  using ConnectionType = SlotConnection<SlotType, ListenerT, Args...>;
  // Built before the lock is taken: a slot copy that throws is destroyed
  // with no lock held. Should linking fail, the lock is released before the
  // connection (and its slot) is destroyed.
  auto connection = std::make_unique<ConnectionType>(&listener, &emitter,
                                                     std::forward<Slot>(slot));
  connection->setReceiverThread(std::move(receiver));
  connection->setDeliverOnSenderThread(deliverOnSenderThread);
  {
    TOLB::WriteLocker lock(*GetGlobalConnectionLock());
    connection->linkToBoth();
  }
  return connection.release();
}

}  // namespace VESK
