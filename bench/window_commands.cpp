// Round trips through a running TARVEXWindow's command socket, as a product
// component makes them: executeJS("1+1") answered by javascriptReturn,
// getPosition answered with the rectangle, and how many getPosition
// commands a second one host serves when a client keeps 64 in flight.
// scripts/bench-web-windows.sh starts the host under Xvfb and passes
// TARVEX_COMMAND_SOCKET and TARVEX_BENCH_WINDOW.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "windowclient/command_client.h"

namespace {

using windowclient::Envelope;

// The host's socket and the window the benchmarks address, from the
// environment.
class HostConnection {
 public:
  HostConnection()
      : client_(socketPath()), window_(variable("TARVEX_BENCH_WINDOW")) {}

  const std::string& window() const { return window_; }

  void send(const std::string& frames) { client_.sendBytes(frames); }

  // Reads until `count` envelopes that `has` holds for have arrived.
  template <class Has>
  void awaitCount(int count, Has has) {
    for (; count > 0; --count) {
      client_.await([&](const Envelope& m) { return (m.*has)(); },
                    windowclient::Clock::time_point::max());
    }
  }

 private:
  static std::string variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) {
      throw std::runtime_error(
          "set TARVEX_COMMAND_SOCKET and TARVEX_BENCH_WINDOW");
    }
    return value;
  }
  static std::string socketPath() { return variable("TARVEX_COMMAND_SOCKET"); }

  windowclient::CommandClient client_;
  std::string window_;
};

HostConnection& host() {
  static HostConnection connection;
  return connection;
}

std::string positionFrame() {
  Envelope message;
  message.set_windowid(host().window());
  auto* get = message.mutable_getpositioninfo();
  get->set_x(0);
  get->set_y(0);
  get->set_width(0);
  get->set_height(0);
  return windowframing::encodeFrame(message);
}

void BM_ExecuteJsRoundTrip(benchmark::State& state) {
  Envelope message;
  message.set_windowid(host().window());
  message.mutable_executejsinfo()->set_script("1+1");
  const std::string frame = windowframing::encodeFrame(message);
  for (auto _ : state) {
    host().send(frame);
    host().awaitCount(1, &Envelope::has_javascriptreturninfo);
  }
}
BENCHMARK(BM_ExecuteJsRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GetPositionRoundTrip(benchmark::State& state) {
  const std::string frame = positionFrame();
  for (auto _ : state) {
    host().send(frame);
    host().awaitCount(1, &Envelope::has_getpositioninfo);
  }
}
BENCHMARK(BM_GetPositionRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_GetPositionThroughput(benchmark::State& state) {
  constexpr int kInFlight = 64;
  std::string frames;
  for (int i = 0; i < kInFlight; ++i) frames += positionFrame();
  for (auto _ : state) {
    host().send(frames);
    host().awaitCount(kInFlight, &Envelope::has_getpositioninfo);
  }
  state.SetItemsProcessed(state.iterations() * kInFlight);
}
BENCHMARK(BM_GetPositionThroughput)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
