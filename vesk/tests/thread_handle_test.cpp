/*
 * Tests for Thread handles obtained with getCurrentThread. A thread gets its record on its first
 * getCurrentThread call, and getCurrentThreadIfRegistered returns an empty handle until then.
 * Equal handles mean the same record. Copies compare equal, and a moved-from handle becomes empty.
 * Each thread has its own record, and a handle can still be read after its thread has exited.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vesk/thread.h"

namespace {

using VESK::Thread;

TEST(ThreadHandle, SameThreadSameRecord) {
  Thread first = Thread::getCurrentThread();
  Thread second = Thread::getCurrentThread();
  EXPECT_FALSE(first.isEmpty());
  EXPECT_EQ(first, second);
  EXPECT_EQ(Thread::getCurrentThreadIfRegistered(), first);
}

// The lambda captures by reference, and join() finishes the thread before the checks below read
// the flags and the name it wrote.
TEST(ThreadHandle, NewThreadIsUnknownUntilFirstLookup) {
  bool emptyBefore = false, sameAfter = false;
  std::string name;
  std::thread([&] {
    emptyBefore = Thread::getCurrentThreadIfRegistered().isEmpty();
    Thread created = Thread::getCurrentThread();
    sameAfter = Thread::getCurrentThreadIfRegistered() == created;
    name = created.getName();
  }).join();
  EXPECT_TRUE(emptyBefore);
  EXPECT_TRUE(sameAfter);
  EXPECT_EQ(name, "unnamed thread");
}

TEST(ThreadHandle, CopyAndMove) {
  Thread original = Thread::getCurrentThread();
  Thread copy(original);
  EXPECT_EQ(copy, original);
  Thread moved(std::move(copy));
  EXPECT_EQ(moved, original);
  // Moving out of a handle, by construction here and by assignment below, leaves the source empty,
  // like a default-built Thread.
  EXPECT_TRUE(copy.isEmpty());  // NOLINT(bugprone-use-after-move)
  Thread assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned, original);
  EXPECT_TRUE(moved.isEmpty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(Thread().isEmpty());
}

TEST(ThreadHandle, ThreadsHaveDistinctRecordsThatOutliveThem) {
  constexpr int kThreads = 8;
  std::vector<Thread> handles(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&handles, i] {
      handles[i] = Thread::getCurrentThread();
      EXPECT_EQ(Thread::getCurrentThread(), handles[i]);
    });
  }
  for (auto& thread : threads) thread.join();

  // The main thread's handle is appended, so the distinctness loop also compares it with the eight
  // workers: 9 handles give 36 pairs.
  handles.push_back(Thread::getCurrentThread());
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (i < kThreads) {
      // These threads were already joined, so getName must still work on the record of a thread
      // that has exited.
      EXPECT_EQ(handles[i].getName(), "unnamed thread");  // valid after exit
    }
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_FALSE(handles[i] == handles[j]) << i << " and " << j;
    }
  }
}

}  // namespace
