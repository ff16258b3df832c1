// Loads libactivitytrack with dlopen, uses it (a tracker, a report, a
// time-out change that the dispatcher applies), unloads it and checks that
// it is gone with its two threads, then does it all again.
//   unload_check <path of libactivitytrack.so>
#include <activitytracking/activitytracking.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <thread>

namespace at = activitytracking;

namespace {

std::size_t threadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(
      std::distance(begin(tasks), std::filesystem::directory_iterator()));
}

int fail(const char* what) {
  std::fprintf(stderr, "unload_check: %s\n", what);
  return 1;
}

template <class Function>
Function* find(void* library, const char* name) {
  return reinterpret_cast<Function*>(dlsym(library, name));
}

int loadUseUnload(const char* path) {
  const std::size_t threadsBefore = threadCount();
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) return fail(dlerror());

  auto* create = find<std::shared_ptr<at::UIActivityTracker>(unsigned int)>(
      library, "_ZN16activitytracking23createUIActivityTrackerEj");
  auto* report =
      find<void()>(library, "_ZN16activitytracking13recordUIEventEv");
  auto* setIdle =
      find<void(std::shared_ptr<at::ActivityTracker>, unsigned int)>(
          library,
          "_ZN16activitytracking14setIdleTimeoutESt10shared_ptrINS_"
          "15ActivityTrackerEEj");
  auto* getIdle = find<unsigned int(std::shared_ptr<at::ActivityTracker>)>(
      library,
      "_ZN16activitytracking14getIdleTimeoutESt10shared_ptrINS_"
      "15ActivityTrackerEE");
  if (!create || !report || !setIdle || !getIdle) return fail("symbols");

  {
    std::shared_ptr<at::ActivityTracker> tracker = create(1);
    report();
    setIdle(tracker, 7);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (getIdle(tracker) != 7) {
      if (std::chrono::steady_clock::now() > deadline) {
        return fail("the dispatcher did not apply the time-out");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (threadCount() < threadsBefore + 2) return fail("no library threads");

  if (dlclose(library) != 0) return fail(dlerror());
  if (dlopen(path, RTLD_NOW | RTLD_NOLOAD)) {
    return fail("still loaded after dlclose");
  }
  if (threadCount() != threadsBefore) return fail("threads left running");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: unload_check <library>");
  // A first thread makes ThreadSanitizer start its own background thread
  // now, not while the counts are taken.
  std::thread([] {}).join();
  for (int round = 0; round < 2; ++round) {
    if (const int result = loadUseUnload(argv[1])) return result;
  }
  std::puts("unload_check: loaded, used and unloaded twice");
  return 0;
}
