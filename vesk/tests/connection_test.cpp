// Emitters, listeners and connections: tables, cuts from both sides, and
// connection lifetime.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "signal_test_support.h"

namespace {

using vesk_test::LockProbe;
using vesk_test::parkedThread;
using vesk_test::RecordingListener;
using vesk_test::Tracked;
using vesk_test::waitUntil;

// Slot captures destroyed by a thread that held the global connection lock
// at that moment: always 0, since a capture may use libvesk itself.
std::atomic<int> capturesFreedUnderLock{0};

// Connects `listener` to `emitter` with a slot whose captured Tracked copy
// lives exactly as long as the connection, and whose LockProbe checks that
// it dies with no library lock held.
template <class EmitterT>
VESK::Connection* connectTracked(EmitterT& emitter, RecordingListener& listener,
                                 std::atomic<int>& liveConnections,
                                 VESK::Thread receiver) {
  return VESK::connect(
      emitter, listener,
      [&listener, guard = Tracked(liveConnections),
       probe = LockProbe(capturesFreedUnderLock)](int v) {
        listener.record(v);
      },
      std::move(receiver));
}

TEST(Connection, CutFromEmitterSideWithNothingInFlightDestroysAtOnce) {
  std::atomic<int> live{0};
  VESK::Emitter<void(int)> emitter;
  RecordingListener first, second;
  const VESK::Thread self = VESK::Thread::getCurrentThread();
  connectTracked(emitter, first, live, self);
  connectTracked(emitter, second, live, self);
  EXPECT_EQ(emitter.numberOfConnections(), 2);
  EXPECT_EQ(live, 2);

  emitter.disconnectFrom(&first, VESK::DeliverPending);
  EXPECT_EQ(emitter.numberOfConnections(), 1);
  EXPECT_EQ(first.numberOfConnections(), 0);
  EXPECT_EQ(second.numberOfConnections(), 1);
  EXPECT_EQ(live, 1);

  emitter.send(5);
  EXPECT_TRUE(first.values().empty());
  EXPECT_EQ(second.values(), std::vector<int>{5});
}

TEST(Connection, DisconnectFromAllDropPendingEmptiesBothSides) {
  std::atomic<int> live{0};
  VESK::Emitter<void(int)> emitter;
  RecordingListener a, b, c;
  const VESK::Thread self = VESK::Thread::getCurrentThread();
  for (RecordingListener* l : {&a, &b, &c}) {
    connectTracked(emitter, *l, live, self);
  }
  emitter.disconnectFromAll(VESK::DropPending);
  EXPECT_EQ(emitter.numberOfConnections(), 0);
  for (RecordingListener* l : {&a, &b, &c}) {
    EXPECT_EQ(l->numberOfConnections(), 0);
  }
  EXPECT_EQ(live, 0);
}

// Copying is refused (compile_refusals_test.cpp); a move takes the
// connections over, so a growing vector of emitters keeps every one.
TEST(Connection, MovedEmittersKeepTheirConnectionsAndDefaults) {
  std::atomic<int> live{0};
  const VESK::Thread self = VESK::Thread::getCurrentThread();
  constexpr int kEmitters = 20;
  std::vector<VESK::Emitter<void(int)>> emitters;
  std::vector<std::unique_ptr<RecordingListener>> listeners;
  for (int i = 0; i < kEmitters; ++i) {
    emitters.emplace_back();  // grows: the earlier emitters move
    emitters.back().setDefaultMode(VESK::Queued);
    listeners.push_back(std::make_unique<RecordingListener>());
    connectTracked(emitters.back(), *listeners.back(), live, self);
  }
  for (int i = 0; i < kEmitters; ++i) {
    EXPECT_EQ(emitters[i].numberOfConnections(), 1);
    EXPECT_EQ(emitters[i].defaultMode(), VESK::Queued);
    emitters[i].send(i, VESK::Auto);
    EXPECT_EQ(listeners[i]->values(), std::vector<int>{i});
  }

  // A moved-from emitter has nothing left to cut; the moved-to one is what
  // emitter-side cuts and listener-side cuts now find.
  VESK::Emitter<void(int)> taken(std::move(emitters[0]));
  EXPECT_EQ(emitters[0].numberOfConnections(), 0);
  emitters[0].send(99);
  taken.send(7, VESK::Auto);
  EXPECT_EQ(listeners[0]->values(), (std::vector<int>{0, 7}));
  listeners[0]->disconnectFrom(taken, VESK::DropPending);
  EXPECT_EQ(taken.numberOfConnections(), 0);

  // Move assignment cuts the target's own connections first.
  capturesFreedUnderLock = 0;
  emitters[2] = std::move(emitters[1]);
  EXPECT_EQ(listeners[2]->numberOfConnections(), 0);
  EXPECT_EQ(capturesFreedUnderLock, 0);
  emitters[2].send(8, VESK::Auto);
  EXPECT_EQ(listeners[1]->values(), (std::vector<int>{1, 8}));
  emitters.clear();
  EXPECT_EQ(live, 0);
}

TEST(Connection, UnknownDropModeIsRefused) {
  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
  VESK::connect(emitter, listener, [&](int v) { listener.record(v); });
  const auto bad = static_cast<VESK::PacketDropMode>(2);
  EXPECT_THROW(emitter.disconnectFrom(&listener, bad), std::invalid_argument);
  EXPECT_THROW(listener.disconnectFrom(emitter, bad), std::invalid_argument);
  EXPECT_THROW(emitter.disconnectFromAll(bad), std::invalid_argument);
  EXPECT_EQ(emitter.numberOfConnections(), 1);
}

TEST(Connection, ConnectNeedsAReceivingThreadOrSenderDelivery) {
  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
  EXPECT_THROW(VESK::connect(
                   emitter, listener, [](int) {}, VESK::Thread()),
               std::invalid_argument);
  EXPECT_EQ(emitter.numberOfConnections(), 0);
  VESK::connect(
      emitter, listener, [&](int v) { listener.record(v); }, VESK::Thread(),
      true);
  emitter.send(1);
  EXPECT_EQ(listener.values(), std::vector<int>{1});
}

class MemberSlotListener : public VESK::Listener {
 public:
  void onValue(int value) { sum += value; }
  int sum = 0;
};

TEST(Connection, MemberFunctionSlot) {
  VESK::Emitter<void(int)> emitter;
  MemberSlotListener listener;
  VESK::connect(emitter, listener, &MemberSlotListener::onValue);
  emitter.send(3);
  emitter.send(4);
  EXPECT_EQ(listener.sum, 7);
}

// ------------------------------------------------- cuts with a packet queued

enum class Cut {
  EmitterDeliverPending,   // emitter.disconnectFrom(&l, DeliverPending)
  ListenerDeliverPending,  // l.disconnectFrom(e, DeliverPending)
  EmitterDropPending,      // emitter.disconnectFrom(&l, DropPending)
  ListenerDropPending,     // l.disconnectFrom(e, DropPending)
  ListenerDisconnect,      // l.disconnect()
  AllDeliverPending,       // emitter.disconnectFromAll(DeliverPending)
  AllDropPending,          // emitter.disconnectFromAll(DropPending)
  ListenerDestroyed,       // the listener's destructor
  EmitterDestroyed,        // the emitter's destructor, its default drop mode
};

struct CutCase {
  const char* name;
  Cut cut;
  VESK::PacketDropMode emitterDropMode;
  bool queuedPacketRuns;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

const CutCase kCutCases[] = {
    {"EmitterDeliverPending", Cut::EmitterDeliverPending, VESK::DeliverPending,
     true},
    {"ListenerDeliverPending", Cut::ListenerDeliverPending,
     VESK::DeliverPending, true},
    {"EmitterDropPending", Cut::EmitterDropPending, VESK::DeliverPending,
     false},
    {"ListenerDropPending", Cut::ListenerDropPending, VESK::DeliverPending,
     false},
    {"ListenerDisconnect", Cut::ListenerDisconnect, VESK::DeliverPending,
     false},
    {"AllDeliverPending", Cut::AllDeliverPending, VESK::DeliverPending, true},
    {"AllDropPending", Cut::AllDropPending, VESK::DeliverPending, false},
    {"ListenerDestroyed", Cut::ListenerDestroyed, VESK::DeliverPending, false},
    {"EmitterDestroyedDeliverPending", Cut::EmitterDestroyed,
     VESK::DeliverPending, true},
    {"EmitterDestroyedDropPending", Cut::EmitterDestroyed, VESK::DropPending,
     false},
};

// One emitter and one listener whose slot runs on a parked thread, so that
// posted packets stay queued until the test processes them.
class CutWithPacketQueued : public ::testing::TestWithParam<CutCase> {
 protected:
  CutWithPacketQueued()
      : receiver(parkedThread()),
        emitter(std::make_unique<VESK::Emitter<void(int)>>()),
        listener(std::make_unique<RecordingListener>()) {
    VESK::Thread::getCurrentThread();  // listener-side cuts need a record
    capturesFreedUnderLock = 0;
    emitter->setDefaultPacketDropMode(GetParam().emitterDropMode);
    connectTracked(*emitter, *listener, liveConnections, receiver);
  }

  void cut() {
    switch (GetParam().cut) {
      case Cut::EmitterDeliverPending:
        emitter->disconnectFrom(listener.get(), VESK::DeliverPending);
        break;
      case Cut::ListenerDeliverPending:
        listener->disconnectFrom(*emitter, VESK::DeliverPending);
        break;
      case Cut::EmitterDropPending:
        emitter->disconnectFrom(listener.get(), VESK::DropPending);
        break;
      case Cut::ListenerDropPending:
        listener->disconnectFrom(*emitter, VESK::DropPending);
        break;
      case Cut::ListenerDisconnect:
        listener->disconnect();
        break;
      case Cut::AllDeliverPending:
        emitter->disconnectFromAll(VESK::DeliverPending);
        break;
      case Cut::AllDropPending:
        emitter->disconnectFromAll(VESK::DropPending);
        break;
      case Cut::ListenerDestroyed:
        slotCalls = listener->calls();
        listener.reset();
        break;
      case Cut::EmitterDestroyed:
        emitter.reset();
        break;
    }
  }

  int callsSoFar() const { return listener ? listener->calls() : slotCalls; }

  // The connection has gone from both tables (of the objects still alive).
  void expectUnlinked() const {
    if (emitter) {
      EXPECT_EQ(emitter->numberOfConnections(), 0);
    }
    if (listener) {
      EXPECT_EQ(listener->numberOfConnections(), 0);
    }
  }

  VESK::Thread receiver;
  std::atomic<int> liveConnections{0};
  std::unique_ptr<VESK::Emitter<void(int)>> emitter;
  std::unique_ptr<RecordingListener> listener;
  int slotCalls = 0;  // kept when the listener is destroyed
};

TEST_P(CutWithPacketQueued, QueuedPacketRunsOrDropsThenConnectionIsFreed) {
  emitter->send(1, VESK::Queued);
  ASSERT_EQ(receiver.getQueueSize(), 1);
  cut();
  EXPECT_EQ(liveConnections, 1);  // the queued packet keeps it alive
  if (emitter) {
    EXPECT_EQ(emitter->numberOfConnections(), 0);
    emitter->send(2, VESK::Queued);  // no new packet for a cut connection
    EXPECT_EQ(receiver.getQueueSize(), 1);
  }
  if (listener && GetParam().queuedPacketRuns) {
    // Emitter-cut: still in the listener's table until the packet is done.
    EXPECT_EQ(listener->numberOfConnections(), 1);
  }

  receiver.process();  // the last release destroys the connection
  if (listener) {
    EXPECT_EQ(listener->values(), GetParam().queuedPacketRuns
                                      ? std::vector<int>{1}
                                      : std::vector<int>{});
  }
  expectUnlinked();
  EXPECT_EQ(liveConnections, 0);
  EXPECT_EQ(capturesFreedUnderLock, 0);
}

// With nothing in flight the cut itself destroys the connection: its slot's
// captures die after the global lock has been released.
class CutWithNothingInFlight : public CutWithPacketQueued {};

TEST_P(CutWithNothingInFlight, SlotCapturesDieWithoutTheLock) {
  cut();
  expectUnlinked();
  EXPECT_EQ(liveConnections, 0);
  EXPECT_EQ(capturesFreedUnderLock, 0);
}

// The same cuts while a sender waits in a blocking send (an emitter cannot
// be destroyed while it sends, so those cases are left out).
class BlockingCutWithPacketQueued : public CutWithPacketQueued {};

TEST_P(BlockingCutWithPacketQueued, BlockingSenderIsReleased) {
  std::promise<void> sent;
  std::future<void> done = sent.get_future();
  std::thread sender([&] {
    emitter->send(1, VESK::Blocking);
    sent.set_value();
  });
  ASSERT_TRUE(waitUntil([&] { return receiver.getQueueSize() == 1; }));
  cut();
  receiver.process();
  const bool released =
      done.wait_for(vesk_test::kDeadline) == std::future_status::ready;
  EXPECT_TRUE(released);
  if (!released) receiver.process();  // keep the join below from hanging
  sender.join();
  EXPECT_EQ(callsSoFar(), GetParam().queuedPacketRuns ? 1 : 0);
  expectUnlinked();
  EXPECT_EQ(liveConnections, 0);
  EXPECT_EQ(capturesFreedUnderLock, 0);
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutWithPacketQueued,
                         ::testing::ValuesIn(kCutCases), [](const auto& info) {
                           return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Cuts, CutWithNothingInFlight,
                         ::testing::ValuesIn(kCutCases), [](const auto& info) {
                           return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Cuts, BlockingCutWithPacketQueued,
                         ::testing::ValuesIn(std::begin(kCutCases),
                                             std::end(kCutCases) - 2),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// ------------------------------------------- listener side, unknown threads

struct UnregisteredCase {
  const char* name;
  std::function<void(VESK::Emitter<void(int)>&, RecordingListener&)> operation;
  bool cuts;  // whether the operation works on a thread the library does not
              // know
};

void PrintTo(const UnregisteredCase& c, std::ostream* os) { *os << c.name; }

const UnregisteredCase kUnregisteredCases[] = {
    {"ListenerDisconnect", [](auto&, auto& l) { l.disconnect(); }, false},
    {"ListenerDisconnectFromDropPending",
     [](auto& e, auto& l) { l.disconnectFrom(e, VESK::DropPending); }, false},
    {"ListenerDisconnectFromDeliverPending",
     [](auto& e, auto& l) { l.disconnectFrom(e, VESK::DeliverPending); },
     false},
    {"EmitterDisconnectFromDropPending",
     [](auto& e, auto& l) { e.disconnectFrom(&l, VESK::DropPending); }, false},
    {"EmitterDisconnectFromDeliverPending",
     [](auto& e, auto& l) { e.disconnectFrom(&l, VESK::DeliverPending); },
     true},
    {"EmitterDisconnectFromAllDropPending",
     [](auto& e, auto&) { e.disconnectFromAll(VESK::DropPending); }, true},
};

class OnUnregisteredThread : public ::testing::TestWithParam<UnregisteredCase> {
};

TEST_P(OnUnregisteredThread, ListenerSideDoesNothingEmitterSideWorks) {
  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
  VESK::connect(emitter, listener, [&](int v) { listener.record(v); });
  bool wasUnknown = false;
  std::thread([&] {
    wasUnknown = VESK::Thread::getCurrentThreadIfRegistered().isEmpty();
    GetParam().operation(emitter, listener);
  }).join();
  ASSERT_TRUE(wasUnknown);
  const int expected = GetParam().cuts ? 0 : 1;
  EXPECT_EQ(emitter.numberOfConnections(), expected);
  EXPECT_EQ(listener.numberOfConnections(), expected);
}

INSTANTIATE_TEST_SUITE_P(Operations, OnUnregisteredThread,
                         ::testing::ValuesIn(kUnregisteredCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

TEST(Connection, ListenerDestroyedOnUnknownThreadStillCutsItself) {
  std::atomic<int> live{0};
  const VESK::Thread receiver = parkedThread();
  VESK::Emitter<void(int)> emitter;
  auto listener = std::make_unique<RecordingListener>();
  connectTracked(emitter, *listener, live, receiver);
  emitter.send(1, VESK::Queued);
  std::thread([&] { listener.reset(); }).join();
  EXPECT_EQ(emitter.numberOfConnections(), 0);
  emitter.send(2);     // nothing refers to the listener now
  receiver.process();  // the queued packet is dropped
  EXPECT_EQ(receiver.getQueueSize(), 0);
  EXPECT_EQ(live, 0);
}

// The last packet of a cut connection is released on one thread while
// another thread cuts the same connection further: exactly one of them
// destroys it, and no packet's slot runs after the listener-side cut.
TEST(Connection, LastReleaseRacesWithCuts) {
  constexpr int kRounds = 300, kPackets = 4;
  const VESK::Thread receiver = parkedThread();
  VESK::Thread::getCurrentThread();
  std::atomic<int> live{0};
  for (int round = 0; round < kRounds; ++round) {
    VESK::Emitter<void(int)> emitter;
    RecordingListener listener;
    connectTracked(emitter, listener, live, receiver);
    for (int i = 0; i < kPackets; ++i) emitter.send(i, VESK::Queued);
    std::thread releaser([&] { receiver.process(); });
    if (round % 2 == 0) {
      emitter.disconnectFrom(&listener, VESK::DeliverPending);
    }
    listener.disconnect();
    const int callsAtCut = listener.calls();
    releaser.join();
    EXPECT_LE(listener.calls(), callsAtCut + 1);  // one may have been running
    ASSERT_EQ(live, 0) << "round " << round;
  }
}

// A slot whose copy throws half-way: connect fails, and the half-made copy
// (here its LockProbe) is destroyed with no library lock held.
struct ThrowsWhenCopied {
  ThrowsWhenCopied() = default;
  ThrowsWhenCopied(const ThrowsWhenCopied&) {
    throw std::runtime_error("no copy");
  }
};

TEST(Connection, FailedConnectDestroysTheSlotWithoutTheLock) {
  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
  capturesFreedUnderLock = 0;
  {
    auto slot = [probe = LockProbe(capturesFreedUnderLock),
                 bomb = ThrowsWhenCopied()](int) {};
    EXPECT_THROW(VESK::connect(emitter, listener, slot), std::runtime_error);
  }
  EXPECT_EQ(capturesFreedUnderLock, 0);
  EXPECT_EQ(emitter.numberOfConnections(), 0);
  EXPECT_EQ(listener.numberOfConnections(), 0);
}

// What slots capture in practice: objects that are themselves emitters,
// listeners or loops, whose destructors cut and join. Releasing the last
// reference to them through a cut or a packet's release works.
struct Worker {
  Worker() : loop("capture-owned-loop") {
    VESK::connect(
        tick, sink, [this](int v) { sink.record(v); }, loop.thread());
  }
  ~Worker() {
    // Cut on the loop's own thread before the loop stops.
    VESK::Emitter<void()> cutThere;
    VESK::connect(
        cutThere, sink, [this] { sink.disconnect(); }, loop.thread());
    cutThere.send(VESK::Blocking);
  }
  VESK::EventLoopThread loop;
  VESK::Emitter<void(int)> tick;
  RecordingListener sink;
};

TEST(Connection, CapturesThatUseTheLibraryDieCleanly) {
  const VESK::Thread receiver = parkedThread();
  VESK::Thread::getCurrentThread();
  for (const bool packetQueued : {false, true}) {
    VESK::Emitter<void(int)> emitter;
    RecordingListener listener;
    auto worker = std::make_shared<Worker>();
    VESK::connect(
        emitter, listener,
        [worker](int v) { worker->tick.send(v, VESK::Blocking); }, receiver);
    worker->tick.send(1, VESK::Blocking);
    EXPECT_EQ(worker->sink.values(), std::vector<int>{1});
    std::weak_ptr<Worker> watch = worker;
    worker.reset();
    if (packetQueued) emitter.send(2, VESK::Queued);
    listener.disconnect();  // destroys the connection, or leaves it to the
    receiver.process();     // release of the dropped packet
    EXPECT_TRUE(watch.expired()) << "packetQueued " << packetQueued;
  }
}

// Emitters move (taking their connections) but do not copy; listeners do
// neither, their slots being bound to their address.
static_assert(!std::is_copy_constructible_v<VESK::Emitter<void(int)>>);
static_assert(!std::is_copy_assignable_v<VESK::Emitter<void(int)>>);
static_assert(std::is_move_constructible_v<VESK::Emitter<void(int)>>);
static_assert(std::is_move_assignable_v<VESK::Emitter<void(int)>>);
static_assert(!std::is_copy_constructible_v<VESK::EmitterBase>);
static_assert(std::is_move_constructible_v<VESK::EmitterBase>);

struct SomeListener : VESK::Listener {};
static_assert(!std::is_copy_constructible_v<SomeListener>);
static_assert(!std::is_copy_assignable_v<SomeListener>);
static_assert(!std::is_move_constructible_v<SomeListener>);
static_assert(!std::is_move_assignable_v<SomeListener>);

// The reference count is the library's own.
template <class C>
concept CountsReferences = requires(C& connection) {
  connection.incRef();
  connection.decRef();
};
static_assert(!CountsReferences<VESK::Connection>);

}  // namespace
