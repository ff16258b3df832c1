// The tests' view of windowclient::CommandClient, and a host to point it
// at: TARVEXWindow under a private Xvfb display with a product session, its
// command socket found through the session's publication. For the tests
// that drive the host through its socket the way product components do.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "process_support.h"
#include "web_test_page.h"
#include "windowclient/command_client.h"

namespace tarvexwindow::testing {

using Envelope = cefclient_messages::windowMessage;

// One connection to the command socket, read only when the test asks. The
// tests ask of the host what it does, so what the client throws becomes an
// answer here: a connection that could not be made is not connected(), a
// closed one awaits nothing, and sending on it is lost as on a socket.
class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    try {
      client_.emplace(path);
    } catch (const windowclient::Unreachable&) {
    }
  }

  bool connected() const { return client_.has_value(); }

  // `bytes` as they are, frame or not; lost once the host has closed.
  void sendBytes(const std::string& bytes) {
    if (!client_ || closed_) return;
    try {
      client_->sendBytes(bytes);
    } catch (const windowclient::ConnectionClosed&) {
    }
  }
  void send(const Envelope& message) {
    sendBytes(windowframing::encodeFrame(message));
  }

  // The first envelope `wanted` accepts; nothing if the host closes the
  // connection or `patience` passes.
  std::optional<Envelope> await(
      const std::function<bool(const Envelope&)>& wanted,
      std::chrono::seconds patience = kDeadline) {
    if (!client_ || closed_) return std::nullopt;
    try {
      return client_->await(wanted, Clock::now() + patience);
    } catch (const windowclient::ConnectionClosed&) {
      closed_ = true;
      return std::nullopt;
    }
  }

  // Makes this a slow reader: a pause before each read (64 KiB at most).
  void setReadPause(std::chrono::milliseconds pause) {
    if (client_) client_->setReadPause(pause);
  }

  // Whether the host closes this connection within `patience` (what it
  // sends meanwhile is passed over).
  bool closedByHost(std::chrono::seconds patience = kDeadline) {
    await([](const Envelope&) { return false; }, patience);
    return closed_;
  }

 private:
  std::optional<windowclient::CommandClient> client_;
  bool closed_ = false;  // the host closed the connection
};

inline Envelope request(const std::string& id) {
  return windowclient::addressedTo(id);
}

inline Envelope positionRequest(const std::string& id) {
  return windowclient::positionRequestTo(id);
}

inline Envelope scriptRequest(const std::string& id,
                              const std::string& script) {
  Envelope message = request(id);
  message.mutable_executejsinfo()->set_script(script);
  return message;
}

inline Envelope commandRequest(const std::string& id,
                               const std::string& command) {
  return windowclient::commandTo(id, command);
}

inline Envelope newWindowRequest(const std::string& token,
                                 const std::string& url) {
  Envelope message = request(token);
  auto* info = message.mutable_newwindowinfo();
  info->set_text1(url);
  info->set_value1(0);
  info->set_value2(0);
  info->set_value3(200);
  info->set_value4(150);
  info->set_value5(0);
  info->set_flag1(true);
  info->set_text2("");
  info->set_text3("");
  info->set_flag2(false);
  info->set_text4("");
  info->set_text5(token);
  return message;
}

inline bool isError(const Envelope& m, const std::string& id) {
  return windowclient::isErrorAbout(m, id);
}

inline bool isListAnswer(const Envelope& m) {
  return windowclient::isWindowList(m);
}

// TARVEXWindow with a product session under its own Xvfb, showing the
// test page in its first window; stopped with its whole group at the end.
class HostUnderTest : public ::testing::Test {
 protected:
  static constexpr char kSession[] = "0f0e0d0c-0b0a-0908-0706-050403020101";

  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path() /
                          "tarvex-host-under-test-XXXXXX";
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
  }

  void TearDown() override {
    stopHost();
    xvfb_.reset();
    if (!HasFailure()) std::filesystem::remove_all(root_);
  }

  // Starts the host and waits until its command socket is published.
  void startHost() {
    launchHost();
    ASSERT_TRUE(eventually([&] { return !socketPath().empty(); }))
        << diagnostics();
  }

  // Starts the host with the environment as it is now.
  void launchHost() {
    host_ = spawn({TARVEXWINDOW_PATH, "--url=" + page_,
                   "--position=10,20,400,300", "--visible=1"},
                  environment_, root_ + "/output.txt");
  }

  // Ends the host and every process of its group.
  void stopHost() {
    if (host_ <= 0) return;
    ::kill(-host_, SIGCONT);
    ::kill(-host_, SIGTERM);
    if (!waitForExit(host_)) ::kill(-host_, SIGKILL);
    waitForEmptyGroup(host_, std::chrono::seconds(10));
    host_ = -1;
  }

  std::string socketPath() const {
    return readFile(root_ + "/endpoints/" + kSession +
                    "/TarvexWindowCommandSocket");
  }

  std::string firstWindow() const {
    return "window-" + std::to_string(host_) + "-1";
  }

  // Whether window `id` shows the test page, waiting while it loads.
  bool pageLoaded(RawClient& client, const std::string& id) {
    const std::string loaded = "\"title: " + std::string(kPageTitle) + "\"";
    return eventually([&] {
      client.send(scriptRequest(id, "'title: ' + document.title"));
      const auto answer = client.await([&](const Envelope& m) {
        return m.windowid() == id &&
               (m.has_javascriptreturninfo() || isError(m, id));
      });
      return answer && answer->has_javascriptreturninfo() &&
             answer->javascriptreturninfo().result() == loaded;
    });
  }

  // The web helper serving the windows, waiting for it to start.
  pid_t helperProcess() const {
    pid_t helper = -1;
    eventually([&] {
      helper = processInGroup(host_, "tarvex-web-help");
      return helper > 0;
    });
    return helper;
  }

  std::string diagnostics() const {
    return "log:\n" + readFile(root_ + "/host.log") + "output:\n" +
           readFile(root_ + "/output.txt");
  }

  std::string root_;
  std::optional<Xvfb> xvfb_;
  std::map<std::string, std::string> environment_;
  std::string page_;
  pid_t host_ = -1;
};

}  // namespace tarvexwindow::testing
