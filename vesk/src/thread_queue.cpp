// A message thread's queue: posting with wake-up, the processing
// operations, clearing, and the end of a thread's life as a message thread.
#include <utility>

#include "instrumentation.h"
#include "thread_impl.h"
#include "thread_registry.h"

namespace VESK {
namespace {

// Empties the queue without running any slot.
void dropQueued(ThreadImpl& record) {
  QueuedPacket entry;
  while (record.queue.size() > 0) {
    if (!record.queue.try_pop(entry)) continue;
    // Counted as a delivery without a connection, exactly as a packet of a
    // DropPending cut: its slot does not run, and a blocking sender waiting
    // for it is released instead of stranded.
    entry->drop();
    entry.reset();
  }
}

void processStep(ThreadImpl& record) noexcept {
  try {
    QueuedPacket entry;
    if (!record.queue.try_pop(entry)) return;
    entry->deliver();
  } catch (...) {
    // Not a slot's exception: Payload::deliver, the one place that
    // discards those, has already done so, and the instrumentation hands its
    // own report failures to its handler. What can still arrive here is an
    // allocation failure of the delivery's machinery (the first lookup of
    // an instrumentation handle); the delivery was counted even so. Nothing
    // can be told about it: the step runs inside whatever loop drains this
    // queue, which has no stake in another thread's emission, the sender has
    // returned or has been released, and libvesk writes no log. It must not end
    // the loop either, so the next packet is processed as if this one had been
    // delivered.
  }
}

// Counts a processing call on `record` for as long as it runs.
class ProcessingScope {
 public:
  explicit ProcessingScope(ThreadImpl& record) : record_(record) {
    ++record_.processingDepth;
  }
  ~ProcessingScope() { --record_.processingDepth; }
  ProcessingScope(const ProcessingScope&) = delete;
  ProcessingScope& operator=(const ProcessingScope&) = delete;

 private:
  ThreadImpl& record_;
};

}  // namespace

void closeThreadRecord(ThreadImpl& record) {
  WakeUp wakeUp;  // destroyed after the lock is released
  {
    TOLB::detail::StdMutexLock lock(record.wakeUpMutex);
    record.closed = true;
    wakeUp = std::move(record.wakeUp);
  }
  forgetNamesOf(record);
  // Posts that pushed before the flag was set have not dropped their
  // packets: this does.
  dropQueued(record);
}

void Thread::post(const ConnectedPacket& packet) const {
  post(ConnectedPacket(packet));
}

void Thread::post(ConnectedPacket&& packet) const {
  ThreadImpl& self = record();
  self.queue.push(QueuedPacket(std::in_place, std::move(packet)));
  WakeUp wakeUp;
  bool closed;
  {
    TOLB::detail::StdMutexLock lock(self.wakeUpMutex);
    closed = self.closed;
    wakeUp = self.wakeUp;
  }
  if (closed) {
    // Nobody will process this queue again: release the sender now.
    dropQueued(self);
    return;
  }
  if (wakeUp) (*wakeUp)();
}

void Thread::process() const {
  ThreadImpl& self = record();
  VESK_INSTRUMENTATION_SCOPE("Thread::process()");
  ProcessingScope processing(self);
  while (self.queue.size() > 0) processStep(self);
}

void Thread::processOne() const {
  ThreadImpl& self = record();
  ProcessingScope processing(self);
  processStep(self);
}

void Thread::processCurrentQueue() const {
  ThreadImpl& self = record();
  VESK_INSTRUMENTATION_SCOPE("Thread::processCurrentQueue()");
  ProcessingScope processing(self);
  const auto queuedOnEntry = self.queue.size();
  for (decltype(self.queue.size()) steps = 0;
       steps < queuedOnEntry && self.queue.size() > 0; ++steps) {
    processStep(self);
  }
}

void Thread::clearQueue() const { dropQueued(record()); }

int Thread::getQueueSize() const {
  const auto size = record().queue.size();
  return size > 0 ? static_cast<int>(size) : 0;
}

bool Thread::processingMessages() const { return record().processingDepth > 0; }

}  // namespace VESK
