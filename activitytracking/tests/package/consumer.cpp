// Uses only <activitytracking/activitytracking.h> and the installed package:
// creates trackers and a composite, adds listeners and sees their state
// changes arrive from the library's dispatcher thread.
#include <activitytracking/activitytracking.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace at = activitytracking;

namespace {

// Collects the states one listener reports: record runs on the thread that calls the listener,
// while main blocks in waitFor until enough have arrived.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<at::State> states;
  std::thread::id thread;

  void record(at::State now) {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(now);
    // Overwritten on every call, so it keeps only the latest caller's thread, which main compares
    // with its own.
    thread = std::this_thread::get_id();
    changed.notify_all();
  }
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    // Returns false if fewer than count states arrive within 15 s; the predicate is checked under
    // the lock first, so states recorded before the wait are not missed.
    return changed.wait_for(lock, std::chrono::seconds(15),
                            [&] { return states.size() >= count; });
  }
};

int fail(const char* what) {
  std::fprintf(stderr, "activitytrack package: %s\n", what);
  return 1;
}

// The version macros, which <activitytracking/activitytracking.h> includes,
// against the version the installed package reports (CMake or pkg-config).
#define CONSUMER_TEXT(x) #x
// Two levels so that the macro arguments expand before # turns them into text, e.g. 1, 2, 3 become
// "1" "." "2" "." "3", joined into "1.2.3".
#define CONSUMER_VERSION_TEXT(major, minor, patch) \
  CONSUMER_TEXT(major) "." CONSUMER_TEXT(minor) "." CONSUMER_TEXT(patch)
bool versionMatches() {
  const char* built = CONSUMER_VERSION_TEXT(ACTIVITYTRACK_VERSION_MAJOR,
                                            ACTIVITYTRACK_VERSION_MINOR,
                                            ACTIVITYTRACK_VERSION_PATCH);
  // Checks at compile time that the combined number matches its parts, e.g. 1.2.3 gives 10000 +
  // 200 + 3 = 10203.
  static_assert(ACTIVITYTRACK_VERSION == ACTIVITYTRACK_VERSION_MAJOR * 10000 +
                                             ACTIVITYTRACK_VERSION_MINOR * 100 +
                                             ACTIVITYTRACK_VERSION_PATCH);
  // Compared as text, so any difference in any part makes main fail.
  return std::strcmp(built, EXPECTED_VERSION) == 0;
}

}  // namespace

int main() {
  if (!versionMatches()) return fail("version macros");
  if (std::strcmp(at::stateName(at::Busy), "Busy") != 0) {
    return fail("stateName");
  }
  std::shared_ptr<at::ActivityTracker> ui = at::createUIActivityTracker(1);
  std::shared_ptr<at::ActivityTracker> execution =
      at::createExecutionActivityTracker(1, 1);
  auto overall = at::createCompositeActivityTracker({ui, execution});
  Seen seenUi, seenOverall;
  // Declared after what they record into: removed before it goes.
  at::ScopedListener uiListener(
      ui, [&](at::State now, at::State) { seenUi.record(now); });
  at::ScopedListener overallListener(
      overall, [&](at::State now, at::State) { seenOverall.record(now); });

  at::setIdleTimeout(execution, 2);
  at::recordUIEvent();
  // Each listener must see exactly two changes before the states are compared.
  if (!seenUi.waitFor(2) || !seenOverall.waitFor(2)) {
    return fail("no Active then Idle");
  }
  if (seenUi.states != std::vector<at::State>{at::Active, at::Idle} ||
      seenOverall.states != std::vector<at::State>{at::Active, at::Idle}) {
    return fail("unexpected states");
  }
  if (seenUi.thread == std::this_thread::get_id()) {
    return fail("listener ran on the reporting thread");
  }
  // The UI tracker is expected to report a busy time-out of 0.
  if (at::getIdleTimeout(execution) != 2 || at::getBusyTimeout(ui) != 0) {
    return fail("time-outs");
  }
  std::puts("activitytrack package: ok");
  return 0;
}
