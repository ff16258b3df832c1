// The thread registries: message threads by name, and engine main threads
// by engine instance id, both guarded by the thread registry lock
// (thread_impl.h). Registration itself is Thread::registerThread.
#pragma once

#include <cstdint>

#include "thread_impl.h"
#include "tolb/thread_annotations.h"

namespace VESK {

// Set once a thread has registered as an engine's main thread; never goes
// back (records are never removed). Until then the engine registry is
// empty.
bool engineThreadRegistered() noexcept;

// The record registered for engine instance `id`, or null.
ThreadImpl* findEngineThread(std::uint64_t id)
    TOLB_REQUIRES_SHARED(threadRegistryLock());

// Takes every name that denotes `record` out of the name registry.
void forgetNamesOf(const ThreadImpl& record)
    TOLB_EXCLUDES(threadRegistryLock());

}  // namespace VESK
