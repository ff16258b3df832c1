// The host's limits under load, end to end: what waits for a web helper
// that does not read is bounded in bytes and the host stays responsive;
// a window whose helper was given up runs no page; what one client asks
// for is answered to it alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_client.h"

namespace {

using namespace tarvexwindow::testing;
using ::testing::HasSubstr;

class CommandLimitsTest : public HostUnderTest {
 protected:
  void SetUp() override {
    HostUnderTest::SetUp();
    startHost();
  }
};

// A script of about `bytes` bytes that evaluates to 1.
std::string bulkyScript(std::size_t bytes) {
  return "/*" + std::string(bytes, 'x') + "*/ 1";
}

// A helper that stops reading: commands for it pile up only to a bound and
// are then refused with an error; the host goes on answering and ends on
// SIGTERM in time; once the helper reads again, the queue drains.
TEST_F(CommandLimitsTest, WhatWaitsForAStoppedHelperIsBoundedInBytes) {
  RawClient client(socketPath());
  ASSERT_TRUE(pageLoaded(client, firstWindow())) << diagnostics();
  const pid_t helper = helperProcess();
  ASSERT_GT(helper, 0);
  ASSERT_EQ(::kill(helper, SIGSTOP), 0);

  const std::string script = bulkyScript(40u << 20);
  std::optional<Envelope> refused;
  for (int sent = 0; sent < 8 && !refused; ++sent) {
    client.send(scriptRequest(firstWindow(), script));
    client.send(commandRequest("*", "list"));
    refused = client.await(
        [&](const Envelope& m) {
          return isError(m, firstWindow()) || isListAnswer(m);
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(refused) << "the host did not answer while " << sent + 1
                         << " scripts waited";
    if (isListAnswer(*refused)) {
      refused.reset();
    } else {
      // The list behind it is answered as well.
      ASSERT_TRUE(client.await(isListAnswer, std::chrono::seconds(60)));
    }
  }
  ASSERT_TRUE(refused) << "eight 40 MB scripts waited without a refusal";
  EXPECT_THAT(refused->command().command(), HasSubstr("already wait"));
  EXPECT_THAT(refused->command().command(), HasSubstr("at most 128 MiB"));

  // Reading again, the helper gets through what waited and answers anew.
  ASSERT_EQ(::kill(helper, SIGCONT), 0);
  client.send(scriptRequest(firstWindow(), "'drained'"));
  const auto drained = client.await([&](const Envelope& m) {
    return m.has_javascriptreturninfo() &&
           m.javascriptreturninfo().result() == "\"drained\"";
  });
  EXPECT_TRUE(drained) << diagnostics();

  // Stopped again with a full queue, the host still ends on SIGTERM.
  ASSERT_EQ(::kill(helper, SIGSTOP), 0);
  for (int i = 0; i < 3; ++i) {
    client.send(scriptRequest(firstWindow(), script));
  }
  client.send(commandRequest("*", "list"));
  ASSERT_TRUE(client.await(isListAnswer, std::chrono::seconds(60)));
  const auto asked = Clock::now();
  ASSERT_EQ(::kill(host_, SIGTERM), 0);
  const auto status = waitForExit(host_, std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the host ignored SIGTERM";
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(60));
  ::kill(helper, SIGCONT);
  waitForEmptyGroup(host_, std::chrono::seconds(20));
  host_ = -1;
}

// Once the helper is given up, a window showing the error text runs its
// page nowhere: a helper started for a new window leaves it alone, and its
// commands are refused, until a setURL asks for the page again.
TEST_F(CommandLimitsTest, AGivenUpWindowRunsNoPageUntilAskedForOne) {
  RawClient client(socketPath());
  const std::string first = firstWindow();
  const auto cannotRun = [&](const Envelope& m) {
    return isError(m, first) &&
           m.command().command().find("cannot run") != std::string::npos;
  };
  for (int ended = 1; ended <= 4; ++ended) {
    ASSERT_TRUE(pageLoaded(client, first)) << diagnostics();
    const pid_t helper = helperProcess();
    ASSERT_GT(helper, 0);
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    ASSERT_TRUE(eventually(
        [&] { return processInGroup(host_, "tarvex-web-help") != helper; }));
  }
  ASSERT_TRUE(eventually([&] {
    return readFile(root_ + "/host.log").find("ended too often") !=
           std::string::npos;
  })) << diagnostics();
  client.send(scriptRequest(first, "'still running'"));
  ASSERT_TRUE(client.await(cannotRun)) << diagnostics();

  // A new window starts a new helper; the given-up page stays closed.
  client.send(newWindowRequest("second", page_));
  const auto opened = client.await([](const Envelope& m) {
    return m.has_newwindowinfo() && m.newwindowinfo().text5() == "second";
  });
  ASSERT_TRUE(opened) << diagnostics();
  ASSERT_TRUE(pageLoaded(client, opened->windowid())) << diagnostics();
  client.send(scriptRequest(first, "'still running'"));
  const auto answer = client.await([&](const Envelope& m) {
    return m.windowid() == first &&
           (m.has_javascriptreturninfo() || isError(m, first));
  });
  ASSERT_TRUE(answer) << diagnostics();
  EXPECT_TRUE(cannotRun(*answer))
      << "the given-up page runs unseen, it answered "
      << (answer->has_javascriptreturninfo()
              ? answer->javascriptreturninfo().result()
              : answer->command().command());

  // Asked for again, the page comes back in its window.
  Envelope navigate = request(first);
  navigate.mutable_url()->set_url(page_);
  client.send(navigate);
  EXPECT_TRUE(pageLoaded(client, first)) << diagnostics();
  EXPECT_THAT(readFile(root_ + "/host.log"),
              HasSubstr(first + " page asked for again; reopening it"));
}

// The answers to what a client asks go to it alone; the others, reading
// all along, see none of them.
TEST_F(CommandLimitsTest, AnswersGoToTheirAskerAlone) {
  RawClient asker(socketPath());
  RawClient bystander(socketPath());
  Envelope position = request(firstWindow());
  auto* get = position.mutable_getpositioninfo();
  get->set_x(0);
  get->set_y(0);
  get->set_width(0);
  get->set_height(0);
  struct Case {
    const char* name;
    Envelope message;
    std::function<bool(const Envelope&)> isAnswer;
  };
  const Case cases[] = {
      {"list", commandRequest("*", "list"), isListAnswer},
      {"position", position,
       [](const Envelope& m) { return m.has_getpositioninfo(); }},
      {"refusal", commandRequest("no-such-window", "close"),
       [](const Envelope& m) { return isError(m, "no-such-window"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asker.send(c.message);
    EXPECT_TRUE(asker.await(c.isAnswer)) << diagnostics();
  }
  // The bystander's own answer comes after anything sent to it before.
  bystander.send(commandRequest("bystander-mark", "close"));
  const auto seen = bystander.await([&](const Envelope& m) {
    if (isError(m, "bystander-mark")) return true;
    return std::ranges::any_of(cases,
                               [&](const Case& c) { return c.isAnswer(m); });
  });
  ASSERT_TRUE(seen);
  EXPECT_TRUE(isError(*seen, "bystander-mark"))
      << "the bystander got another client's answer: "
      << seen->command().command();
}

// A frame larger than what may wait for a client (16 MiB) still reaches
// every client that reads: here the news of a window opened at a 17 MiB
// address, which the host sends to all.
TEST_F(CommandLimitsTest, AFrameLargerThanAClientsQueueIsDelivered) {
  RawClient opener(socketPath());
  RawClient bystander(socketPath());
  const std::string address = page_ + "?" + std::string(17u << 20, 'a');
  opener.send(newWindowRequest("huge", address));
  for (RawClient* client : {&opener, &bystander}) {
    const auto opened = client->await([](const Envelope& m) {
      return m.has_newwindowinfo() && m.newwindowinfo().text5() == "huge";
    });
    ASSERT_TRUE(opened) << diagnostics();
    EXPECT_EQ(opened->newwindowinfo().text1().size(), address.size());
  }
  // A title as long is taken too (the window shows a few KiB of it).
  Envelope title = request(firstWindow());
  title.mutable_title()->set_title(std::string(17u << 20, 't'));
  opener.send(title);
  // Both still connected.
  for (RawClient* client : {&opener, &bystander}) {
    client->send(commandRequest("*", "list"));
    EXPECT_TRUE(client->await(isListAnswer)) << diagnostics();
  }
  EXPECT_THAT(readFile(root_ + "/host.log"),
              ::testing::Not(HasSubstr("closing a command client")));
}

bool isMissedNotice(const Envelope& m) {
  return m.windowid() == "*" && m.has_command() &&
         m.command().command().rfind("error missed ", 0) == 0;
}

// The number a missed-events notice names.
int missedCount(const Envelope& notice) {
  return std::stoi(notice.command().command().substr(
      std::string_view("error missed ").size()));
}

// A client that reads, but slower than another makes events come, is not
// closed: the events it had no room for are left out and it is told how
// many once it has caught up.
TEST_F(CommandLimitsTest, ASlowReaderIsToldWhatItMissedAndNotClosed) {
  RawClient worker(socketPath());
  ASSERT_TRUE(pageLoaded(worker, firstWindow())) << diagnostics();
  // The slow client reads all along, on a thread of its own, 64 KiB at most
  // every 50 ms (about 1.3 MB/s): far slower than the events come, yet
  // never idle long enough to count as not reading.
  RawClient slow(socketPath());
  slow.setReadPause(std::chrono::milliseconds(50));
  std::optional<Envelope> missed;
  std::thread slowReader([&] { missed = slow.await(isMissedNotice); });
  constexpr int kResults = 64;  // 1 MiB each: 64 MiB of events
  for (int i = 0; i < kResults; ++i) {
    worker.send(scriptRequest(
        firstWindow(), "'" + std::to_string(i) + "' + 'x'.repeat(1 << 20)"));
  }
  // Script results are events too: a worker slower than the host (as
  // under the sanitizers) may itself be told it missed some of them.
  int accounted = 0;
  while (accounted < kResults) {
    const auto got = worker.await([](const Envelope& m) {
      return m.has_javascriptreturninfo() || isMissedNotice(m);
    });
    if (!got) break;
    accounted += got->has_javascriptreturninfo() ? 1 : missedCount(*got);
  }
  slowReader.join();
  ASSERT_EQ(accounted, kResults) << diagnostics();
  ASSERT_TRUE(missed) << "the slow reader was closed or not told: "
                      << diagnostics();
  EXPECT_THAT(missed->command().command(), HasSubstr("events"));
  slow.setReadPause(std::chrono::milliseconds(0));
  slow.send(commandRequest("*", "list"));
  EXPECT_TRUE(slow.await(isListAnswer));
  EXPECT_THAT(readFile(root_ + "/host.log"),
              ::testing::Not(HasSubstr("closing a command client")));
}

// Windows opened at long addresses and closed again leave the log a few
// kilobytes of each address, not the address again and again.
TEST_F(CommandLimitsTest, LongAddressesOfClosedWindowsAreCutInTheLog) {
  RawClient client(socketPath());
  constexpr int kWindows = 10;
  const std::string address = page_ + "?" + std::string(4u << 20, 'a');
  for (int i = 0; i < kWindows; ++i) {
    const std::string token = "long-" + std::to_string(i);
    client.send(newWindowRequest(token, address));
    const auto opened = client.await([&](const Envelope& m) {
      return m.has_newwindowinfo() && m.newwindowinfo().text5() == token;
    });
    ASSERT_TRUE(opened) << diagnostics();
    client.send(commandRequest(opened->windowid(), "close"));
    ASSERT_TRUE(client.await([&](const Envelope& m) {
      return m.windowid() == opened->windowid() && m.has_command() &&
             m.command().command() == "closed";
    }));
  }
  client.send(commandRequest("*", "list"));
  const auto list = client.await(isListAnswer);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->command().command(), "windows " + firstWindow());
  const std::string log = readFile(root_ + "/host.log");
  EXPECT_LT(log.size(), std::size_t{4} << 20)
      << "the log holds " << (log.size() >> 20) << " MiB";
  EXPECT_THAT(log, HasSubstr(" bytes in all]"));
}

// The host's peak resident memory, in bytes (0 when unknown).
std::size_t peakMemory(pid_t pid) {
  std::istringstream status(
      readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stoul(line.substr(6)) * 1024;
    }
  }
  return 0;
}

// Clients that each leave most of a 60 MiB frame unfinished cannot make
// the host hold more than its total for unfinished frames: reading from
// them waits, and they are closed as stalled.
TEST_F(CommandLimitsTest, UnfinishedFramesOfManyClientsAreBoundedInTotal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own bookkeeping swamps the host's memory";
#endif
  RawClient probe(socketPath());
  ASSERT_TRUE(pageLoaded(probe, firstWindow())) << diagnostics();
  const std::size_t before = peakMemory(host_);
  ASSERT_GT(before, 0u);
  constexpr int kClients = 8;
  constexpr std::size_t kFrame = 60u << 20;
  // A varint length prefix for kFrame bytes, and all but the last of them.
  std::string prefix;
  for (std::size_t left = kFrame;; left >>= 7) {
    if (left < 0x80) {
      prefix += static_cast<char>(left);
      break;
    }
    prefix += static_cast<char>((left & 0x7f) | 0x80);
  }
  const std::string unfinished = prefix + std::string(kFrame - 1, '\x0a');
  std::vector<std::thread> senders;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(socketPath()));
  }
  for (auto& client : clients) {
    senders.emplace_back([&, c = client.get()] { c->sendBytes(unfinished); });
  }
  for (auto& client : clients) EXPECT_TRUE(client->closedByHost());
  for (auto& sender : senders) sender.join();
  const std::size_t grown = peakMemory(host_) - before;
  EXPECT_LT(grown, std::size_t{320} << 20)
      << "the host grew by " << (grown >> 20) << " MiB";
  probe.send(commandRequest("*", "list"));
  EXPECT_TRUE(probe.await(isListAnswer)) << diagnostics();
}

}  // namespace
