#include "vesk/connection.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "connection_table.h"
#include "read_write_lock_internals.h"
#include "reader_marks.h"

namespace VESK {
namespace {

TOLB::ReadWriteLock& globalLock()
    TOLB_RETURN_CAPABILITY(*GetGlobalConnectionLock()) {
  return *GetGlobalConnectionLock();
}

// Out-of-range drop modes would bounce between the emitter's and the
// listener's disconnectFrom for ever; refuse them up front.
void checkDropMode(PacketDropMode mode, const char* operation) {
  if (mode != DropPending && mode != DeliverPending) {
    throw std::invalid_argument(std::string(operation) +
                                ": unknown PacketDropMode " +
                                std::to_string(static_cast<int>(mode)));
  }
}

bool callingThreadIsKnown() {
  return !Thread::getCurrentThreadIfRegistered().isEmpty();
}

// The entries of `table`, copied so that cuts may change the table (and
// destroy connections) while they are walked.
std::vector<Connection*> snapshot(const ConnectionTable* table)
    TOLB_REQUIRES_SHARED(GetGlobalConnectionLock()) {
  return table ? table->entries : std::vector<Connection*>();
}

}  // namespace

namespace detail {

// Connections destroyed while an emission held them, linked through
// nextReclaimed_. Guarded by the global lock's write side.
Connection* keptConnections TOLB_GUARDED_BY(GetGlobalConnectionLock()) =
    nullptr;

// Connections this thread destroyed under its current write hold, deleted
// once it has been released. Trivially destructible: threads may cut during
// their own end.
constinit thread_local Connection* destroyedHere = nullptr;

struct ConnectionReclamation {
  static void keep(Connection& connection)
      TOLB_REQUIRES(GetGlobalConnectionLock()) {
    if (connection.kept_) return;
    connection.kept_ = true;
    connection.nextReclaimed_ = keptConnections;
    keptConnections = &connection;
  }

  static void deleteAfterWriteHold(Connection& connection) noexcept {
    connection.nextReclaimed_ = destroyedHere;
    destroyedHere = &connection;
  }

  static void reclaimKept() TOLB_REQUIRES(GetGlobalConnectionLock()) {
    Connection** link = &keptConnections;
    while (Connection* connection = *link) {
      if (heldByAnEmission(connection)) {
        link = &connection->nextReclaimed_;
        continue;
      }
      *link = connection->nextReclaimed_;
      connection->kept_ = false;
      connection->unlinkForDeletion();
    }
  }

  static void deleteDestroyed() noexcept {
    // Deletion runs client code that may cut again (onto a fresh list).
    while (Connection* connection = std::exchange(destroyedHere, nullptr)) {
      while (connection) {
        delete std::exchange(connection, connection->nextReclaimed_);
      }
    }
  }
};

void reclaimKept() {
  if (keptConnections) ConnectionReclamation::reclaimKept();
}

void deleteDestroyed() noexcept { ConnectionReclamation::deleteDestroyed(); }

}  // namespace detail

// The global lock held for writing by a cut. Connections that the cut
// destroys leave their tables at once but are deleted only after the lock
// has been released (see Connection::destroy).
class TOLB_SCOPED_CAPABILITY CutScope {
 public:
  CutScope() TOLB_ACQUIRE(GetGlobalConnectionLock()) {
    globalLock().writeLock();
  }
  ~CutScope() TOLB_RELEASE() { globalLock().unlockWrite(); }
  CutScope(const CutScope&) = delete;
  CutScope& operator=(const CutScope&) = delete;
};

TOLB::ReadWriteLock* GetGlobalConnectionLock() {
  // Never destroyed: connections may be released by threads that outlive
  // static destruction.
  static TOLB::ReadWriteLock* const lock =
      TOLB::detail::ReadWriteLockAccess::makeWithReaderMarks();
  return lock;
}

// ---------------------------------------------------------------- Connection

Connection::Connection(Listener* listener, EmitterBase* emitter)
    : listener_(listener), emitter_(emitter) {
  emitter_->addConnection(this);
  try {
    listener_->addConnection(this);
  } catch (...) {
    emitter_->removeConnection(this);
    throw;
  }
}

Connection::Connection(Listener* listener, EmitterBase* emitter,
                       Unlinked) noexcept
    : listener_(listener),
      emitter_(emitter),
      emitterDisconnected_(true),
      listenerDisconnected_(true) {}

void Connection::link() {
  emitter_->addConnection(this);
  try {
    listener_->addConnection(this);
  } catch (...) {
    emitter_->removeConnection(this);
    throw;
  }
  emitterDisconnected_ = false;
  listenerDisconnected_.store(false, std::memory_order_release);
}

Connection::~Connection() {
  // Only reached linked when a derived constructor threw while its caller
  // held the global lock: leave no dangling table entry behind.
  if (!emitterDisconnected_ && emitter_) emitter_->removeConnection(this);
  if (!listenerDisconnected_.load() && listener_) {
    listener_->removeConnection(this);
  }
}

void Connection::decRef() {
  // Counts that stay above 0 need no lock. The count reaches 0 only after
  // the connection has left the emitter's table, so no new packet can
  // refer to it and this thread alone destroys it.
  if (--referenceCount_ != 0) return;
  CutScope cut;
  destroy();
}

void Connection::destroy() {
  if (!emitterDisconnected_) {
    emitter_->removeConnection(this);
    emitterDisconnected_ = true;
  }
  if (detail::heldByAnEmission(this)) {
    // Its packet of that emission still runs the slot, unless the listener
    // side is cut meanwhile (which needs it in the listener's table).
    detail::ConnectionReclamation::keep(*this);
    return;
  }
  unlinkForDeletion();
}

void Connection::unlinkForDeletion() {
  if (!listenerDisconnected_.load()) {
    listener_->removeConnection(this);
    listenerDisconnected_.store(true, std::memory_order_release);
  }
  // Deleting it destroys its slot and everything the slot captured, and
  // that is client code, which may use libvesk again: it happens once the
  // global lock has been released.
  detail::ConnectionReclamation::deleteAfterWriteHold(*this);
}

void Connection::leaveEmitterTable() {
  emitterDisconnected_ = true;
  emitter_ = nullptr;
  if (--referenceCount_ == 0) destroy();
}

void Connection::disconnectEmitter() {
  if (emitterDisconnected_) return;
  leaveEmitterTable();  // may destroy the connection
}

void Connection::disconnectListener() {
  if (listenerDisconnected_.load()) return;
  listenerDisconnected_.store(true, std::memory_order_release);
  listener_ = nullptr;
  if (!emitterDisconnected_) {
    emitter_->removeConnection(this);
    leaveEmitterTable();  // may destroy the connection
  }
  // Already cut from the emitter's side: the last packet's release
  // destroys it (it may be waiting for the lock right now).
}

// ------------------------------------------------------------------ Listener

Listener::~Listener() {
  // Connections that still name this listener would call into a destroyed
  // object: cut them here, whatever thread this is.
  if (hasConnections()) {
    CutScope cut;
    cutAll();
  }
  delete connections_;
}

void Listener::addConnection(Connection* connection) {
  if (!connections_) connections_ = new ConnectionTable;
  connections_->insert(connection);
}

void Listener::removeConnection(Connection* connection) noexcept {
  if (connections_) connections_->erase(connection);
}

void Listener::cutAll() {
  for (Connection* connection : snapshot(connections_)) {
    connection->disconnectListener();  // may destroy it
  }
  if (connections_) connections_->entries.clear();
}

void Listener::disconnect() {
  if (!callingThreadIsKnown() || !hasConnections()) return;
  CutScope cut;
  cutAll();
}

void Listener::disconnectFrom(EmitterBase& emitter, PacketDropMode mode) {
  checkDropMode(mode, "Listener::disconnectFrom");
  if (!callingThreadIsKnown()) return;
  if (mode != DropPending) {
    emitter.disconnectFrom(this, mode);
    return;
  }
  CutScope cut;
  for (Connection* connection : snapshot(connections_)) {
    if (connection->emitter() != &emitter) continue;
    connection->disconnectListener();  // may destroy it
    connections_->erase(connection);
  }
}

bool Listener::hasConnections() const {
  TOLB::ReadLocker lock(globalLock());
  return tableSize(connections_) != 0;
}

int Listener::numberOfConnections() const {
  TOLB::ReadLocker lock(globalLock());
  return tableSize(connections_);
}

// --------------------------------------------------------------- EmitterBase

EmitterBase::EmitterBase(EmitterBase&& other)
    : defaultMode_(other.defaultMode()),
      defaultDropMode_(other.defaultPacketDropMode()) {
  TOLB::WriteLocker lock(globalLock());
  takeConnectionsOf(other);
}

EmitterBase& EmitterBase::operator=(EmitterBase&& other) {
  if (&other == this) return *this;
  CutScope cut;
  cutAll(defaultPacketDropMode());
  delete std::exchange(connections_, nullptr);
  takeConnectionsOf(other);
  setDefaultMode(other.defaultMode());
  setDefaultPacketDropMode(other.defaultPacketDropMode());
  return *this;
}

void EmitterBase::takeConnectionsOf(EmitterBase& other) noexcept {
  connections_ = std::exchange(other.connections_, nullptr);
  if (!connections_) return;
  for (Connection* connection : connections_->entries) {
    connection->emitter_ = this;
  }
}

EmitterBase::~EmitterBase() {
  disconnectFromAll(defaultPacketDropMode());
  delete connections_;
}

bool EmitterBase::hasConnections() const {
  TOLB::ReadLocker lock(globalLock());
  return tableSize(connections_) != 0;
}

int EmitterBase::numberOfConnections() const {
  TOLB::ReadLocker lock(globalLock());
  return tableSize(connections_);
}

void EmitterBase::addConnection(Connection* connection) {
  if (!connections_) connections_ = new ConnectionTable;
  connections_->insert(connection);
}

void EmitterBase::removeConnection(Connection* connection) noexcept {
  if (connections_) connections_->erase(connection);
}

void EmitterBase::disconnectFrom(Listener* listener, PacketDropMode mode) {
  checkDropMode(mode, "EmitterBase::disconnectFrom");
  if (mode != DeliverPending) {
    listener->disconnectFrom(*this, mode);
    return;
  }
  CutScope cut;
  for (Connection* connection : snapshot(connections_)) {
    if (connection->listener() != listener) continue;
    connections_->erase(connection);
    connection->disconnectEmitter();  // may destroy it
  }
}

void EmitterBase::disconnectFromAll(PacketDropMode mode) {
  checkDropMode(mode, "EmitterBase::disconnectFromAll");
  if (!hasConnections()) return;
  CutScope cut;
  cutAll(mode);
}

void EmitterBase::cutAll(PacketDropMode mode) {
  if (!connections_) return;
  if (mode == DeliverPending) {
    for (Connection* connection : snapshot(connections_)) {
      connections_->erase(connection);
      connection->disconnectEmitter();  // may destroy it
    }
    return;
  }
  while (!connections_->entries.empty()) {
    Connection* connection = connections_->entries.front();
    connection->listener()->removeConnection(connection);
    connection->disconnectListener();  // erases it from this table
  }
}

}  // namespace VESK
