// Payloads, packets and the instrumentation scopes.
#include <gtest/gtest.h>
#include <perfinstrument/perfinstrument.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "signal_test_support.h"

namespace {

using vesk_test::RecordingListener;

// A payload that counts its deliveries and deletions, and can throw.
class CountingPayload : public VESK::Payload {
 public:
  // The counter pointer may be null: only payloads given one report their deletion.
  explicit CountingPayload(int* deletions = nullptr) : deletions_(deletions) {}
  ~CountingPayload() override {
    if (deletions_) ++*deletions_;
  }
  void performDeliver(VESK::Connection*) override {
    // The count goes up before any throw, so a throwing delivery still shows as performed.
    ++performed;
    if (throwing) throw std::runtime_error("slot failed");
  }
  int performed = 0;
  bool throwing = false;

 private:
  int* deletions_;
};

class PayloadTest : public ::testing::Test {
 protected:
  PayloadTest() {
    // Connected without a thread, so sends from the fixture deliver at once on this thread.
    connection =
        VESK::connect(emitter, listener, [this](int v) { listener.record(v); });
  }
  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
  VESK::Connection* connection = nullptr;
};

TEST_F(PayloadTest, SynchronousPayloadOpensAfterLastDelivery) {
  CountingPayload payload;
  // The gate opens only after the third delivery; wait(ms) returns true on a time-out and false
  // once the gate is open.
  payload.setSynchronous(3);
  payload.deliver(connection);
  payload.deliver(connection);
  EXPECT_TRUE(payload.wait(10));  // one delivery still missing
  payload.deliver(connection);
  payload.wait();  // open: returns at once
  EXPECT_FALSE(payload.wait(10));
  EXPECT_EQ(payload.performed, 3);
}

TEST_F(PayloadTest, WaitForEverWaitsForTheLastDelivery) {
  CountingPayload payload;
  payload.setSynchronous(1);
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    // The largest timeout: the waiter must still be asleep 200 ms later, and it must return false
    // (not timed out) only after the delivery.
    result = payload.wait(std::numeric_limits<unsigned long>::max()) ? 1 : 0;
  });
  // Still waiting well after a wrapped-round deadline would have passed.
  EXPECT_FALSE(vesk_test::waitUntil([&] { return result != -1; },
                                    std::chrono::milliseconds(200)));
  payload.deliver(connection);
  waiter.join();
  EXPECT_EQ(result, 0);
}

// Waiters of every kind sleep on the payload's gate at once; the last
// delivery, made on another thread, releases them all, and a short timed
// wait that ran out before it reports the time-out.
TEST_F(PayloadTest, LastDeliveryReleasesEveryWaiter) {
  CountingPayload payload;
  payload.setSynchronous(2);
  std::atomic<int> released{0};
  std::atomic<int> timedOutEarly{-1};
  std::vector<std::thread> waiters;
  waiters.emplace_back([&] {
    payload.wait();
    ++released;
  });
  waiters.emplace_back([&] {
    if (!payload.wait(60'000)) ++released;
  });
  // Times out after 1 ms, before any delivery, and reports true.
  waiters.emplace_back([&] { timedOutEarly = payload.wait(1) ? 1 : 0; });
  ASSERT_TRUE(vesk_test::waitUntil([&] { return timedOutEarly != -1; }));
  EXPECT_EQ(timedOutEarly, 1);
  // First of two deliveries: the gate stays shut, checked by 20 ms with no release.
  payload.deliver(connection);
  EXPECT_FALSE(vesk_test::waitUntil([&] { return released != 0; },
                                    std::chrono::milliseconds(20)));
  // The second delivery, made on another thread, opens the gate and wakes the waiter without a
  // timeout as well as the 60 s waiter.
  std::thread([&] { payload.deliver(connection); }).join();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(released, 2);
}

TEST_F(PayloadTest, WaitingOnAnAsynchronousPayloadIsAnError) {
  CountingPayload payload;
  // A payload never made synchronous has no gate, so both forms of wait throw std::logic_error.
  EXPECT_THROW(payload.wait(), std::logic_error);
  EXPECT_THROW(payload.wait(1), std::logic_error);
}

TEST_F(PayloadTest, DeliveryWithoutConnectionCountsButRunsNothing) {
  CountingPayload payload;
  payload.setSynchronous(1);
  // A null connection skips performDeliver but still counts toward the gate, so the wait sees it
  // open.
  payload.deliver(nullptr);
  EXPECT_EQ(payload.performed, 0);
  EXPECT_FALSE(payload.wait(10));
}

TEST_F(PayloadTest, ThrowingSlotIsDiscardedAndStillCounted) {
  CountingPayload payload;
  payload.throwing = true;
  payload.setSynchronous(2);
  // The slot's exception is caught inside deliver; both deliveries count, so the gate opens.
  EXPECT_NO_THROW(payload.deliver(connection));
  EXPECT_NO_THROW(payload.deliver(connection));
  EXPECT_EQ(payload.performed, 2);
  EXPECT_FALSE(payload.wait(10));
}

TEST_F(PayloadTest, ThrowingSlotOfAnyTypeIsDiscarded) {
  VESK::Emitter<void(int)> throwing;
  RecordingListener other;
  // Throws an int and then a std::string, not std::exception types, in both a direct and a
  // Blocking send; neither may escape.
  VESK::connect(throwing, other, [](int v) {
    if (v == 1) throw 42;
    throw std::string("not an exception class");
  });
  EXPECT_NO_THROW(throwing.send(1));
  EXPECT_NO_THROW(throwing.send(2, VESK::Blocking));
}

TEST_F(PayloadTest, PacketCopiesShareOnePayloadDeletedOnce) {
  int deletions = 0;
  auto* payload = new CountingPayload(&deletions);
  {
    VESK::Packet first(payload);  // adopts the creator's reference
    EXPECT_EQ(payload->refCount(), 1);
    VESK::Packet second(first);
    VESK::Packet third(second);
    EXPECT_EQ(payload->refCount(), 3);
    // Self-assignment and assigning a packet that holds the same payload leave the count at 3.
    first = first;  // NOLINT: same payload, nothing changes
    second = third;
    EXPECT_EQ(payload->refCount(), 3);
  }
  // Three packets go out of scope, and the payload is deleted exactly once, when its last
  // reference goes.
  EXPECT_EQ(deletions, 1);
}

TEST_F(PayloadTest, PacketAssignmentMovesItsReference) {
  int deletionsA = 0, deletionsB = 0;
  VESK::Packet a(new CountingPayload(&deletionsA));
  VESK::Packet b(new CountingPayload(&deletionsB));
  // Assignment first releases a's only reference, which deletes that payload, and then shares b's
  // payload.
  a = b;  // a's payload had one reference: released and deleted
  EXPECT_EQ(deletionsA, 1);
  EXPECT_EQ(b.payload()->refCount(), 2);
  a.decRef();
  // The first decRef drops a's reference; the second finds nothing held.
  a.decRef();  // releasing a packet that holds nothing does nothing
  EXPECT_EQ(b.payload()->refCount(), 1);
  EXPECT_EQ(deletionsB, 0);
}

TEST_F(PayloadTest, ConnectedPacketDropsOnceListenerSideIsCut) {
  VESK::Packet packet(new VESK::PayloadX<void, VESK::DeliverPending, int>(7));
  VESK::ConnectedPacket connected(packet, connection);
  // The connected packet holds a second reference of its own.
  EXPECT_EQ(packet.payload()->refCount(), 2);
  connected.deliver();
  EXPECT_EQ(listener.values(), std::vector<int>{7});

  listener.disconnect();  // the packet keeps the connection alive
  EXPECT_EQ(emitter.numberOfConnections(), 0);
  // After the listener-side cut, delivering runs no slot, unlike the emitter-side cut tested next.
  connected.deliver();
  EXPECT_EQ(listener.values(), std::vector<int>{7});
}

TEST_F(PayloadTest, ConnectedPacketKeepsConnectionAliveUntilReleased) {
  std::atomic<int> liveSlots{0};
  RecordingListener other;
  VESK::Connection* tracked = VESK::connect(
      emitter, other, [&other, guard = vesk_test::Tracked(liveSlots)](int v) {
        other.record(v);
      });
  ASSERT_EQ(liveSlots, 1);
  {
    VESK::Packet packet(new VESK::PayloadX<void, VESK::DeliverPending, int>(3));
    VESK::ConnectedPacket held(packet, tracked);
    // Cut from the emitter side with DeliverPending: the slot and its captures live on while the
    // held packet refers to the connection.
    emitter.disconnectFrom(&other, VESK::DeliverPending);
    EXPECT_EQ(liveSlots, 1);  // Emitter-cut: alive while the packet is
    EXPECT_EQ(other.numberOfConnections(), 1);
    // Still runs the slot: 3 is recorded even though the emitter has cut the connection.
    held.deliver();  // still runs the slot
  }
  EXPECT_EQ(other.values(), std::vector<int>{3});
  // Only when the held packet is released do the slot's captures and the listener's count of
  // connections drop to zero.
  EXPECT_EQ(liveSlots, 0);
  EXPECT_EQ(other.numberOfConnections(), 0);
}

// ---------------------------------------------------------- instrumentation

struct ScopeCase {
  const char* name;
  // The event name the instrumentation reports, matched against the recorder's counts.
  const char* event;
  std::function<void()> action;
};

void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

void deliverOnce() {
  CountingPayload payload;
  // An asynchronous payload with no connection, so only the deliver scope itself is exercised.
  payload.deliver(nullptr);
}

void waitOpen() {
  CountingPayload payload;
  payload.setSynchronous(1);
  payload.deliver(nullptr);
  payload.wait();
}

void waitTimed() {
  CountingPayload payload;
  payload.setSynchronous(1);
  // Never delivered, so this wait runs out after 1 ms.
  payload.wait(1);
}

void blockingSendToOtherThread() {
  VESK::Thread receiver = vesk_test::parkedThread();
  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
  VESK::connect(
      emitter, listener, [&](int v) { listener.record(v); }, receiver);
  std::thread processor([&] {
    // Processes only once the Blocking send below has queued its packet; the send returns after
    // that delivery.
    vesk_test::waitUntil([&] { return receiver.getQueueSize() == 1; });
    receiver.process();
  });
  emitter.send(1, VESK::Blocking);
  processor.join();
}

const ScopeCase kScopeCases[] = {
    {"Deliver", "Payload::deliver", deliverOnce},
    {"Wait", "Payload::wait()", waitOpen},
    {"WaitMs", "Payload::wait(ms)", waitTimed},
    {"Process", "Thread::process()",
     [] { VESK::Thread::getCurrentThread().process(); }},
    {"ProcessCurrentQueue", "Thread::processCurrentQueue()",
     [] { VESK::Thread::getCurrentThread().processCurrentQueue(); }},
    {"SyncPacketWithThread", "SendPackets::syncPacketWithThread()",
     blockingSendToOtherThread},
};

class InstrumentationScopeTest : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(InstrumentationScopeTest, ReportsStartAndStopOnlyWhenListening) {
  const ScopeCase& c = GetParam();
  // A first run with no recorder: the scope must not fail when nobody listens.
  c.action();  // no listener: nothing to see, and nothing fails
  instrument::testing::RecordingListener recorder;
  c.action();
  EXPECT_GE(recorder.startCount(c.event), 1);
  // Every start reported has its stop.
  EXPECT_EQ(recorder.startCount(c.event), recorder.stopCount(c.event));
}

TEST_P(InstrumentationScopeTest, DisabledEventIsNotReported) {
  const ScopeCase& c = GetParam();
  c.action();  // the scope has asked for its handle by now
  instrument::EventHandle handle = instrument::controls.getHandle(c.event);
  handle.setEnabled(false);
  instrument::testing::RecordingListener recorder;
  c.action();
  // Turned back on so that later tests still see the event.
  handle.setEnabled(true);
  EXPECT_EQ(recorder.startCount(c.event), 0);
}

INSTANTIATE_TEST_SUITE_P(Scopes, InstrumentationScopeTest,
                         ::testing::ValuesIn(kScopeCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

TEST(InstrumentationScope, FailedStartReportStillDelivers) {
  instrument::testing::RecordingListener recorder;
  recorder.setThrowOnStart(true);
  const int before = instrument::ScopedEventInstrument::handledExceptions();
  CountingPayload payload;
  payload.setSynchronous(1);
  // Any non-null pointer makes deliver call performDeliver; CountingPayload ignores its argument.
  VESK::Connection* const anyConnection =
      reinterpret_cast<VESK::Connection*>(&payload);  // never dereferenced
  EXPECT_NO_THROW(payload.deliver(anyConnection));
  EXPECT_EQ(payload.performed, 1);  // the slot ran
  EXPECT_FALSE(payload.wait(10));   // and a blocking sender is released
  EXPECT_GE(instrument::ScopedEventInstrument::handledExceptions(), before + 1);
  // A throwing start report does not stop the delivery, and it leaves no stop report.
  EXPECT_EQ(recorder.stopCount("Payload::deliver"), 0);
}

TEST(InstrumentationScope, FailedStopReportGoesNoFurther) {
  instrument::testing::RecordingListener recorder;
  recorder.setThrowOnStop(true);
  const int before = instrument::ScopedEventInstrument::handledExceptions();
  CountingPayload payload;
  payload.setSynchronous(1);
  // The recorder throws at the end of the deliver scope and again at the end of the timed wait's
  // scope, hence at least two handled exceptions; none escapes to the caller.
  EXPECT_NO_THROW(payload.deliver(nullptr));
  EXPECT_FALSE(payload.wait(10));  // the delivery was still counted
  EXPECT_GE(instrument::ScopedEventInstrument::handledExceptions(), before + 2);
}

}  // namespace
