// The fixture of the command socket's end-to-end tests: TARVEXWindow with a
// product session under its own Xvfb, showing the test page in its first
// window, driven with tarvexctl as a product component would and by raw
// clients (command_client.h); stopped with its whole group at the end.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_client.h"
#include "process_support.h"
#include "web_test_page.h"

namespace tarvexwindow::testing {

using CtlRun = Finished;

class CommandEndToEndTest : public ::testing::Test {
 protected:
  static constexpr char kSession[] = "0f0e0d0c-0b0a-0908-0706-050403020100";

  void SetUp() override {
    std::string pattern =
        std::filesystem::temp_directory_path() / "tarvex-cmd-e2e-XXXXXX";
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
    startHost();
  }

  void TearDown() override {
    stopHost();
    xvfb_.reset();
    if (!HasFailure()) std::filesystem::remove_all(root_);
  }

  // Starts the host, its environment changed by `extra` as well, and waits
  // until its command socket is published.
  void startHost(const std::map<std::string, std::string>& extra = {}) {
    auto environment = environment_;
    for (const auto& [name, value] : extra) environment[name] = value;
    launchHost(environment);
    const auto deadline = Clock::now() + kDeadline;
    while (socketPath().empty() && Clock::now() < deadline) {
      std::this_thread::sleep_for(kPollInterval);
    }
    ASSERT_FALSE(socketPath().empty()) << diagnostics();
  }

  void launchHost(const std::map<std::string, std::string>& environment) {
    host_ = spawn({TARVEXWINDOW_PATH, "--url=" + page_,
                   "--position=10,20,400,300", "--visible=1"},
                  environment, root_ + "/output.txt");
  }

  // Ends the host and every process of its group.
  void stopHost() {
    if (host_ <= 0) return;
    ::kill(-host_, SIGTERM);
    if (!waitForExit(host_)) ::kill(-host_, SIGKILL);
    waitForEmptyGroup(host_, std::chrono::seconds(10));
    host_ = -1;
  }

  std::string socketPath() const {
    std::string path = readFile(root_ + "/endpoints/" + kSession +
                                "/TarvexWindowCommandSocket");
    return path;
  }

  // Runs tarvexctl with `arguments` to its end.
  CtlRun tarvexctl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TARVEXCTL_PATH);
    return runToEnd(arguments, environment_,
                    root_ + "/tarvexctl-" + std::to_string(runs_++));
  }

  // Whether window `id` shows the test page, waiting while it loads.
  bool pageLoaded(RawClient& client, const std::string& id,
                  std::chrono::seconds timeout = kDeadline) {
    Envelope title = request(id);
    title.mutable_executejsinfo()->set_script("'title: ' + document.title");
    const std::string loaded = "\"title: " + std::string(kPageTitle) + "\"";
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      client.send(title);
      const auto answer = client.await([](const Envelope& m) {
        return m.has_javascriptreturninfo() &&
               m.javascriptreturninfo().result().rfind("\"title: ", 0) == 0;
      });
      if (answer && answer->javascriptreturninfo().result() == loaded) {
        return true;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    return false;
  }

  // Starts `tarvexctl watch` and returns once it is connected (it sees
  // only what is sent from then on).
  pid_t startWatcher(const std::vector<std::string>& arguments,
                     const std::string& output) {
    const pid_t watcher = spawn(arguments, environment_, output);
    const auto deadline = Clock::now() + kDeadline;
    while (readFile(output).find("windows ") == std::string::npos &&
           Clock::now() < deadline) {
      tarvexctl({"list"});
    }
    return watcher;
  }

  // Whether window `id` comes to show something other than the test page
  // (asked of the page itself, so no event can be missed).
  bool leavesTestPage(RawClient& client, const std::string& id) {
    Envelope title = request(id);
    title.mutable_executejsinfo()->set_script("'title: ' + document.title");
    const std::string testPage = "\"title: " + std::string(kPageTitle) + "\"";
    const auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
      client.send(title);
      const auto answer = client.await([](const Envelope& m) {
        return m.has_javascriptreturninfo() &&
               m.javascriptreturninfo().result().rfind("\"title: ", 0) == 0;
      });
      if (answer && answer->javascriptreturninfo().result() != testPage) {
        return true;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    return false;
  }

  std::string firstWindow() const {
    return "window-" + std::to_string(host_) + "-1";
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
  int runs_ = 0;
};

}  // namespace tarvexwindow::testing
