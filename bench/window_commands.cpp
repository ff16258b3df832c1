// Round trips through a running TARVEXWindow's command socket, as a product
// component makes them: executeJS("1+1") answered by javascriptReturn,
// getPosition answered with the rectangle, and how many getPosition
// commands a second one host serves when a client keeps 64 in flight.
// scripts/bench-web-windows.sh starts the host under Xvfb and passes
// TARVEX_COMMAND_SOCKET and TARVEX_BENCH_WINDOW.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "windowframing/framing.h"

namespace {

using Envelope = cefclient_messages::windowMessage;

class HostConnection {
 public:
  HostConnection() {
    const char* path = std::getenv("TARVEX_COMMAND_SOCKET");
    const char* window = std::getenv("TARVEX_BENCH_WINDOW");
    if (!path || !window) {
      throw std::runtime_error(
          "set TARVEX_COMMAND_SOCKET and TARVEX_BENCH_WINDOW");
    }
    window_ = window;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address)) {
      throw std::runtime_error(std::string("cannot connect to ") + path);
    }
  }
  ~HostConnection() { ::close(fd_); }

  const std::string& window() const { return window_; }

  void send(const std::string& frames) {
    for (std::size_t at = 0; at < frames.size();) {
      const ssize_t n =
          ::send(fd_, frames.data() + at, frames.size() - at, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("the host closed the connection");
      at += static_cast<std::size_t>(n);
    }
  }

  // Reads until `count` envelopes carrying `Kind` have arrived.
  template <class Has>
  void awaitCount(int count, Has has) {
    while (count > 0) {
      while (auto message = decoder_.nextEnvelope()) {
        if (((*message).*has)()) --count;
      }
      if (count == 0) return;
      char buffer[65536];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("the host closed the connection");
      decoder_.feed(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string window_;
  windowframing::FrameDecoder decoder_;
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
