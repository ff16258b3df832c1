// Emitters, listeners and the connections between them.
//
// A signal source (EmitterBase, the core of every VESK::Emitter) and a signal
// sink (Listener) are linked by Connection objects, each registered in both
// ends' tables. A connection is cut in one of two ways, chosen by a
// PacketDropMode: from the emitter's side (DeliverPending: packets already on
// their way still run the slot) or from the listener's side (DropPending:
// they are dropped; a blocking sender is still released).
//
// Locking: one process-wide ReadWriteLock, GetGlobalConnectionLock(), guards
// every emitter table, every listener table and each connection's `listener`,
// `emitter` and disconnect flags (the fields say so with TOLB_GUARDED_BY, the
// functions that need it held with TOLB_REQUIRES). It is not recursive. No
// operation holds it while a slot runs, a packet is posted, a wake-up
// callable runs or a sender waits, and it is never held together with the
// thread registry lock. The process-wide lock order is in docs/locking.md.
//
// Ownership: emitters and listeners belong to client code. A connection
// belongs to the pair it links and deletes itself once it has left the
// emitter's table and no packet refers to it. Its reference count holds
// one reference per ConnectedPacket (payload.h) plus one while it is in the
// emitter's table, so it starts at 1; the count is the library's own
// (ConnectedPacket and the send path alone change it). A connection is
// taken out of the tables under the global lock for writing but deleted,
// with its slot and everything the slot captured, only after the lock has
// been released: a capture's destructor may use libvesk (an Emitter or
// Listener member, an EventLoopThread) without meeting the lock held.
//
// Lifetime states:
//   Linked        both tables              -> Emitter-cut / Listener-cut
//   Emitter-cut   listener's table only    -> Listener-cut, or destroyed at
//                 (packets still run)         the last packet's release
//   Listener-cut  no table (packets drop)  -> destroyed at the last release
#pragma once

#include <atomic>
#include <utility>

#include "tolb/atomic_counter.h"
#include "tolb/export.h"
#include "tolb/read_write_lock.h"
#include "tolb/thread_annotations.h"
#include "vesk/modes.h"
#include "vesk/thread.h"

namespace VESK {

class Connection;
class EmitterBase;
class Listener;
class Packet;
class Payload;
struct ConnectionTable;  // ordered set of Connection*, by address

namespace detail {
struct ConnectionReferences;   // the send path's own connection references
struct ConnectionReclamation;  // deletion of destroyed connections
struct EmitterAccess;          // Emitter's own use of the halves of a send
// Builds a payload with copies of a send's arguments in `storage`.
using MakePayload = Payload* (*)(void* arguments, void* storage);
}  // namespace detail

// The lock behind every connection table; created on first call (thread-safe)
// and never destroyed. A holder of its write side excludes every emission's
// collection, as with any ReadWriteLock. Its read side is built for
// emissions, which take it far more often than connects and cuts take the
// write side: a reader only raises a mark of its own thread, and a writer
// makes every running thread of the process pass a fence (Linux
// membarrier) and waits for the marks to go down, so a write hold costs a
// system call more than a plain lock's. Readers that come while a writer
// waits queue behind it, so writers are not starved. Asking for the write
// side on a thread that holds the read side throws std::system_error with
// code 35 (EDEADLK) instead of waiting for ever.
VESK_EXPORT TOLB::ReadWriteLock* GetGlobalConnectionLock();

// Connection: the link between one emitter and one listener, and the
// receiving side of a signature's packets (ConnectionX::invoke runs the
// listener's slot).
//
// The public constructor registers the connection in both tables and takes
// no lock: whoever uses it holds the global connection lock for writing.
// VESK::connect (connect.h) instead builds the connection, slot included,
// with no lock held and links it under the lock, so a slot whose copy
// throws is destroyed outside the lock. receiverThread and
// deliverOnSenderThread are set before the connection is linked (or before
// the lock is released) and never change afterwards.
//
// Cutting and destruction belong to EmitterBase and Listener; the
// reference count to ConnectedPacket and the send path.
class VESK_EXPORT Connection {
 public:
  Connection(Listener* listener, EmitterBase* emitter)
      TOLB_REQUIRES(GetGlobalConnectionLock());
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  virtual ~Connection();

  // The thread that must run the slot, and whether the slot may instead run
  // on whatever thread sends (send.cpp's dispatch table).
  const Thread& receiverThread() const noexcept { return receiverThread_; }
  void setReceiverThread(Thread thread) noexcept {
    receiverThread_ = std::move(thread);
  }
  bool deliverOnSenderThread() const noexcept { return deliverOnSenderThread_; }
  void setDeliverOnSenderThread(bool on) noexcept {
    deliverOnSenderThread_ = on;
  }

  // Read under the global lock (any mode).
  Listener* listener() const noexcept
      TOLB_REQUIRES_SHARED(GetGlobalConnectionLock()) {
    return listener_;
  }
  EmitterBase* emitter() const noexcept
      TOLB_REQUIRES_SHARED(GetGlobalConnectionLock()) {
    return emitter_;
  }
  bool isEmitterDisconnected() const noexcept
      TOLB_REQUIRES_SHARED(GetGlobalConnectionLock()) {
    return emitterDisconnected_;
  }
  // Readable without the lock: delivery checks it to drop packets of a
  // connection cut from the listener's side.
  bool isListenerDisconnected() const noexcept {
    return listenerDisconnected_.load(std::memory_order_acquire);
  }

 protected:
  // A connection in neither table yet: link() enters it, under the global
  // lock for writing. Destroying it before that touches no table.
  struct Unlinked {};
  Connection(Listener* listener, EmitterBase* emitter, Unlinked) noexcept;
  // Enters the connection in both tables; on failure it is in neither.
  void link() TOLB_REQUIRES(GetGlobalConnectionLock());

 private:
  friend class ConnectedPacket;
  friend class EmitterBase;
  friend class Listener;
  friend struct detail::ConnectionReferences;
  friend struct detail::ConnectionReclamation;

  // One more packet refers to the connection (atomic, no lock).
  void incRef() noexcept { ++referenceCount_; }
  // One packet fewer; the thread whose release is the last takes the
  // connection out of the tables under the global lock for writing and
  // deletes it after releasing the lock. Takes the lock only then, so it
  // must not run on a thread that holds the global lock.
  void decRef() TOLB_EXCLUDES(GetGlobalConnectionLock());
  // Removes the connection from whichever tables still hold it and hands it
  // over for deletion once the global lock has been released, on this
  // thread. While an emission delivering on its sending thread holds it, it
  // stays in the listener's table instead (as with a queued packet) and is
  // kept until that emission has ended.
  void destroy() TOLB_REQUIRES(GetGlobalConnectionLock());
  // The rest of destroy() once no emission holds the connection.
  void unlinkForDeletion() TOLB_REQUIRES(GetGlobalConnectionLock());
  // Emitter-side cut (the caller erases the emitter's table entry) and
  // listener-side cut (the caller erases the listener's table entry).
  void disconnectEmitter() TOLB_REQUIRES(GetGlobalConnectionLock());
  void disconnectListener() TOLB_REQUIRES(GetGlobalConnectionLock());
  // Drops the reference that the emitter's table holds; destroys the
  // connection when it was the last.
  void leaveEmitterTable() TOLB_REQUIRES(GetGlobalConnectionLock());

  Listener* listener_ TOLB_GUARDED_BY(GetGlobalConnectionLock());
  EmitterBase* emitter_ TOLB_GUARDED_BY(GetGlobalConnectionLock());
  Thread receiverThread_;  // set before first use, then constant
  // One per ConnectedPacket, plus one while in the emitter's table.
  TOLB::AtomicCounter referenceCount_{1};
  bool emitterDisconnected_ TOLB_GUARDED_BY(GetGlobalConnectionLock()) = false;
  // Written under the global lock for writing; read without it by
  // delivery, hence atomic rather than guarded.
  std::atomic<bool> listenerDisconnected_{false};
  bool deliverOnSenderThread_ = false;  // set before first use
  // Destroyed while an emission held it; on the kept list until none does.
  bool kept_ TOLB_GUARDED_BY(GetGlobalConnectionLock()) = false;
  // The next on the kept list (guarded by the global lock) or on the
  // destroying thread's list of connections to delete (that thread's own).
  Connection* nextReclaimed_ = nullptr;
};

// ConnectionX: the connection type of the signature R(Args...). invoke runs
// the listener's slot; client connection types (see connect.h) supply it.
// Each call gets its own copy of the emitted arguments.
template <class R, class... Args>
class ConnectionX : public Connection {
 public:
  using Connection::Connection;
  virtual R invoke(Args... args) = 0;
};

// Listener: the base of every object that receives signals.
//
// Neither copyable nor movable: its connections run slots bound to this
// object's address (a member function of the derived class, a lambda that
// captured it), so they cannot follow the object to a new place, and a copy
// or a moved-to object would silently hear nothing. Keep listeners in place
// (a std::unique_ptr, a node-based container) when they must be held by a
// container.
//
// Cut a listener on the thread that runs its slots (disconnect() there)
// before the derived object goes away, and before that thread stops
// processing (EventLoopThread::stop): a cut made on that thread guarantees
// that no slot runs afterwards. Cutting does not wait for slots already
// running on other threads. A listener connected with delivery on the
// sender's thread (connect.h) has no such thread: its slots run on whatever
// thread sends, so while another thread may send, no thread can cut it
// without a slot possibly still running; stop the senders first.
class VESK_EXPORT Listener {
 public:
  Listener() noexcept = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // Cuts every connection that is left, as DropPending, on whatever thread
  // it runs; queued packets for this listener are then dropped.
  virtual ~Listener() = 0;

  // Table maintenance for Connection.
  void addConnection(Connection* connection)
      TOLB_REQUIRES(GetGlobalConnectionLock());
  void removeConnection(Connection* connection) noexcept
      TOLB_REQUIRES(GetGlobalConnectionLock());

  // Listener-side cut of every connection (DropPending). Does nothing on a
  // thread that the library does not know (getCurrentThreadIfRegistered()
  // is empty).
  void disconnect() TOLB_EXCLUDES(GetGlobalConnectionLock());
  // Cut the connections from `emitter`: DropPending here, DeliverPending
  // handed to the emitter. Does nothing on an unregistered thread. Throws
  // std::invalid_argument for any other mode.
  void disconnectFrom(EmitterBase& emitter, PacketDropMode mode)
      TOLB_EXCLUDES(GetGlobalConnectionLock());

  // Size of the table, read under the global lock for reading.
  int numberOfConnections() const TOLB_EXCLUDES(GetGlobalConnectionLock());

 private:
  void cutAll() TOLB_REQUIRES(GetGlobalConnectionLock());
  // Under a read hold, far cheaper than the write hold of a cut: with
  // nothing to cut, no fence is forced on the other threads.
  bool hasConnections() const TOLB_EXCLUDES(GetGlobalConnectionLock());

  // Owned; made on the first connection.
  ConnectionTable* connections_ TOLB_GUARDED_BY(GetGlobalConnectionLock())
      TOLB_PT_GUARDED_BY(GetGlobalConnectionLock()) = nullptr;
};

// EmitterBase: the connection table and defaults of one emitter; sending
// (sendPacket) is described in emitter.h.
//
// Not copyable, but movable. A copy would start with no connections while
// the original's destructor cuts its own, so a growing std::vector of
// emitters would lose every connection without a word. A move takes the
// connections (and defaults) over, and the listeners then hear the new
// object: a connection names its emitter only to find its table, and
// slots never refer to the emitter. The moved-from emitter has no
// connections; move assignment first cuts the target's own connections
// with its default drop mode. Moving is not safe against sends or
// connects on the same emitter running at that moment.
class VESK_EXPORT EmitterBase {
 public:
  EmitterBase(SendMode defaultMode, PacketDropMode defaultDropMode) noexcept
      : defaultMode_(defaultMode), defaultDropMode_(defaultDropMode) {}
  EmitterBase(const EmitterBase&) = delete;
  EmitterBase& operator=(const EmitterBase&) = delete;
  // Take the global lock for writing.
  EmitterBase(EmitterBase&& other);
  EmitterBase& operator=(EmitterBase&& other);
  // Cuts every connection with the default drop mode: with DeliverPending,
  // queued packets still run after the emitter has gone.
  ~EmitterBase();

  void setDefaultMode(SendMode mode) noexcept {
    defaultMode_.store(mode, std::memory_order_relaxed);
  }
  SendMode defaultMode() const noexcept {
    return defaultMode_.load(std::memory_order_relaxed);
  }
  void setDefaultPacketDropMode(PacketDropMode mode) noexcept {
    defaultDropMode_.store(mode, std::memory_order_relaxed);
  }
  PacketDropMode defaultPacketDropMode() const noexcept {
    return defaultDropMode_.load(std::memory_order_relaxed);
  }

  // Size of the table, read under the global lock for reading.
  int numberOfConnections() const TOLB_EXCLUDES(GetGlobalConnectionLock());

  // Table maintenance for Connection.
  void addConnection(Connection* connection)
      TOLB_REQUIRES(GetGlobalConnectionLock());
  void removeConnection(Connection* connection) noexcept
      TOLB_REQUIRES(GetGlobalConnectionLock());

  // Cut the connections to `listener`: DeliverPending here (any thread),
  // DropPending handed to the listener (which does nothing on an
  // unregistered thread). Throws std::invalid_argument for any other mode.
  void disconnectFrom(Listener* listener, PacketDropMode mode)
      TOLB_EXCLUDES(GetGlobalConnectionLock());
  // Cut every connection: DeliverPending from the emitter's side,
  // DropPending from the listeners' side. Works on any thread.
  void disconnectFromAll(PacketDropMode mode)
      TOLB_EXCLUDES(GetGlobalConnectionLock());

  // Sends `packet` to every current connection (see emitter.h). The third
  // parameter has no effect. In a blocking mode it waits for this send's
  // own deliveries, also when packets of the same payload are still queued
  // from earlier sends or are being sent by other threads: the payload's
  // own synchronous state is neither used nor changed.
  void sendPacket(Packet& packet, SendMode mode, bool unused = false) const
      TOLB_EXCLUDES(GetGlobalConnectionLock());

  // Process-wide counts, per effective send mode 0..5, of packets whose slot
  // ran on the sending thread and of packets posted to a queue; 0 for any
  // other value.
  static unsigned getUsageStatsDelivered(SendMode mode) noexcept;
  static unsigned getUsageStatsPosted(SendMode mode) noexcept;

 private:
  friend struct detail::EmitterAccess;

  // The two halves of Emitter::send (emitter.h), for it alone.
  //
  // Builds a payload with `make(arguments, storage)` in `storage` and
  // delivers it at once to every connection, as sendPacket would, when
  // every connection's slot runs on the sending thread in `mode`; returns
  // true then (also when there is no connection: nothing is built). Returns
  // false, having done nothing, when some packet would have to be posted.
  bool sendOnSendingThread(SendMode mode, detail::MakePayload make,
                           void* arguments, void* storage) const
      TOLB_EXCLUDES(GetGlobalConnectionLock());
  // sendPacket for a packet that belongs to the emission: its reference may
  // move to a queued packet instead of being shared.
  void sendOwnedPacket(Packet&& packet, SendMode mode) const
      TOLB_EXCLUDES(GetGlobalConnectionLock());

  // Whose reference the packet given to dispatch holds: the caller's
  // (shared with the queued packets) or the emission's own (it may move to a
  // queued packet).
  enum class PacketReference { Callers, Emissions };
  void dispatch(Packet& packet, SendMode mode, PacketReference reference) const
      TOLB_EXCLUDES(GetGlobalConnectionLock());
  void cutAll(PacketDropMode mode) TOLB_REQUIRES(GetGlobalConnectionLock());
  // As Listener::hasConnections.
  bool hasConnections() const TOLB_EXCLUDES(GetGlobalConnectionLock());
  void takeConnectionsOf(EmitterBase& other) noexcept
      TOLB_REQUIRES(GetGlobalConnectionLock());

  std::atomic<SendMode> defaultMode_;
  std::atomic<PacketDropMode> defaultDropMode_;
  // Owned; made on the first connection.
  ConnectionTable* connections_ TOLB_GUARDED_BY(GetGlobalConnectionLock())
      TOLB_PT_GUARDED_BY(GetGlobalConnectionLock()) = nullptr;
};

}  // namespace VESK
