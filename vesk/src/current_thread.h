// The current-thread lookup: which record the calling thread denotes, in
// plain mode (its own record, bound through a thread-local slot) or, while
// the process hosts the computing engine, in engine mode (the registered
// main thread of the engine instance whose context is active).
#pragma once

#include "thread_impl.h"
#include "tolb/thread_annotations.h"

namespace VESK {

// What a lookup does for a thread that has no record yet.
enum class IfAbsent { Create, ReturnNull };

// The calling thread's record; for a thread without one, a new record or
// null as `ifAbsent` says. Takes the thread registry lock for reading in
// engine mode.
ThreadImpl* lookupCurrentThread(IfAbsent ifAbsent)
    TOLB_EXCLUDES(threadRegistryLock());

// lookupCurrentThread(IfAbsent::Create) for registerThread, which already
// holds the registry lock for writing.
ThreadImpl* lookupCurrentThreadForRegistration()
    TOLB_REQUIRES(threadRegistryLock());

// The record that lookupCurrentThread(IfAbsent::Create) would return, or
// null when it would have to create one (the thread has none yet). Creates
// nothing.
ThreadImpl* lookupSendingThread() TOLB_EXCLUDES(threadRegistryLock());

}  // namespace VESK
