// Case a: same-thread emit. One thread emits `void(int)` to 1 and to 4
// listeners and `void(std::u16string)` (32 characters) to one listener, all
// of them on the emitting thread; the figure is nanoseconds per emit. Also
// the cost of a connection's life: a signal and a listener made, connected,
// cut and destroyed (the cut is where libvesk's writers pay for cheap
// emits), alone and beside 1 and 3 busy threads of the same process:
// libvesk's writers force a fence on every CPU running a thread of the
// process, which interrupts those threads.
#include <QCoreApplication>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "peers/emit_subjects.h"

namespace tarvex::bench {
namespace {

template <class Subject, class Arg>
void emitLoop(benchmark::State& state, int listeners, Arg value) {
  Subject subject(listeners);
  for (auto _ : state) {
    subject.emit(value);
    if constexpr (std::is_same_v<Arg, int>) ++value;
  }
  benchmark::DoNotOptimize(subject.total());
}

// Connect and cut: one signal with one listener made, connected, cut and
// destroyed per iteration (the connection's whole life, with its ends).
template <class Subject>
void connectCutLoop(benchmark::State& state) {
  for (auto _ : state) {
    Subject subject(1);
    benchmark::DoNotOptimize(&subject);
  }
}

// Threads of the process that compute and never block while they run.
class BusyThreads {
 public:
  explicit BusyThreads(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        unsigned long spins = 0;
        while (!stop_.load(std::memory_order_relaxed)) {
          benchmark::DoNotOptimize(++spins);
        }
      });
    }
  }
  BusyThreads(const BusyThreads&) = delete;
  BusyThreads& operator=(const BusyThreads&) = delete;
  ~BusyThreads() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// connectCutLoop beside `busy` busy threads. The figure is wall time per
// iteration: CPU time of the connecting thread would not show what its
// fences cost the other threads, nor its waits for them.
template <class Subject>
void connectCutBesideBusyLoop(benchmark::State& state, int busy) {
  BusyThreads others(busy);
  long iterations = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Subject subject(1);
    benchmark::DoNotOptimize(&subject);
    ++iterations;
  }
  const auto end = std::chrono::steady_clock::now();
  reportMetric(state,
               nanosBetween(start, end) / static_cast<double>(iterations),
               "ns/op");
}

template <template <class> class Subject>
void registerSubject(const char* subject) {
  const std::string name = subject;
  benchmark::RegisterBenchmark(("a.int_1/" + name).c_str(),
                               emitLoop<Subject<int>, int>, 1, 0)
      ->MinTime(0.2);
  benchmark::RegisterBenchmark(("a.int_4/" + name).c_str(),
                               emitLoop<Subject<int>, int>, 4, 0)
      ->MinTime(0.2);
  benchmark::RegisterBenchmark(
      ("a.u16string_1/" + name).c_str(),
      emitLoop<Subject<std::u16string>, std::u16string>, 1, sample32())
      ->MinTime(0.2);
  benchmark::RegisterBenchmark(("a.connect_cut/" + name).c_str(),
                               connectCutLoop<Subject<int>>)
      ->MinTime(0.2);
  for (const int busy : {1, 3}) {
    benchmark::RegisterBenchmark(
        ("a.connect_cut_busy_" + std::to_string(busy) + "/" + name).c_str(),
        connectCutBesideBusyLoop<Subject<int>>, busy)
        ->MinTime(0.2);
  }
}

}  // namespace
}  // namespace tarvex::bench

int main(int argc, char** argv) {
  using namespace tarvex::bench;
  QCoreApplication application(argc, argv);
  registerSubject<OursSubject>("ours");
  registerSubject<QtSubject>("qt5");
  registerSubject<Signals2Subject>("signals2");
  registerSubject<SigcSubject>("sigc");
  registerSubject<StdFunctionSubject>("std_function");
  return runBenchmarks(argc, argv, "bench_same_thread_emit");
}
