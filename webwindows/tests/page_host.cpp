/*
 * Runs one host under a private Xvfb display in a fresh temporary folder and gives tests a socket
 * client that keeps every envelope it reads. SetUp must run first: it sets root_, host_ and the
 * environment that socketPath, tarvexctl and diagnostics rely on. SocketClient::await offers each
 * buffered envelope once, in arrival order, then reads more until its deadline.
 */
#include "page_host.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "web_test_page.h"

namespace tarvexwindow::testing {
namespace {

namespace fs = std::filesystem;

// A fixed session id, so socketPath knows which folder under TARVEX_ENDPOINT_DIR the host writes
// its socket path into.
constexpr char kSession[] = "5e55104e-0000-4000-8000-00000000f11e";

}  // namespace

Envelope request(const std::string& id) {
  Envelope message;
  message.set_windowid(id);
  return message;
}

bool isError(const Envelope& m, const std::string& id) {
  return windowclient::isErrorAbout(m, id);
}

bool isErrorHolding(const Envelope& m, const std::string& id,
                    const std::string& part) {
  return isError(m, id) &&
         m.command().command().find(part) != std::string::npos;
}

// Unreachable is swallowed and client_ stays empty; connected() is how a test finds that out.
SocketClient::SocketClient(const std::string& path) {
  try {
    client_.emplace(path);
  } catch (const windowclient::Unreachable&) {
  }
}

SocketClient::~SocketClient() = default;

void SocketClient::send(const Envelope& message) {
  if (!client_ || closed_) return;
  try {
    client_->send(message);
  } catch (const windowclient::ConnectionClosed&) {
  }
}

std::optional<Envelope> SocketClient::await(
    const std::function<bool(const Envelope&)>& wanted,
    std::chrono::seconds patience) {
  // The deadline is fixed once, so `patience` bounds the whole wait, not each read.
  const auto deadline = Clock::now() + patience;
  for (;;) {
    // Envelopes read by earlier awaits are offered first; unexamined_ only moves forward, so one
    // an earlier await passed over is never offered again.
    while (unexamined_ < seen_.size()) {
      const Envelope& next = seen_[unexamined_++];
      if (wanted(next)) return next;
    }
    // Once the host has closed the connection, only what was already buffered can match.
    if (!client_ || closed_) return std::nullopt;
    try {
      auto message = client_->next(deadline);
      // An empty result from next means the deadline passed.
      if (!message) return std::nullopt;
      seen_.push_back(std::move(*message));
    } catch (const windowclient::ConnectionClosed&) {
      closed_ = true;
      return std::nullopt;
    }
  }
}

void PageHostTest::SetUp() {
  // mkdtemp fills in the XXXXXX of the pattern in place and returns it.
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
  // Subclass entries override the base ones for the host only; environment_ stays without them for
  // tarvexctl runs.
  auto hostEnvironment = environment_;
  for (const auto& [name, value] : this->hostEnvironment()) {
    hostEnvironment[name] = value;
  }
  host_ = spawn({TARVEXWINDOW_PATH, "--url=" + page_,
                 "--position=10,20,400,300", "--visible=1"},
                hostEnvironment, root_ + "/output.txt");
  // The socket path file appears only once the host is listening.
  ASSERT_TRUE(eventually([&] { return !socketPath().empty(); }))
      << diagnostics();
}

void PageHostTest::TearDown() {
  // The negative pid signals the host's whole process group; SIGKILL follows only if SIGTERM did
  // not end it.
  if (host_ > 0) {
    ::kill(-host_, SIGTERM);
    if (!waitForExit(host_)) ::kill(-host_, SIGKILL);
    waitForEmptyGroup(host_, std::chrono::seconds(10));
  }
  xvfb_.reset();
  // On failure the folder stays, with its logs.
  if (!HasFailure()) fs::remove_all(root_);
}

std::string PageHostTest::firstWindow() const {
  // For a host with pid 4242 this is "window-4242-1".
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
  // The filter takes any title answer, so an early one naming another title is used up and the
  // script is sent again.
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
  // The shell sees the folder as $0 and tarvexctl with its arguments as "$@", so it changes folder
  // and execs them without requoting.
  std::vector<std::string> command{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"",
                                   folder.empty() ? root_ : folder,
                                   TARVEXCTL_PATH};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // runs_ gives each run its own output file.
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
