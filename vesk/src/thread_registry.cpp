// Thread registration and lookup by name: the name registry, the engine
// registry and the one-time publication of the engine's main thread.
#include "thread_registry.h"

#include <enginequery/enginequery.h>

#include <atomic>
#include <future>
#include <map>
#include <string>
#include <utility>

#include "current_thread.h"

namespace VESK {
namespace {

// Both maps are made on first use and never freed.
struct Registries {
  std::map<std::string, ThreadImpl*> names
      TOLB_GUARDED_BY(threadRegistryLock());
  std::map<std::uint64_t, ThreadImpl*> engines
      TOLB_GUARDED_BY(threadRegistryLock());
};

Registries& registries() {
  static auto* const registries = new Registries;
  return *registries;
}

// The engine's main thread: its instance id is published once, by the first
// registration under mainThreadName. Built at load; destroyed at unload in
// reverse order, so a promise never fulfilled breaks its waiters then.
const std::string mainName{mainThreadName};
std::promise<unsigned long> mainThreadPromise;
const std::shared_future<unsigned long> mainThreadFuture =
    mainThreadPromise.get_future().share();
bool mainIdPublished TOLB_GUARDED_BY(threadRegistryLock()) = false;
// 0 until a getNamedThread(mainThreadName) has taken the id from the future.
std::atomic<std::uint64_t> cachedMainEngineId{0};

std::atomic<bool> anEngineThreadRegistered{false};

// Publishes `record` as the main thread of the calling engine instance.
void registerMainThread(ThreadImpl* record)
    TOLB_REQUIRES(threadRegistryLock()) {
  const std::uint64_t id = enginequery::engineInstanceId();
  if (!mainIdPublished) {
    mainThreadPromise.set_value(id);
    mainIdPublished = true;
  }
  registries().engines[id] = record;
  anEngineThreadRegistered.store(true, std::memory_order_release);
}

// The engine instance id of the main thread, waiting (with no library lock
// held) until one has been published.
std::uint64_t mainEngineId() TOLB_EXCLUDES(threadRegistryLock()) {
  if (cachedMainEngineId.load() == 0) {
    // Waits on a copy of the shared state, so an unloading library breaks
    // the wait instead of destroying what it waits on.
    std::shared_future<unsigned long> future = mainThreadFuture;
    cachedMainEngineId.store(future.get());
  }
  return cachedMainEngineId.load();
}

ThreadImpl* findNamed(const std::string& name)
    TOLB_REQUIRES_SHARED(threadRegistryLock()) {
  const auto& names = registries().names;
  auto found = names.find(name);
  return found == names.end() ? nullptr : found->second;
}

}  // namespace

TOLB::ReadWriteLock& threadRegistryLock() {
  static TOLB::ReadWriteLock* const lock = new TOLB::ReadWriteLock;
  return *lock;
}

bool engineThreadRegistered() noexcept {
  return anEngineThreadRegistered.load(std::memory_order_acquire);
}

ThreadImpl* findEngineThread(std::uint64_t id) {
  const auto& engines = registries().engines;
  auto found = engines.find(id);
  return found == engines.end() ? nullptr : found->second;
}

void forgetNamesOf(const ThreadImpl& record) {
  TOLB::WriteLocker lock(threadRegistryLock());
  auto& names = registries().names;
  for (auto entry = names.begin(); entry != names.end();) {
    entry = entry->second == &record ? names.erase(entry) : std::next(entry);
  }
}

void Thread::registerThread(const std::string& name,
                            std::function<void()> wakeUp) {
  WakeUp callable;
  if (wakeUp) {
    callable = std::make_shared<const std::function<void()>>(std::move(wakeUp));
  }
  WakeUp previous;  // destroyed after the lock is released
  {
    TOLB::WriteLocker lock(threadRegistryLock());
    ThreadImpl* record = lookupCurrentThreadForRegistration();
    record->name = name;
    {
      TOLB::detail::StdMutexLock wakeUpLock(record->wakeUpMutex);
      previous = std::exchange(record->wakeUp, std::move(callable));
    }
    if (name == mainName) {
      registerMainThread(record);
    } else {
      registries().names[name] = record;
    }
  }
}

Thread Thread::getNamedThread(const std::string& name) {
  const bool isMain = name == mainName;
  // Before the lock: the registering thread is never held up by a waiter.
  const std::uint64_t mainId = isMain ? mainEngineId() : 0;
  TOLB::ReadLocker lock(threadRegistryLock());
  return Thread(isMain ? findEngineThread(mainId) : findNamed(name));
}

std::string Thread::getName() const {
  const ThreadImpl& self = record();
  TOLB::ReadLocker lock(threadRegistryLock());
  return self.name;
}

}  // namespace VESK
