// EventLoopThread: a ready message thread. It starts a std::thread that
// registers under the given name, with a wake-up callable that wakes its
// loop, and processes its queue whenever woken. Listeners connected with
// thread() as their receiving thread then run their slots there.
//
//   VESK::EventLoopThread worker("worker");
//   VESK::connect(emitter, listener, slot, worker.thread());
//
// The loop processes its queue in batches of the packets present when each
// batch starts, and looks for a stop request between batches, so slots that
// post to their own thread (a self-rescheduling task), or posters faster
// than the slots, cannot keep it from stopping.
//
// Stopping: stop() (also run by the destructor) asks the loop to end; the
// loop finishes its batch, then runs the packets queued at that moment and
// ends. From then on the thread takes no packets: whatever is posted to it
// is dropped as a cleared packet is (the slot does not run, a blocking
// sender is released, the payload is freed at once), and
// Thread::getNamedThread no longer finds it by its name. Cut the listeners
// whose slots run there, on this thread, before stopping it; a later cut
// from another thread is still safe, since no slot runs there any more.
//
// Thread-safety: thread() may be called from any thread. Call stop() from
// one thread at a time, not from the loop's own thread (the destructor run
// on the loop's own thread, by one of its slots, lets the loop end on its
// own instead).
//
// Locks: the loop's end takes the thread registry lock to forget its name,
// with no other lock held (docs/locking.md).
//
// Ownership: the loop's wake-up state is shared with the registered wake-up
// callable, which the thread's record keeps until the loop ends.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "tolb/export.h"
#include "vesk/thread.h"

namespace VESK {

class VESK_EXPORT EventLoopThread {
 public:
  // Returns once the thread has registered under `name`; rethrows what the
  // registration threw.
  explicit EventLoopThread(std::string name);
  EventLoopThread(const EventLoopThread&) = delete;
  EventLoopThread& operator=(const EventLoopThread&) = delete;
  ~EventLoopThread();

  // The loop's message thread (registered before the constructor returns).
  Thread thread() const noexcept { return thread_; }

  // Ends the loop as described above and joins. Does nothing the second
  // time.
  void stop();

 private:
  struct WakeState;  // shared by the loop and its wake-up callable
  static void run(std::shared_ptr<WakeState> state);

  std::shared_ptr<WakeState> state_;
  Thread thread_;
  std::thread worker_;
};

}  // namespace VESK
