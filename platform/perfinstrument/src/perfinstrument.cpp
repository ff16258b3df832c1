/*
 * Keeps a process-wide registry of named events and passes their start and stop notifications to
 * at most one installed listener sink. Controls::getHandle creates an event's record on first use
 * and returns a handle pointing into it, so every handle for one name shares one enabled flag.
 * Listeners::onEventStart and onEventStop number events from a global counter and call the sink
 * with sinkMutex held, and install and uninstall change the sink under that same lock. The testing
 * RecordingListener installs itself when built, logs each report with its thread, and can be set
 * to throw; its state is guarded by sinkMutex too.
 */
#include "perfinstrument/perfinstrument.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace instrument {

// Defaults to enabled, so an event reports from its first use until setEnabled(false) is called.
struct EventRecord {
  std::string name;
  std::atomic<bool> enabled{true};
};

namespace {

std::mutex& registryMutex() {
  static auto* mutex = new std::mutex;  // never destroyed: handles outlive it
  return *mutex;
}

// Event records by name; guarded by registryMutex(). Never freed.
std::map<std::string, EventRecord*, std::less<>>& registry() {
  static auto* records = new std::map<std::string, EventRecord*, std::less<>>;
  return *records;
}

std::mutex sinkMutex;
ListenerSink* installedSink = nullptr;  // guarded by sinkMutex
std::atomic<std::uint64_t> nextEventId{1};
std::atomic<int> handledExceptionCount{0};

}  // namespace

Controls controls;
Listeners listeners;

bool EventHandle::isEnabled() const noexcept {
  // Relaxed: the flag publishes no other data with it.
  return record_->enabled.load(std::memory_order_relaxed);
}

// The view stays valid because records are never freed and their names are written only before
// they enter the registry.
std::string_view EventHandle::name() const noexcept { return record_->name; }

void EventHandle::setEnabled(bool enabled) noexcept {
  record_->enabled.store(enabled);
}

EventHandle Controls::getHandle(std::string_view name) {
  std::lock_guard<std::mutex> lock(registryMutex());
  auto& records = registry();
  // The std::less<> comparator lets a string_view be looked up without building a std::string.
  auto found = records.find(name);
  if (found == records.end()) {
    // The unique_ptr frees the record if emplace throws; release() hands ownership to the map only
    // once the entry exists.
    auto record = std::make_unique<EventRecord>();
    record->name = std::string(name);
    found = records.emplace(record->name, record.get()).first;
    record.release();
  }
  return EventHandle(found->second);
}

EventId Listeners::onEventStart(const EventHandle& handle, Context,
                                EventValue) {
  // Taken before the lock and even with no sink installed, so ids are unique across threads and
  // start at 1.
  EventId id{nextEventId.fetch_add(1)};
  std::lock_guard<std::mutex> lock(sinkMutex);
  // The sink runs with sinkMutex held, so uninstall waits for a call in progress, and a sink that
  // calls back into Listeners or RecordingListener's accessors deadlocks.
  if (installedSink) installedSink->started(handle, id);
  return id;
}

void Listeners::onEventStop(const EventHandle& handle, Context, EventId id,
                            EventValue) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  if (installedSink) installedSink->stopped(handle, id);
}

void Listeners::install(ListenerSink* sink) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  // The first sink stays installed when this throws.
  if (installedSink) throw std::logic_error("a listener is already installed");
  installedSink = sink;
  installed_.store(true, std::memory_order_release);
}

void Listeners::uninstall(ListenerSink* sink) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  // A sink that is not the installed one is ignored, so it cannot remove another.
  if (installedSink != sink) return;
  installedSink = nullptr;
  installed_.store(false, std::memory_order_release);
}

void ScopedEventInstrument::handleDestructorsException() noexcept {
  handledExceptionCount.fetch_add(1);
}

int ScopedEventInstrument::handledExceptions() noexcept {
  return handledExceptionCount.load();
}

namespace testing {

// Guarded by sinkMutex: the sink is only called with it held, and the
// accessors below take it too.
struct RecordingListener::State {
  std::vector<RecordedEvent> events;
  bool throwOnStart = false;
  bool throwOnStop = false;
};

// Throws, through install, when another sink is already installed.
RecordingListener::RecordingListener() : state_(new State) {
  listeners.install(this);
}

RecordingListener::~RecordingListener() {
  // Uninstalled before the state is freed, so no report can reach it afterwards.
  listeners.uninstall(this);
  delete state_;
}

void RecordingListener::started(const EventHandle& handle, EventId id) {
  // Recorded before the optional throw, so a failed report still appears in events().
  state_->events.push_back(RecordedEvent{std::string(handle.name()), true, id,
                                         std::this_thread::get_id()});
  if (state_->throwOnStart) throw std::runtime_error("start report failed");
}

void RecordingListener::stopped(const EventHandle& handle, EventId id) {
  state_->events.push_back(RecordedEvent{std::string(handle.name()), false, id,
                                         std::this_thread::get_id()});
  if (state_->throwOnStop) throw std::runtime_error("stop report failed");
}

std::vector<RecordedEvent> RecordingListener::events() const {
  std::lock_guard<std::mutex> lock(sinkMutex);
  // A copy taken under the lock, so the caller may read it while reports continue.
  return state_->events;
}

int RecordingListener::startCount(std::string_view name) const {
  std::lock_guard<std::mutex> lock(sinkMutex);
  int count = 0;
  for (const auto& event : state_->events) {
    // The bool adds 0 or 1: for start a, stop a, start a, startCount("a") is 2.
    count += event.isStart && event.name == name;
  }
  return count;
}

int RecordingListener::stopCount(std::string_view name) const {
  std::lock_guard<std::mutex> lock(sinkMutex);
  int count = 0;
  for (const auto& event : state_->events) {
    count += !event.isStart && event.name == name;
  }
  return count;
}

void RecordingListener::setThrowOnStart(bool throwOnStart) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  state_->throwOnStart = throwOnStart;
}

void RecordingListener::setThrowOnStop(bool throwOnStop) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  state_->throwOnStop = throwOnStop;
}

}  // namespace testing
}  // namespace instrument
