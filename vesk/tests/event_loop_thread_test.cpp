// EventLoopThread: a ready message thread.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "signal_test_support.h"

namespace {

using vesk_test::RecordingListener;
using vesk_test::waitUntil;

TEST(EventLoopThread, RegistersItsNameAndRunsSlotsThere) {
  VESK::EventLoopThread loop("loop-named");
  EXPECT_EQ(loop.thread().getName(), "loop-named");
  EXPECT_EQ(VESK::Thread::getNamedThread("loop-named"), loop.thread());

  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
  VESK::connect(
      emitter, listener, [&](int v) { listener.record(v); }, loop.thread());
  emitter.send(1);
  emitter.send(2, VESK::Blocking);
  ASSERT_TRUE(waitUntil([&] { return listener.calls() == 2; }));
  EXPECT_EQ(listener.values(), (std::vector<int>{1, 2}));
  for (std::thread::id ranOn : listener.threads()) {
    EXPECT_NE(ranOn, std::this_thread::get_id());
  }
}

TEST(EventLoopThread, StopProcessesWhatIsQueued) {
  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
  TOLB::Gate hold(0);
  {
    VESK::EventLoopThread loop("loop-stopping");
    VESK::connect(
        emitter, listener,
        [&](int v) {
          if (v == 0) hold.wait();  // keep the loop busy while posting
          listener.record(v);
        },
        loop.thread());
    for (int i = 0; i < 100; ++i) emitter.send(i, VESK::Queued);
    hold.open();
  }  // the destructor stops
  EXPECT_EQ(listener.calls(), 100);
}

TEST(EventLoopThread, StopEndsWhilePostsKeepArriving) {
  VESK::Emitter<void(int)> emitter;
  std::atomic<int> received{0};
  RecordingListener listener;
  VESK::EventLoopThread loop("loop-streamed");
  VESK::connect(
      emitter, listener, [&](int) { ++received; }, loop.thread());
  std::atomic<bool> posting{true};
  std::thread poster([&] {
    while (posting) emitter.send(1, VESK::Queued);
  });
  ASSERT_TRUE(waitUntil([&] { return received > 0; }));

  auto stopped = std::async(std::launch::async, [&] { loop.stop(); });
  const bool ended =
      stopped.wait_for(vesk_test::kDeadline) == std::future_status::ready;
  posting = false;  // lets a loop that missed the stop end, so this fails
  poster.join();    // instead of hanging
  stopped.get();
  EXPECT_TRUE(ended);
}

// A slot that re-posts to its own loop, as a self-rescheduling task does:
// the loop's queue is never empty, and stop() must still end it.
TEST(EventLoopThread, StopEndsASelfReschedulingTask) {
  VESK::EventLoopThread loop("loop-rescheduling");
  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
  std::atomic<int> runs{0};
  std::atomic<bool> reschedule{true};
  VESK::connect(
      emitter, listener,
      [&](int v) {
        ++runs;
        if (reschedule) emitter.send(v, VESK::Queued);
      },
      loop.thread());
  emitter.send(0, VESK::Queued);
  emitter.send(1, VESK::Queued);
  ASSERT_TRUE(waitUntil([&] { return runs > 10; }));

  auto stopped = std::async(std::launch::async, [&] { loop.stop(); });
  const bool ended =
      stopped.wait_for(vesk_test::kDeadline) == std::future_status::ready;
  reschedule = false;  // lets a loop that missed the stop end, so this fails
  stopped.get();       // instead of hanging
  EXPECT_TRUE(ended);
}

// What is posted to a loop that has ended: dropped, as a cleared packet is.
TEST(EventLoopThread, PostsAfterTheLoopHasEndedAreDropped) {
  VESK::Thread record;
  {
    VESK::EventLoopThread loop("loop-gone");
    record = loop.thread();
    ASSERT_EQ(VESK::Thread::getNamedThread("loop-gone"), record);
  }
  EXPECT_TRUE(VESK::Thread::getNamedThread("loop-gone").isEmpty());
  EXPECT_EQ(record.getName(), "loop-gone");

  VESK::Emitter<void(std::shared_ptr<int>)> emitter;
  RecordingListener listener;
  VESK::connect(
      emitter, listener, [&](std::shared_ptr<int> v) { listener.record(*v); },
      record);
  const auto value = std::make_shared<int>(1);

  emitter.send(value);  // Auto: the payload is freed at once
  EXPECT_EQ(record.getQueueSize(), 0);
  EXPECT_EQ(value.use_count(), 1);

  // Blocking: the sender is released, the slot does not run.
  auto sent = std::async(std::launch::async,
                         [&] { emitter.send(value, VESK::Blocking); });
  const bool released =
      sent.wait_for(vesk_test::kDeadline) == std::future_status::ready;
  if (!released) record.clearQueue();  // keeps get() from hanging
  sent.get();
  EXPECT_TRUE(released);
  EXPECT_EQ(listener.calls(), 0);
  EXPECT_EQ(value.use_count(), 1);
}

// Blocking senders racing with stop(): every send returns, whether its
// packet ran before the end or was dropped after it.
TEST(EventLoopThread, BlockingSendsRacingWithStopAllReturn) {
  for (int round = 0; round < 20; ++round) {
    VESK::EventLoopThread loop("loop-racing");
    VESK::Emitter<void(int)> emitter;
    RecordingListener listener;
    std::atomic<int> received{0};
    VESK::connect(
        emitter, listener, [&](int) { ++received; }, loop.thread());
    std::atomic<int> returned{0};
    std::atomic<bool> sending{true}, senderDone{false};
    std::thread sender([&] {
      while (sending) {
        emitter.send(1, VESK::Blocking);
        ++returned;
      }
      senderDone = true;
    });
    ASSERT_TRUE(waitUntil([&] { return returned > 0; }));
    loop.stop();
    const int returnedAtStop = returned;
    // Sends made after the loop has ended must return too.
    const bool sendsGoOn =
        waitUntil([&] { return returned > returnedAtStop + 3; });
    sending = false;
    waitUntil([&] {  // a stuck sender is released by clearing its packet
      if (!sendsGoOn) loop.thread().clearQueue();
      return senderDone.load();
    });
    sender.join();
    ASSERT_TRUE(sendsGoOn) << "round " << round;
    EXPECT_LE(received, returned + 1);
  }
}

TEST(EventLoopThread, ManyWakeUpsFromManyThreads) {
  VESK::EventLoopThread loop("loop-busy");
  VESK::Emitter<void(int)> emitter;
  std::atomic<int> received{0};
  RecordingListener listener;
  VESK::connect(
      emitter, listener, [&](int) { ++received; }, loop.thread());
  constexpr int kSenders = 4, kEach = 2000;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) emitter.send(i);
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_TRUE(waitUntil([&] { return received == kSenders * kEach; }));
}

}  // namespace
