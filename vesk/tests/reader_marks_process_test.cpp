// The read side of the global connection lock at the level of the process:
// mutual exclusion over many rounds (with membarrier where the kernel has
// it), also once membarrier starts failing, writers that wait for a long
// read hold without burning a CPU, and what a forked child or an exit()
// from a slot leaves behind.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "signal_test_support.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define UNDER_THREAD_SANITIZER 1
#endif

// Allocation failures on demand: the allocation `failIn` steps from now on
// this thread throws std::bad_alloc (-1: none does). Over-aligned
// allocations (the library's per-thread records) are counted.
namespace {
constinit thread_local int failIn = -1;
std::atomic<long> overAlignedAllocations{0};

void failIfDue() {
  if (failIn < 0) return;
  if (failIn-- == 0) throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) {
  failIfDue();
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  failIfDue();
  ++overAlignedAllocations;
  const auto align = static_cast<std::size_t>(alignment);
  const std::size_t rounded = (size + align - 1) / align * align;
  if (void* memory = std::aligned_alloc(align, rounded ? rounded : align)) {
    return memory;
  }
  throw std::bad_alloc();
}
// GCC takes these replacements for mismatched pairs once inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
  std::free(memory);
}

namespace {

using namespace std::chrono_literals;
using VESK::Thread;
using vesk_test::RecordingListener;
using vesk_test::Tracked;
using vesk_test::waitUntil;

TOLB::ReadWriteLock& globalLock() { return *VESK::GetGlobalConnectionLock(); }

// Runs `body` in a forked child and returns its exit code; -1 when it did
// not end within the deadline (it is killed then).
int runInChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(body());
  if (child < 0) return -2;
  const auto deadline = std::chrono::steady_clock::now() + vesk_test::kDeadline;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// Connects and cuts `rounds` connections on this thread, with an emission
// on each; returns how many captures were still alive after their cut.
int capturesLeftAfterCuts(int rounds) {
  std::atomic<int> live{0};
  int left = 0;
  for (int i = 0; i < rounds; ++i) {
    VESK::Emitter<void(int)> emitter;
    RecordingListener listener;
    VESK::connect(emitter, listener, [tracked = Tracked(live)](int) {});
    emitter.send(i, VESK::Auto);
    if (i % 2 == 0) {
      listener.disconnect();
    } else {
      emitter.disconnectFrom(&listener, VESK::DeliverPending);
    }
    if (live.exchange(0) != 0) ++left;
  }
  return left;
}

// Readers and a writer of the global lock check, inside their holds, that
// the other side is not inside too (the store-load pattern the reader
// marks rest on); returns how many times one was.
long exclusionViolations(int writes) {
  std::atomic<int> readersIn{0};
  std::atomic<int> writerIn{0};
  std::atomic<long> violations{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load(std::memory_order_relaxed)) {
        globalLock().readLock();
        readersIn.fetch_add(1, std::memory_order_relaxed);
        if (writerIn.load(std::memory_order_relaxed) != 0) ++violations;
        readersIn.fetch_sub(1, std::memory_order_relaxed);
        globalLock().unlockRead();
      }
    });
  }
  for (int w = 0; w < writes; ++w) {
    globalLock().writeLock();
    writerIn.store(1, std::memory_order_relaxed);
    if (readersIn.load(std::memory_order_relaxed) != 0) ++violations;
    writerIn.store(0, std::memory_order_relaxed);
    globalLock().unlockWrite();
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  return violations.load();
}

TEST(ReaderMarksLitmus, ReadersAndWritersExcludeEachOther) {
  EXPECT_EQ(exclusionViolations(20000), 0);
}

// Makes every membarrier call fail with EPERM from now on, as a sandbox's
// seccomp filter installed after start would.
[[maybe_unused]] bool refuseMembarrier() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_membarrier, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// membarrier refused after the lock has chosen it: readers and writers
// still exclude each other, and connecting and cutting still work.
TEST(ReaderMarksLitmus, ExclusionHoldsOnceMembarrierIsRefused) {
#if defined(UNDER_THREAD_SANITIZER)
  GTEST_SKIP() << "no membarrier under ThreadSanitizer, and threads in a "
                  "forked child are not supported there";
#else
  globalLock().readLock();  // the lock exists (and chose its path) first
  globalLock().unlockRead();
  const int result = runInChild([] {
    Thread::getCurrentThread();
    if (!refuseMembarrier()) return 3;
    if (exclusionViolations(5000) != 0) return 1;
    return capturesLeftAfterCuts(100) == 0 ? 0 : 2;
  });
  EXPECT_EQ(result, 0);
#endif
}

// The scheduler state of thread `tid` of this process: 'R' while it runs
// or waits for a CPU (a spinning or yielding thread), 'S' while it sleeps.
char schedulerState(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat",
                static_cast<int>(tid));
  std::FILE* file = std::fopen(path, "r");
  if (!file) return '?';
  char line[512] = {};
  const std::size_t length = std::fread(line, 1, sizeof line - 1, file);
  std::fclose(file);
  // "tid (name) S ...": the name may hold spaces and parentheses.
  const char* end = nullptr;
  for (std::size_t i = 0; i < length; ++i) {
    if (line[i] == ')') end = line + i;
  }
  return end && end + 2 < line + length ? end[2] : '?';
}

// Client code holds the public read lock for a while: a thread that
// connects meanwhile waits asleep, not spinning or yielding on a CPU.
TEST(ReaderMarksWriters, WaitAsleepForALongReadHold) {
  std::atomic<bool> holding{false};
  std::atomic<pid_t> writerTid{0};
  std::atomic<bool> connected{false};
  int samples = 0;
  int runnable = 0;
  std::thread reader([&] {
    globalLock().readLock();  // the first registers this thread's mark
    globalLock().unlockRead();
    globalLock().readLock();  // a fast hold
    holding = true;
    EXPECT_TRUE(waitUntil([&] { return writerTid.load() != 0; }));
    // Holding for a while is the case under test; the writer's state is
    // sampled meanwhile.
    for (; samples < 100; ++samples) {
      std::this_thread::sleep_for(5ms);
      if (schedulerState(writerTid.load()) == 'R') ++runnable;
    }
    EXPECT_FALSE(connected.load());
    globalLock().unlockRead();
  });
  ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
  VESK::Emitter<void(int)> emitter;
  RecordingListener listener;
  Thread::getCurrentThread();
  writerTid = static_cast<pid_t>(syscall(SYS_gettid));
  VESK::connect(emitter, listener, [](int) {});
  connected = true;
  reader.join();
  listener.disconnect();
  EXPECT_LT(runnable, samples / 2) << "the writer spun while it waited";
}

// What a thread that was reading or delivering when the process forked
// leaves to the child, where that thread does not exist.
struct HeldAtFork {
  const char* name;
  void (*hold)(std::atomic<bool>& holding, std::atomic<bool>& release);
};

const HeldAtFork kHeldAtFork[] = {
    {"a fast read hold",
     [](std::atomic<bool>& holding, std::atomic<bool>& release) {
       globalLock().readLock();  // the first registers this thread's mark
       globalLock().unlockRead();
       globalLock().readLock();
       holding = true;
       EXPECT_TRUE(waitUntil([&] { return release.load(); }));
       globalLock().unlockRead();
     }},
    {"a slot of a same-thread emission",
     [](std::atomic<bool>& holding, std::atomic<bool>& release) {
       VESK::Emitter<void(int)> emitter;
       RecordingListener listener;
       VESK::connect(emitter, listener, [&](int) {
         holding = true;
         EXPECT_TRUE(waitUntil([&] { return release.load(); }));
       });
       emitter.send(1, VESK::Auto);
       listener.disconnect();
     }},
};

// The child connects, cuts and deletes as if it had been alone.
TEST(ReaderMarksFork, ChildIsFreeOfTheParentsOtherThreads) {
#if defined(UNDER_THREAD_SANITIZER)
  GTEST_SKIP() << "ThreadSanitizer does not follow a multithreaded fork";
#else
  for (const HeldAtFork& c : kHeldAtFork) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread other([&] { c.hold(holding, release); });
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
    const int result =
        runInChild([] { return capturesLeftAfterCuts(1000) == 0 ? 0 : 1; });
    release = true;
    other.join();
    EXPECT_EQ(result, 0) << "-1: the child hung";
  }
#endif
}

// Checked after exit() has run the thread-local destructors of the thread
// that called it from a slot: connections cut afterwards, by a new thread,
// are deleted at once.
void checkAfterExit() {
  int left = -1;
  std::thread([&] {
    Thread::getCurrentThread();
    left = capturesLeftAfterCuts(50);
  }).join();
  std::fflush(nullptr);
  _exit(left == 0 ? 0 : 1);
}

TEST(ReaderMarksExit, ExitFromASlotLeavesNothingHeld) {
  const int result = runInChild([] {
    std::atexit(checkAfterExit);
    VESK::Emitter<void(int)> emitter;
    RecordingListener listener;
    VESK::connect(emitter, listener, [](int) { std::exit(7); });
    emitter.send(1, VESK::Auto);
    return 2;  // not reached
  });
  EXPECT_EQ(result, 0);
}

// A thread's first read hold makes its record; when that fails for lack of
// memory, the read hold fails with it and nothing stays held: writers get
// through.
TEST(ReaderMarksExceptions, FailedFirstReadHoldLeavesTheLockFree) {
#if defined(UNDER_THREAD_SANITIZER)
  GTEST_SKIP() << "ThreadSanitizer does not follow a multithreaded fork";
#else
  const int result = runInChild([] {
    // Threads that stay alive take every record there is to reuse, until
    // one has to be made: the next thread makes one too.
    std::vector<std::thread> keepers;
    std::atomic<bool> release{false};
    for (int i = 0; i < 256; ++i) {
      const long before = overAlignedAllocations.load();
      std::atomic<bool> claimed{false};
      keepers.emplace_back([&] {
        globalLock().readLock();
        globalLock().unlockRead();
        claimed = true;
        while (!release.load()) std::this_thread::sleep_for(1ms);
      });
      while (!claimed.load()) std::this_thread::yield();
      if (overAlignedAllocations.load() != before) break;
    }
    int failures = 0;
    std::thread([&] {
      failIn = 0;
      try {
        globalLock().readLock();
        globalLock().unlockRead();
      } catch (const std::bad_alloc&) {
        ++failures;
      }
      failIn = -1;
    }).join();
    const int left = capturesLeftAfterCuts(10);  // writers get through
    release = true;
    for (std::thread& keeper : keepers) keeper.join();
    if (failures != 1) return 3;
    return left == 0 ? 0 : 1;
  });
  EXPECT_EQ(result, 0) << "-1: a writer hung";
#endif
}

}  // namespace
