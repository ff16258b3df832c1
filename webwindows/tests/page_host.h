// A TARVEXWindow under a private Xvfb display, driven through its command
// socket, for the tests of what pages do end to end: what they download and
// write, and pages that hang or eat memory. The client keeps every envelope
// it read, so a test can wait for one event and then look at what came
// before it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cefclient_messages.pb.h"
#include "process_support.h"
#include "windowclient/command_client.h"

namespace tarvexwindow::testing {

using Envelope = cefclient_messages::windowMessage;

// An envelope for window `id`, to fill in.
Envelope request(const std::string& id);

// Whether `m` is an error about window `id`.
bool isError(const Envelope& m, const std::string& id);

// Whether `m` is an error about window `id` whose text holds `part`.
bool isErrorHolding(const Envelope& m, const std::string& id,
                    const std::string& part);

// One client of the host's command socket (one thread).
class SocketClient {
 public:
  explicit SocketClient(const std::string& path);
  ~SocketClient();
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  bool connected() const { return client_.has_value(); }
  // Lost, as on a socket, once the host has closed the connection.
  void send(const Envelope& message);

  // The first envelope after those earlier awaits returned that `wanted`
  // accepts; nothing when the host closes the connection or `patience`
  // runs out.
  std::optional<Envelope> await(
      const std::function<bool(const Envelope&)>& wanted,
      std::chrono::seconds patience = kDeadline);

  // Every envelope read so far, in the order it came.
  const std::vector<Envelope>& seen() const { return seen_; }

 private:
  std::optional<windowclient::CommandClient> client_;
  bool closed_ = false;  // the host closed the connection
  std::vector<Envelope> seen_;
  std::size_t unexamined_ = 0;  // seen_[unexamined_..] not yet offered
};

class PageHostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The environment the host starts with, besides the display, session
  // and log (none by default).
  virtual std::map<std::string, std::string> hostEnvironment() const {
    return {};
  }

  // The host's first window, showing the test page.
  std::string firstWindow() const;
  std::string socketPath() const;

  // Whether window `id` answers a script with the test page's title,
  // asking again while it does not.
  bool pageAnswers(SocketClient& client, const std::string& id);

  // Runs tarvexctl with `arguments` to its end, in `folder` (the test's
  // folder when empty).
  Finished tarvexctl(const std::vector<std::string>& arguments,
                     const std::string& folder = "");

  // The host's working folder.
  std::string hostFolder() const;

  std::string diagnostics() const;

  std::string root_;  // the test's own folder, removed when it passes
  std::string page_;  // the test page's address

 private:
  std::optional<Xvfb> xvfb_;
  std::map<std::string, std::string> environment_;
  pid_t host_ = -1;
  int runs_ = 0;
};

}  // namespace tarvexwindow::testing
