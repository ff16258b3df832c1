// Message threads: names, posting with wake-up, queue entries, the
// processing operations, clearing, and the cross-thread sync-call marker.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "signal_test_support.h"

namespace {

using VESK::Thread;
using vesk_test::parkedThread;
using vesk_test::RecordingListener;
using vesk_test::waitUntil;

// Runs `body` on a new thread and returns that thread's record.
Thread onNewThread(const std::function<void()>& body) {
  // Stays an empty handle until the body's thread has run; it is read only after the join, so the
  // record is that of the thread the body ran on, including any name the body registered.
  Thread record;
  std::thread([&] {
    body();
    record = Thread::getCurrentThread();
  }).join();
  return record;
}

// The name is registered on one thread and looked up from another, so the lookup goes through the
// shared registry and not through the caller's own record.
TEST(NamedThread, RegisteredNameDenotesTheRegisteringThread) {
  const Thread a = onNewThread([] { Thread::registerThread("worker-a", {}); });
  Thread found;
  std::thread([&] { found = Thread::getNamedThread("worker-a"); }).join();
  EXPECT_EQ(found, a);
  EXPECT_EQ(found.getName(), "worker-a");
}

TEST(NamedThread, UnknownNameGivesEmptyHandleAndRegistersNothing) {
  EXPECT_TRUE(Thread::getNamedThread("never-registered").isEmpty());
  // The second lookup of the same unknown name must still give an empty handle, which shows the
  // first lookup added no entry.
  EXPECT_TRUE(Thread::getNamedThread("never-registered").isEmpty());
}

TEST(NamedThread, NameMovesToTheLatestRegistrantAndOldNamesStay) {
  const Thread a = onNewThread([] {
    Thread::registerThread("shared-name", {});
    // A second name on the same thread does not remove the first: both names map to a, and getName
    // reports the latest.
    Thread::registerThread("a-second-name", {});
  });
  EXPECT_EQ(Thread::getNamedThread("shared-name"), a);
  EXPECT_EQ(Thread::getNamedThread("a-second-name"), a);
  EXPECT_EQ(a.getName(), "a-second-name");

  // Taking "shared-name" for b leaves a's other name pointing at a.
  const Thread b =
      onNewThread([] { Thread::registerThread("shared-name", {}); });
  EXPECT_EQ(Thread::getNamedThread("shared-name"), b);
  EXPECT_EQ(Thread::getNamedThread("a-second-name"), a);
}

class MessageThreadTest : public ::testing::Test {
 protected:
  // The receiver is parked, so Queued sends to it wait in its queue until a test calls a
  // processing operation on it.
  MessageThreadTest() : receiver(parkedThread()) {
    VESK::connect(
        emitter, listener, [this](int v) { listener.record(v); }, receiver);
  }
  Thread receiver;
  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
};

TEST_F(MessageThreadTest, WakeUpRunsAfterEveryPost) {
  std::vector<int> queuedAtWakeUp;
  std::thread([&] {
    Thread::registerThread("woken", [&] {
      // Runs on each post and reads the queue it was posted to; the sizes 1, 2, 3 show the packet
      // is already queued when the wake-up runs.
      queuedAtWakeUp.push_back(Thread::getNamedThread("woken").getQueueSize());
    });
    VESK::Emitter<void(int)> local;
    RecordingListener target;
    // No thread is given here, and the wake-up results show the three Queued sends land in this
    // thread's own queue.
    VESK::connect(local, target, [&](int v) { target.record(v); });
    for (int i = 0; i < 3; ++i) local.send(i, VESK::Queued);
    Thread::getCurrentThread().process();
    EXPECT_EQ(target.values(), (std::vector<int>{0, 1, 2}));
  }).join();
  EXPECT_EQ(queuedAtWakeUp, (std::vector<int>{1, 2, 3}));
}

TEST_F(MessageThreadTest, ProcessOneTakesOnePacket) {
  // Calling processOne on an empty queue must neither block nor fail.
  receiver.processOne();  // empty queue: nothing happens
  emitter.send(1, VESK::Queued);
  emitter.send(2, VESK::Queued);
  // Packets run in posting order: the first one (value 1) runs and the second stays queued.
  receiver.processOne();
  EXPECT_EQ(listener.values(), std::vector<int>{1});
  EXPECT_EQ(receiver.getQueueSize(), 1);
  receiver.process();
  EXPECT_EQ(listener.values(), (std::vector<int>{1, 2}));
}

// Each echo reposts v+10, so processCurrentQueue runs 0, 1 and 2 and leaves 10, 11 and 12 queued.
TEST_F(MessageThreadTest, ProcessCurrentQueueLeavesPacketsPostedDuringIt) {
  VESK::Emitter<void(int)> reposting;
  RecordingListener echo;
  VESK::connect(
      reposting, echo,
      [&](int v) {
        echo.record(v);
        reposting.send(v + 10, VESK::Queued);
      },
      receiver);
  for (int i = 0; i < 3; ++i) reposting.send(i, VESK::Queued);
  receiver.processCurrentQueue();
  EXPECT_EQ(echo.values(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(receiver.getQueueSize(), 3);
  // Without this cut, the final process would run each repost, which reposts again, because
  // process also runs packets posted while it runs; DropPending lets it finish.
  reposting.disconnectFromAll(VESK::DropPending);
  receiver.process();
}

// The chain reposts v+1 while v < 5: 0 through 5 gives six calls from a single process, with
// nothing left queued.
TEST_F(MessageThreadTest, ProcessRunsPacketsPostedWhileItRuns) {
  VESK::Emitter<void(int)> chain;
  RecordingListener links;
  VESK::connect(
      chain, links,
      [&](int v) {
        links.record(v);
        if (v < 5) chain.send(v + 1, VESK::Queued);
      },
      receiver);
  chain.send(0, VESK::Queued);
  receiver.process();
  EXPECT_EQ(links.calls(), 6);
  EXPECT_EQ(receiver.getQueueSize(), 0);
}

struct ProcessingCase {
  const char* name;
  // A pointer to a const member of Thread, so each case calls its operation on the same receiver.
  void (Thread::*operation)() const;
};

void PrintTo(const ProcessingCase& c, std::ostream* os) { *os << c.name; }

class ProcessingMessages : public ::testing::TestWithParam<ProcessingCase> {};

TEST_P(ProcessingMessages, TrueInsideSlotsOnly) {
  const Thread receiver = parkedThread();
  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
  bool insideSlot = false;
  VESK::connect(
      emitter, listener,
      [&](int) { insideSlot = receiver.processingMessages(); }, receiver);
  emitter.send(1, VESK::Queued);
  // It is false before the operation and again after it, so the flag is scoped to the slot's run.
  EXPECT_FALSE(receiver.processingMessages());
  (receiver.*GetParam().operation)();
  EXPECT_TRUE(insideSlot);
  EXPECT_FALSE(receiver.processingMessages());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, ProcessingMessages,
    ::testing::Values(ProcessingCase{"Process", &Thread::process},
                      ProcessingCase{"ProcessOne", &Thread::processOne},
                      ProcessingCase{"ProcessCurrentQueue",
                                     &Thread::processCurrentQueue}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageThreadTest, ClearQueueRunsNoSlot) {
  for (int i = 0; i < 3; ++i) emitter.send(i, VESK::Queued);
  // Dropped packets never reach the slot: the later process finds nothing to run.
  receiver.clearQueue();
  EXPECT_EQ(receiver.getQueueSize(), 0);
  receiver.process();
  EXPECT_TRUE(listener.values().empty());
}

// A cleared packet counts as delivered without a connection: the blocking
// sender that waits for it must come back instead of waiting for ever.
TEST_F(MessageThreadTest, ClearQueueReleasesBlockingSender) {
  for (VESK::SendMode mode : {VESK::Blocking, VESK::BlockingProcessing}) {
    std::promise<void> sent;
    std::future<void> done = sent.get_future();
    std::thread sender([&] {
      emitter.send(1, mode);
      sent.set_value();
    });
    // Waits until the packet is queued, so the clear below cannot run before the post.
    ASSERT_TRUE(waitUntil([&] { return receiver.getQueueSize() == 1; }));
    receiver.clearQueue();
    const bool released =
        done.wait_for(vesk_test::kDeadline) == std::future_status::ready;
    EXPECT_TRUE(released) << "mode " << mode;
    // Delivers the packet if clearing did not release the sender, so that the join below does not
    // hang.
    if (!released) receiver.process();
    sender.join();
  }
  EXPECT_TRUE(listener.values().empty());
  // Clearing only drops queued packets; the connection stays.
  EXPECT_EQ(emitter.numberOfConnections(), 1);  // clearing cuts nothing
}

TEST(CrossThreadSyncCallAsserter, NestedAssertersMustAllGo) {
  const Thread self = Thread::getCurrentThread();
  EXPECT_TRUE(self.areCrossThreadSyncCallsAllowed());
  {
    // Asserters nest: calls stay disallowed until the outer one is gone too, not just the inner
    // one.
    VESK::CrossThreadSyncCallAsserter outer(self);
    EXPECT_FALSE(self.areCrossThreadSyncCallsAllowed());
    {
      VESK::CrossThreadSyncCallAsserter inner(self);
      EXPECT_FALSE(self.areCrossThreadSyncCallsAllowed());
    }
    EXPECT_FALSE(self.areCrossThreadSyncCallsAllowed());
  }
  EXPECT_TRUE(self.areCrossThreadSyncCallsAllowed());
}

TEST(MessageThread, EmptyHandleOperationsThrow) {
  // A default-constructed handle is empty, and each operation on it throws std::logic_error,
  // including building an asserter on it.
  const Thread empty;
  EXPECT_THROW(empty.process(), std::logic_error);
  EXPECT_THROW(empty.getQueueSize(), std::logic_error);
  EXPECT_THROW(empty.getName(), std::logic_error);
  EXPECT_THROW(VESK::CrossThreadSyncCallAsserter{empty}, std::logic_error);
}

// Re-registering replaces the wake-up callable while other threads post to
// the same record; each replaced callable is destroyed once, and every post
// runs a callable that is still alive.
TEST(MessageThread, WakeUpReplacedWhilePosting) {
  constexpr int kPosts = 3000;
  std::atomic<int> liveCallables{0};
  std::atomic<int> wakeUps{0};
  std::atomic<int> sent{0};
  std::promise<Thread> registered;
  std::thread owner([&] {
    // At least 50 rounds, and more until all kPosts sends are done, so re-registration overlaps
    // the posts; each round processes what has arrived so far.
    for (int round = 0; round < 50 || sent < kPosts; ++round) {
      Thread::registerThread(
          "re-registered",
          [&wakeUps, guard = vesk_test::Tracked(liveCallables)] { ++wakeUps; });
      // Only the first round hands the record out, so the main thread posts to the thread that
      // keeps re-registering.
      if (round == 0) registered.set_value(Thread::getCurrentThread());
      Thread::getCurrentThread().process();
    }
    // Replacing the last counting callable with an empty one is what lets liveCallables drop to 0.
    Thread::registerThread("re-registered", {});
  });
  const Thread target = registered.get_future().get();
  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
  VESK::connect(
      emitter, listener, [&](int v) { listener.record(v); }, target);
  for (int i = 0; i < kPosts; ++i) {
    emitter.send(i, VESK::Queued);
    ++sent;
  }
  owner.join();
  // Runs any packets posted after the owner's last process, so every one of the kPosts sends is
  // counted.
  target.process();
  EXPECT_EQ(liveCallables, 0);
  EXPECT_EQ(listener.calls(), kPosts);
  EXPECT_GT(wakeUps, 0);
}

// Queue entries hold their packets by value: posting a copy takes one more
// payload reference, processing gives it back, and moving a packet moves
// its references.
TEST(QueuedPackets, HoldTheirReferencesByValue) {
  const Thread self = Thread::getCurrentThread();  // may cut listeners
  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
  const Thread target = vesk_test::parkedThread();
  VESK::Connection* connection = VESK::connect(
      emitter, listener, [&](int v) { listener.record(v); }, target);
  // The new payload starts with one reference, which the packet takes over without adding another.
  auto* payload = new VESK::PayloadX<void, VESK::DeliverPending, int>(4);
  VESK::Packet packet(payload);
  {
    VESK::ConnectedPacket a(packet, connection);
    VESK::ConnectedPacket b(packet, connection);
    // 3 = packet + a + b.
    EXPECT_EQ(payload->refCount(), 3);
    b = std::move(a);  // b's own references go, a's move to it
    EXPECT_EQ(payload->refCount(), 2);
    EXPECT_EQ(a.getConnection(), nullptr);
    target.post(b);  // a copy
    // Posting a copy adds the queue entry's own reference.
    EXPECT_EQ(payload->refCount(), 3);
    target.post(std::move(b));  // the packet itself
    // The moved-in entry carries b's reference, so the count stays at 3; a and b then end holding
    // nothing.
    EXPECT_EQ(payload->refCount(), 3);
  }
  EXPECT_EQ(target.getQueueSize(), 2);
  target.process();
  EXPECT_EQ(listener.values(), (std::vector<int>{4, 4}));
  // Processing released both queue entries, leaving only the packet's reference.
  EXPECT_EQ(payload->refCount(), 1);
  listener.disconnect();
}

// The asserter keeps a reference to its handle: a temporary would dangle.
static_assert(
    !std::is_constructible_v<VESK::CrossThreadSyncCallAsserter, VESK::Thread>);
static_assert(!std::is_constructible_v<VESK::CrossThreadSyncCallAsserter,
                                       const VESK::Thread&&>);
static_assert(std::is_constructible_v<VESK::CrossThreadSyncCallAsserter,
                                      const VESK::Thread&>);
static_assert(
    std::is_constructible_v<VESK::CrossThreadSyncCallAsserter, VESK::Thread&>);

}  // namespace
