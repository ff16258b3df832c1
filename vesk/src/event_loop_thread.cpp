#include "vesk/event_loop_thread.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <future>
#include <utility>

#include "thread_impl.h"

namespace VESK {

namespace {

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeAll(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

// The loop sleeps on `pending` itself (a futex word), so waking it costs a
// poster one system call and no lock.
struct EventLoopThread::WakeState {
  explicit WakeState(std::string threadName) : name(std::move(threadName)) {}

  // 1 once a post (or a stop request) arrived since the last batch.
  std::atomic<std::uint32_t> pending{0};
  std::atomic<bool> sleeping{false};  // the loop waits on `pending`
  std::atomic<bool> stopRequested{false};
  // For the start only: the name to register and the handle (or failure)
  // that the constructor waits for. Used by the loop's thread alone once
  // the constructor has its handle.
  const std::string name;
  std::promise<Thread> registered;

  // Runs on posting threads. Either the loop sees `pending` before it
  // sleeps, or this sees `sleeping` and wakes it (both seq_cst); a wake-up
  // that comes between the loop's look and its sleep finds the word
  // changed, and the sleep returns at once.
  void wake() {
    pending.store(1);
    if (sleeping.load()) futexWakeAll(pending);
  }

  // Sleeps until a post arrives or a stop is asked for; false for a stop.
  bool sleepUntilWoken() {
    sleeping.store(true);
    while (pending.load() == 0 && !stopRequested.load()) futexWait(pending, 0);
    sleeping.store(false);
    return !stopRequested.load();
  }

  void requestStop() {
    stopRequested.store(true);
    pending.store(1);  // a sleep about to begin returns at once
    futexWakeAll(pending);
  }
};

namespace {

// Before going to sleep, the loop stays awake for a few microseconds,
// watching for a post: the next message of a stream, or the next request of
// a blocking sender, then costs neither its sender a system call to wake
// the loop nor the loop a sleep. Only worth it when the loop may run beside
// its senders, on another processor; a loop confined to one processor would
// only keep its senders from running.
bool postArrivesSoon(const std::atomic<std::uint32_t>& pending) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::microseconds(10);
  do {
    for (int spin = 0; spin < 64; ++spin) {
      if (pending.load(std::memory_order_relaxed) != 0) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (Clock::now() < until);
  return false;
}

// Whether the calling thread may run on more than one processor.
bool runsOnSeveralProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  return CPU_COUNT(&allowed) > 1;
}

}  // namespace

EventLoopThread::EventLoopThread(std::string name)
    : state_(std::make_shared<WakeState>(std::move(name))) {
  std::future<Thread> handle = state_->registered.get_future();
  worker_ = std::thread(&EventLoopThread::run, state_);
  try {
    thread_ = handle.get();
  } catch (...) {
    worker_.join();
    throw;
  }
}

EventLoopThread::~EventLoopThread() {
  if (worker_.get_id() == std::this_thread::get_id()) {
    state_->requestStop();
    worker_.detach();
    return;
  }
  stop();
}

void EventLoopThread::stop() {
  if (!worker_.joinable()) return;
  state_->requestStop();
  worker_.join();
}

void EventLoopThread::run(std::shared_ptr<WakeState> state) {
  try {
    Thread::registerThread(state->name, [state] { state->wake(); });
    state->registered.set_value(Thread::getCurrentThread());
  } catch (...) {
    state->registered.set_exception(std::current_exception());
    return;
  }
  const Thread self = Thread::getCurrentThread();
  const bool mayStayAwake = runsOnSeveralProcessors();
  for (;;) {
    state->pending.store(0);
    // One batch: what is queued now. Slots that post to this thread, and
    // posters faster than the slots, wait for the next batch, so the stop
    // request below is looked at however busy the queue is.
    self.processCurrentQueue();
    if (state->stopRequested.load()) break;
    if (state->pending.load() != 0 || self.getQueueSize() > 0) continue;
    if (mayStayAwake && postArrivesSoon(state->pending)) continue;
    if (!state->sleepUntilWoken()) break;
  }
  self.processCurrentQueue();  // what was queued when the stop was asked for
  // From here on nothing processes this queue: posts are dropped, which
  // releases their blocking senders, and the name no longer finds it.
  closeThreadRecord(*detail::ThreadAccess::record(self));
}

}  // namespace VESK
