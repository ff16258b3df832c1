#include "page_host.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "web_test_page.h"

namespace tarvexwindow::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kSession[] = "5e55104e-0000-4000-8000-00000000f11e";

}  // namespace

Envelope request(const std::string& id) {
  Envelope message;
  message.set_windowid(id);
  return message;
}

bool isError(const Envelope& m, const std::string& id) {
  return m.windowid() == id && m.has_command() &&
         m.command().command().rfind("error ", 0) == 0;
}

bool isErrorHolding(const Envelope& m, const std::string& id,
                    const std::string& part) {
  return isError(m, id) &&
         m.command().command().find(part) != std::string::npos;
}

SocketClient::SocketClient(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address),
                         sizeof address) == 0;
  timeval wait{0, 100000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

SocketClient::~SocketClient() { ::close(fd_); }

void SocketClient::send(const Envelope& message) {
  const std::string frame = windowframing::encodeFrame(message);
  ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
}

std::optional<Envelope> SocketClient::await(
    const std::function<bool(const Envelope&)>& wanted,
    std::chrono::seconds patience) {
  const auto deadline = Clock::now() + patience;
  for (;;) {
    while (unexamined_ < seen_.size()) {
      const Envelope& next = seen_[unexamined_++];
      if (wanted(next)) return next;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0) return std::nullopt;
    if (n > 0) decoder_.feed(buffer, static_cast<std::size_t>(n));
    while (auto message = decoder_.nextEnvelope()) {
      seen_.push_back(std::move(*message));
    }
  }
}

void PageHostTest::SetUp() {
  std::string pattern = fs::temp_directory_path() / "tarvex-pages-XXXXXX";
  root_ = ::mkdtemp(pattern.data());
  xvfb_.emplace(root_ + "/xvfb.txt");
  ASSERT_FALSE(xvfb_->display().empty()) << readFile(root_ + "/xvfb.txt");
  page_ = writeTestPage(root_);
  environment_ = {{"DISPLAY", xvfb_->display()},
                  {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                  {"TARVEX_SESSION_ID", kSession},
                  {"TARVEX_ENDPOINT_DIR", root_ + "/endpoints"},
                  {"XDG_RUNTIME_DIR", root_},
                  {"ORV_DIAGNOSTIC_DEST", root_ + "/host.log"}};
  auto hostEnvironment = environment_;
  for (const auto& [name, value] : this->hostEnvironment()) {
    hostEnvironment[name] = value;
  }
  host_ = spawn({TARVEXWINDOW_PATH, "--url=" + page_,
                 "--position=10,20,400,300", "--visible=1"},
                hostEnvironment, root_ + "/output.txt");
  ASSERT_TRUE(eventually([&] { return !socketPath().empty(); }))
      << diagnostics();
}

void PageHostTest::TearDown() {
  if (host_ > 0) {
    ::kill(-host_, SIGTERM);
    if (!waitForExit(host_)) ::kill(-host_, SIGKILL);
    waitForEmptyGroup(host_, std::chrono::seconds(10));
  }
  xvfb_.reset();
  if (!HasFailure()) fs::remove_all(root_);
}

std::string PageHostTest::firstWindow() const {
  return "window-" + std::to_string(host_) + "-1";
}

std::string PageHostTest::socketPath() const {
  return readFile(root_ + "/endpoints/" + kSession +
                  "/TarvexWindowCommandSocket");
}

bool PageHostTest::pageAnswers(SocketClient& client, const std::string& id) {
  Envelope title = request(id);
  title.mutable_executejsinfo()->set_script("'title: ' + document.title");
  const std::string expected = "\"title: " + std::string(kPageTitle) + "\"";
  return eventually([&] {
    client.send(title);
    const auto answer = client.await(
        [&](const Envelope& m) {
          return m.windowid() == id && m.has_javascriptreturninfo() &&
                 m.javascriptreturninfo().result().rfind("\"title: ", 0) == 0;
        },
        std::chrono::seconds(10));
    return answer && answer->javascriptreturninfo().result() == expected;
  });
}

Finished PageHostTest::tarvexctl(const std::vector<std::string>& arguments,
                                 const std::string& folder) {
  std::vector<std::string> command{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"",
                                   folder.empty() ? root_ : folder,
                                   TARVEXCTL_PATH};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runToEnd(command, environment_,
                  root_ + "/tarvexctl-" + std::to_string(runs_++));
}

std::string PageHostTest::hostFolder() const {
  return fs::read_symlink("/proc/" + std::to_string(host_) + "/cwd");
}

std::string PageHostTest::diagnostics() const {
  return "log:\n" + readFile(root_ + "/host.log") + "output:\n" +
         readFile(root_ + "/output.txt");
}

}  // namespace tarvexwindow::testing
