// The read side of the global connection lock (per-thread reader marks) and
// the held lists that keep connections alive across an emission delivered
// on the sending thread: a cut racing an emission never deletes a connection
// that the emission may still use, a deletion it defers still happens (outside
// every lock, never while the slot runs), writers get through while
// readers keep coming, and the lock keeps its meaning for client code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "signal_test_support.h"

namespace {

using namespace std::chrono_literals;
using VESK::Thread;
using vesk_test::LockProbe;
using vesk_test::RecordingListener;
using vesk_test::Tracked;
using vesk_test::waitUntil;

// Captured by a slot: the slot marks while it runs and checks that its
// capture is still alive; the capture's destructor counts in
// `diedWhileRunning` when the last copy goes while its slot runs. Copies
// share the mark.
struct Watched {
  Watched(std::atomic<int>& live, std::atomic<int>& diedWhileRunning)
      : live(&live),
        diedWhileRunning(&diedWhileRunning),
        running(std::make_shared<std::atomic<int>>(0)) {
    ++*this->live;
  }
  Watched(const Watched& other)
      : live(other.live),
        diedWhileRunning(other.diedWhileRunning),
        running(other.running) {
    ++*live;
  }
  Watched& operator=(const Watched&) = delete;
  ~Watched() {
    alive = false;
    // The last copy is the connection's own (the one its slot uses).
    if (running.use_count() == 1 && running->load() != 0) {
      ++*diedWhileRunning;
    }
    --*live;
  }
  std::atomic<int>* live;
  std::atomic<int>* diedWhileRunning;
  std::shared_ptr<std::atomic<int>> running;
  std::atomic<bool> alive{true};
};

// A slot running on the sending thread blocks while another thread cuts
// its connection: the cut returns without waiting, the connection and its
// captures outlive the slot, and they are deleted when the emission ends,
// on the sending thread, with no lock held.
TEST(ReaderMarks, CutDuringSameThreadDeliveryDefersDeletionToItsEnd) {
  std::atomic<int> live{0};
  std::atomic<int> diedWhileRunning{0};
  std::atomic<int> lockedOut{0};
  std::atomic<bool> inSlot{false};
  std::atomic<bool> release{false};
  std::atomic<bool> sendReturned{false};
  std::atomic<int> liveAtSendReturn{-1};
  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
  std::thread sender([&] {
    VESK::connect(emitter, listener,
                  [&, watched = Watched(live, diedWhileRunning),
                   probe = LockProbe(lockedOut)](int v) {
                    ++*watched.running;
                    inSlot = true;
                    EXPECT_TRUE(waitUntil([&] { return release.load(); }));
                    EXPECT_TRUE(watched.alive);
                    listener.record(v);
                    --*watched.running;
                  });
    emitter.send(1, VESK::Auto);
    liveAtSendReturn = live.load();
    sendReturned = true;
  });
  ASSERT_TRUE(waitUntil([&] { return inSlot.load(); }));
  emitter.disconnectFrom(&listener, VESK::DeliverPending);
  EXPECT_EQ(emitter.numberOfConnections(), 0);
  EXPECT_EQ(live.load(), 1) << "deleted while its slot runs";
  release = true;
  sender.join();
  EXPECT_EQ(liveAtSendReturn.load(), 0);
  EXPECT_EQ(listener.values(), std::vector<int>{1});
  EXPECT_EQ(diedWhileRunning.load(), 0);
  EXPECT_EQ(lockedOut.load(), 0);
  EXPECT_EQ(listener.numberOfConnections(), 0);
}

// A slot cuts its own connection and the next one's on the sending thread:
// both stay alive until the emission is over, the second is delivered as
// cut (its slot does not run), and both are deleted when send returns.
TEST(ReaderMarks, SlotCuttingConnectionsOfItsOwnEmission) {
  const Thread self = Thread::getCurrentThread();
  std::atomic<int> live{0};
  std::atomic<int> diedWhileRunning{0};
  VESK::Emitter<void(int)> emitter;
  RecordingListener first;
  RecordingListener second;
  auto cutter = [&] {
    return [&, watched = Watched(live, diedWhileRunning)](int) {
      ++*watched.running;
      first.disconnect();
      second.disconnect();
      EXPECT_TRUE(watched.alive);
      --*watched.running;
    };
  };
  VESK::connect(emitter, first, cutter());
  VESK::connect(emitter, second, cutter());
  emitter.send(3, VESK::Auto);
  EXPECT_EQ(live.load(), 0);
  EXPECT_EQ(diedWhileRunning.load(), 0);
  EXPECT_EQ(emitter.numberOfConnections(), 0);
}

// A nested emission from a slot holds its own connections on top of the
// outer one's; a connection cut between the two is kept for the outer
// emission and deleted when it ends.
TEST(ReaderMarks, NestedEmissionKeepsTheOuterPin) {
  const Thread self = Thread::getCurrentThread();
  std::atomic<int> live{0};
  std::atomic<int> diedWhileRunning{0};
  VESK::Emitter<void(int)> outer;
  VESK::Emitter<void(int)> inner;
  RecordingListener viaOuter;
  RecordingListener viaInner;
  RecordingListener cutInside;
  VESK::connect(inner, viaInner, [&](int v) {
    viaInner.record(v);
    cutInside.disconnect();
  });
  VESK::connect(outer, cutInside,
                [&, watched = Watched(live, diedWhileRunning)](int v) {
                  cutInside.record(v);
                });
  VESK::connect(outer, viaOuter, [&](int v) {
    viaOuter.record(v);
    inner.send(v + 1, VESK::Auto);
  });
  // Dispatch runs in reverse table order: which of the two outer slots
  // runs first depends on addresses, so the cut slot runs at most once.
  outer.send(1, VESK::Auto);
  EXPECT_EQ(viaOuter.values(), std::vector<int>{1});
  EXPECT_EQ(viaInner.values(), std::vector<int>{2});
  EXPECT_LE(cutInside.calls(), 1);
  EXPECT_EQ(live.load(), 0);
  viaOuter.disconnect();
  viaInner.disconnect();
}

// Emitting threads and a cutting thread at full speed: no slot ever runs on
// a deleted connection or sees its capture destroyed, no capture dies while
// its slot runs, and every connection is deleted in the end.
TEST(ReaderMarks, CutsRacingSameThreadEmissions) {
  constexpr int kSenders = 2;
  const Thread self = Thread::getCurrentThread();  // cuts listener-side too
  std::atomic<int> live{0};
  std::atomic<int> diedWhileRunning{0};
  std::atomic<int> deadCaptureSeen{0};
  std::atomic<long> slotRuns{0};
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<VESK::Emitter<void(int)>>> emitters;
  for (int i = 0; i < kSenders; ++i) {
    emitters.push_back(std::make_unique<VESK::Emitter<void(int)>>());
  }
  std::atomic<int> ready{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&, i] {
      RecordingListener own;  // a listener of this thread, never cut here
      VESK::connect(*emitters[i], own, [](int) {});
      ++ready;
      while (!stop.load()) emitters[i]->send(i, VESK::Auto);
      own.disconnect();
    });
  }
  ASSERT_TRUE(waitUntil([&] { return ready.load() == kSenders; }));
  const auto until = std::chrono::steady_clock::now() + 2s;
  RecordingListener cut;
  long rounds = 0;
  while (std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < kSenders; ++i) {
      // Delivered on whichever thread sends, so the senders' emissions use
      // it on their own threads while this thread cuts it.
      VESK::connect(
          *emitters[i], cut,
          [&, watched = Watched(live, diedWhileRunning)](int) {
            ++*watched.running;
            if (!watched.alive) ++deadCaptureSeen;
            ++slotRuns;
            --*watched.running;
          },
          Thread(), true);
    }
    const VESK::PacketDropMode mode =
        rounds % 2 ? VESK::DropPending : VESK::DeliverPending;
    for (auto& emitter : emitters) emitter->disconnectFrom(&cut, mode);
    ++rounds;
  }
  stop = true;
  for (auto& sender : senders) sender.join();
  EXPECT_GT(rounds, 10);
  EXPECT_EQ(deadCaptureSeen.load(), 0);
  EXPECT_EQ(diedWhileRunning.load(), 0);
  EXPECT_TRUE(waitUntil([&] { return live.load() == 0; }))
      << live.load() << " captures left after " << rounds << " rounds and "
      << slotRuns.load() << " slot runs";
  EXPECT_EQ(cut.numberOfConnections(), 0);
}

// Readers that keep coming do not starve a writer: with threads reading
// the global lock in a loop, connects and cuts still complete.
TEST(ReaderMarks, WritersGetThroughContinuousReaders) {
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  VESK::Emitter<void(int)> emitter;
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        emitter.send(1, VESK::Auto);
        emitter.numberOfConnections();
        ++reads;
      }
    });
  }
  ASSERT_TRUE(waitUntil([&] { return reads.load() > 100; }));
  RecordingListener listener;
  const Thread self = Thread::getCurrentThread();
  for (int i = 0; i < 200; ++i) {
    VESK::connect(
        emitter, listener, [](int) {}, Thread(), true);
    listener.disconnect();
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(emitter.numberOfConnections(), 0);
}

// Sends from the thread-local destructor of an ending thread.
struct SendsWhenDestroyed {
  VESK::Emitter<void(int)>* emitter = nullptr;
  ~SendsWhenDestroyed() {
    if (emitter) emitter->send(7, VESK::Auto);
  }
};

// A thread gives its mark back when it ends (for a new thread to reuse);
// what it sends afterwards, from a thread-local destructor that runs after
// that, still reaches its listeners through the slow path.
TEST(ReaderMarks, EndingThreadSendsAfterGivingItsMarkBack) {
  const Thread self = Thread::getCurrentThread();
  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
  VESK::connect(
      emitter, listener, [&](int v) { listener.record(v); }, Thread(), true);
  for (int round = 0; round < 3; ++round) {
    std::thread([&] {
      // Made before the thread's first send, so destroyed after its mark
      // has been given back.
      thread_local SendsWhenDestroyed last;
      last.emitter = &emitter;
      emitter.send(1, VESK::Auto);
    }).join();
  }
  EXPECT_EQ(listener.values(), (std::vector<int>{1, 7, 1, 7, 1, 7}));
  listener.disconnect();
}

// Client code may still hold the lock itself: a read hold excludes a
// writer until released, read holds nest (also while a writer waits), and
// asking for the write side while holding the read side is refused rather
// than left to wait for ever.
TEST(ReaderMarks, GlobalLockKeepsItsMeaningForClientCode) {
  TOLB::ReadWriteLock& lock = *VESK::GetGlobalConnectionLock();
  Thread::getCurrentThread();
  lock.readLock();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    TOLB::WriteLocker hold(lock);
    written = true;
  });
  // The writer is waiting (or about to): a nested read hold still enters.
  std::this_thread::yield();
  lock.readLock();
  EXPECT_FALSE(written.load());
  try {
    lock.writeLock();
    ADD_FAILURE() << "write hold granted to a reader";
    lock.unlockWrite();
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), 35);
  }
  lock.unlockRead();
  EXPECT_FALSE(written.load());
  lock.unlockRead();
  writer.join();
  EXPECT_TRUE(written.load());
  // A writer excludes readers of other threads until it is done.
  std::atomic<bool> readerIn{false};
  lock.writeLock();
  std::thread reader([&] {
    TOLB::ReadLocker hold(lock);
    readerIn = true;
  });
  EXPECT_FALSE(waitUntil([&] { return readerIn.load(); }, 50ms));
  lock.unlockWrite();
  reader.join();
  EXPECT_TRUE(readerIn.load());
}

}  // namespace
