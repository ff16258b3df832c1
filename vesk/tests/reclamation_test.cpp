// When cut connections are deleted, and what an emission delivered on the
// sending thread still runs after a cut made during it: a connection that
// no running emission holds is deleted at once on the cutting thread,
// whatever other threads are doing; one that an emission holds runs (or is
// dropped) exactly as a queued packet of it would, and is deleted when that
// emission ends.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "signal_test_support.h"

namespace {

using VESK::Thread;
using vesk_test::RecordingListener;
using vesk_test::Tracked;
using vesk_test::waitUntil;

// Captured by a slot: records on which thread the last copy went.
struct DeathWitness {
  explicit DeathWitness(std::shared_ptr<std::atomic<std::thread::id>> at)
      : diedOn(std::move(at)) {}
  DeathWitness(const DeathWitness&) = default;
  DeathWitness& operator=(const DeathWitness&) = delete;
  ~DeathWitness() {
    if (diedOn.use_count() == 2) diedOn->store(std::this_thread::get_id());
  }
  std::shared_ptr<std::atomic<std::thread::id>> diedOn;
};

// What the first slot of an emission does to the other listener's
// connection, and how many times the other slot must then run in that
// emission.
struct CutDuringEmission {
  const char* name;
  void (*act)(VESK::Emitter<void(int)>& emitter, RecordingListener& other,
              RecordingListener& late);
  int otherRuns;
  int lateRuns;
};

const CutDuringEmission kCutsDuringEmission[] = {
    // A packet made before the cut still runs the slot.
    {"DeliverPending from the emitter's side",
     [](VESK::Emitter<void(int)>& emitter, RecordingListener& other,
        RecordingListener&) {
       emitter.disconnectFrom(&other, VESK::DeliverPending);
     },
     1, 0},
    {"emitter cut with DeliverPending",
     [](VESK::Emitter<void(int)>& emitter, RecordingListener&,
        RecordingListener&) {
       emitter.disconnectFromAll(VESK::DeliverPending);
     },
     1, 0},
    // A packet of a connection cut from the listener's side is dropped.
    {"DropPending from the emitter's side",
     [](VESK::Emitter<void(int)>& emitter, RecordingListener& other,
        RecordingListener&) {
       emitter.disconnectFrom(&other, VESK::DropPending);
     },
     0, 0},
    {"listener's own disconnect",
     [](VESK::Emitter<void(int)>&, RecordingListener& other,
        RecordingListener&) { other.disconnect(); },
     0, 0},
    // A connection made during the emission is not part of it.
    {"connection made meanwhile",
     [](VESK::Emitter<void(int)>& emitter, RecordingListener&,
        RecordingListener& late) {
       VESK::connect(emitter, late, [&late](int v) { late.record(v); });
     },
     1, 0},
};

// Two listeners on the sending thread; whichever slot runs first (dispatch
// order follows connection addresses) acts on the other's connection.
TEST(SameThreadEmission, CutMadeByAnEarlierSlotOfTheSameEmission) {
  for (const CutDuringEmission& c : kCutsDuringEmission) {
    SCOPED_TRACE(c.name);
    VESK::Emitter<void(int)> emitter;
    RecordingListener a;
    RecordingListener b;
    RecordingListener late;
    std::atomic<int> firstRuns{0};
    auto slotOf = [&](RecordingListener& self, RecordingListener& other) {
      return [&, self = &self, other = &other](int v) {
        self->record(v);
        if (firstRuns++ == 0) c.act(emitter, *other, late);
      };
    };
    VESK::connect(emitter, a, slotOf(a, b));
    VESK::connect(emitter, b, slotOf(b, a));
    emitter.send(7, VESK::Auto);
    EXPECT_EQ(a.calls() + b.calls(), 1 + c.otherRuns);
    EXPECT_EQ(late.calls(), c.lateRuns);
    a.disconnect();
    b.disconnect();
    late.disconnect();
  }
}

// While another thread sits in a slot of an emission delivered on its own
// thread (a nested event loop, a modal dialog), connections cut elsewhere
// are deleted at once, on the cutting thread: their captures are gone when
// the cut returns.
TEST(Reclamation, CutIsDeletedAtOnceWhileAnotherThreadSitsInASlot) {
  std::atomic<bool> inSlot{false};
  std::atomic<bool> release{false};
  std::thread sitter([&] {
    VESK::Emitter<void(int)> emitter;
    RecordingListener listener;
    VESK::connect(emitter, listener, [&](int) {
      inSlot = true;
      EXPECT_TRUE(waitUntil([&] { return release.load(); }));
    });
    emitter.send(1, VESK::Auto);
    listener.disconnect();
  });
  ASSERT_TRUE(waitUntil([&] { return inSlot.load(); }));

  const Thread self = Thread::getCurrentThread();
  std::atomic<int> live{0};
  int keptAfterCut = 0;
  int deletedElsewhere = 0;
  for (int i = 0; i < 300; ++i) {
    VESK::Emitter<void(int)> emitter;
    RecordingListener listener;
    auto diedOn = std::make_shared<std::atomic<std::thread::id>>();
    VESK::connect(
        emitter, listener,
        [tracked = Tracked(live), witness = DeathWitness(diedOn)](int) {});
    emitter.send(i, VESK::Auto);  // holds the connection, then ends
    if (i % 2 == 0) {
      emitter.disconnectFrom(&listener, VESK::DeliverPending);
    } else {
      listener.disconnect();
    }
    if (live.load() != 0) ++keptAfterCut;
    if (diedOn->load() != std::this_thread::get_id()) ++deletedElsewhere;
    live = 0;  // a kept one must not spoil the next rounds
  }
  release = true;
  sitter.join();
  EXPECT_EQ(keptAfterCut, 0);
  EXPECT_EQ(deletedElsewhere, 0);
}

// Every thread but one cuts at full speed while that one sits in a slot:
// nothing piles up, and the sitting thread deletes nothing it did not hold.
TEST(Reclamation, SittingThreadDeletesOnlyWhatItsEmissionHeld) {
  std::atomic<bool> inSlot{false};
  std::atomic<bool> release{false};
  std::atomic<int> deletedBySitter{0};
  std::thread::id sitterId;
  std::thread sitter([&] {
    VESK::Emitter<void(int)> emitter;
    RecordingListener listener;
    VESK::connect(emitter, listener, [&](int) {
      inSlot = true;
      EXPECT_TRUE(waitUntil([&] { return release.load(); }));
    });
    emitter.send(1, VESK::Auto);
    listener.disconnect();
  });
  sitterId = sitter.get_id();
  ASSERT_TRUE(waitUntil([&] { return inSlot.load(); }));
  std::vector<std::thread> cutters;
  std::atomic<int> live{0};
  for (int t = 0; t < 2; ++t) {
    cutters.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        VESK::Emitter<void(int)> emitter;
        RecordingListener listener;
        auto diedOn = std::make_shared<std::atomic<std::thread::id>>();
        VESK::connect(
            emitter, listener,
            [tracked = Tracked(live), witness = DeathWitness(diedOn)](int) {});
        emitter.send(i, VESK::Auto);
        listener.disconnect();
        if (diedOn->load() == sitterId) ++deletedBySitter;
      }
    });
  }
  for (std::thread& cutter : cutters) cutter.join();
  EXPECT_EQ(live.load(), 0);
  release = true;
  sitter.join();
  EXPECT_EQ(deletedBySitter.load(), 0);
}

}  // namespace
