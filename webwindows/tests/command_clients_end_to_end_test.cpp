// The command socket's clients end to end: envelopes the host refuses,
// raw clients that send broken frames, stall, never read or come in
// numbers, and commands answered however the web helper fares.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "command_end_to_end.h"
#include "x11_close_window.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;
using ::testing::HasSubstr;

TEST_F(CommandEndToEndTest, BadEnvelopesGetErrorsAndTheConnectionStays) {
  static constexpr char kNotApplied[] = "must not be applied";
  RawClient client(socketPath());
  ASSERT_TRUE(client.connected());
  struct Case {
    const char* name;
    Envelope message;
    const char* error;
  };
  Envelope unknown = positionRequest("window-0-0");
  Envelope tooLarge = request(firstWindow());
  tooLarge.mutable_size()->set_width(40000);
  tooLarge.mutable_size()->set_height(10);
  Envelope badState = request(firstWindow());
  badState.mutable_windowstate()->set_state("upside down");
  tooLarge.mutable_title()->set_title(kNotApplied);
  Envelope badCommand = request(firstWindow());
  badCommand.mutable_command()->set_command("sideways");
  badCommand.mutable_size()->set_width(123);
  badCommand.mutable_size()->set_height(77);
  Envelope badIcon = request(firstWindow());
  badIcon.mutable_icon()->set_icon(root_ + "/no-such-icon.png");
  badIcon.mutable_title()->set_title(kNotApplied);
  const Case cases[] = {
      {"unknown window", unknown, "no such window"},
      {"size out of range", tooLarge, "size width 40000 is outside 1..32767"},
      {"unknown state", badState, "unknown window state"},
      {"unknown command", badCommand, "unknown command: sideways"},
      {"unreadable icon", badIcon, "icon not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client.send(c.message);
    const auto answer = client.await(
        [&](const Envelope& m) { return isError(m, c.message.windowid()); });
    ASSERT_TRUE(answer);
    EXPECT_THAT(answer->command().command(), HasSubstr(c.error));
  }
  // Still connected, and nothing of the refused envelopes was applied.
  client.send(positionRequest(firstWindow()));
  const auto position =
      client.await([](const Envelope& m) { return m.has_getpositioninfo(); });
  ASSERT_TRUE(position);
  EXPECT_EQ(position->getpositioninfo().width(), 400);
  // One more round of the host's loop sends its X requests out.
  client.send(positionRequest(firstWindow()));
  ASSERT_TRUE(
      client.await([](const Envelope& m) { return m.has_getpositioninfo(); }));
  EXPECT_EQ(topLevelWindowTitled(xvfb_->display(), kNotApplied), 0u);
}

TEST_F(CommandEndToEndTest, BrokenClientsAreClosedAndOthersGoOn) {
  RawClient bystander(socketPath());
  const std::pair<const char*, std::string> broken[] = {
      {"garbage", std::string("\x05\xff\xff\xff\xff\xff", 6)},
      {"length over the limit", std::string("\xff\xff\xff\x7f", 4)},
      {"envelope without its window id", std::string("\x02\x12\x00", 3)},
  };
  for (const auto& [name, bytes] : broken) {
    SCOPED_TRACE(name);
    RawClient client(socketPath());
    client.sendBytes(bytes);
    EXPECT_TRUE(client.closedByHost());
  }
  RawClient stalled(socketPath());
  stalled.sendBytes(std::string("\x40\x0a", 2));  // half of a 64-byte frame
  EXPECT_TRUE(stalled.closedByHost());

  bystander.send(positionRequest(firstWindow()));
  EXPECT_TRUE(bystander.await(
      [](const Envelope& m) { return m.has_getpositioninfo(); }));
  const std::string log = readFile(root_ + "/host.log");
  EXPECT_THAT(log, HasSubstr("closing a command client"));
  EXPECT_THAT(log, HasSubstr("half a frame stalled"));
}

TEST_F(CommandEndToEndTest, AClientThatNeverReadsIsClosedNotWaitedFor) {
  RawClient sleeper(socketPath());  // never reads what it is sent
  RawClient worker(socketPath());
  // A script sent while the first page is still being made may go
  // unanswered; the page is there first.
  ASSERT_TRUE(pageLoaded(worker, firstWindow())) << diagnostics();
  // Each answer is about 1 MiB; the sleeper's backlog passes its bound.
  Envelope big = request(firstWindow());
  big.mutable_executejsinfo()->set_script("'x'.repeat(1 << 20)");
  for (int i = 0; i < 24; ++i) {
    worker.send(big);
    ASSERT_TRUE(worker.await(
        [](const Envelope& m) { return m.has_javascriptreturninfo(); }));
  }
  // Closed once it has been seen not to read for a while (asking the
  // socket before then would make it a reader).
  EXPECT_TRUE(eventually([&] {
    return readFile(root_ + "/host.log")
               .find("closing a command client that does not read") !=
           std::string::npos;
  })) << diagnostics();
  EXPECT_TRUE(sleeper.closedByHost());
}

TEST_F(CommandEndToEndTest, ManyClientsAreEachAnsweredOnce) {
  constexpr int kClients = 100;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(socketPath()));
    ASSERT_TRUE(clients.back()->connected());
  }
  // Each client asks under an id of its own (an unknown window), so each
  // answer names its asker; every client gets its own answer exactly once
  // and no other client's.
  for (int i = 0; i < kClients; ++i) {
    clients[i]->send(positionRequest("asker-" + std::to_string(i)));
  }
  for (int i = 0; i < kClients; ++i) {
    const std::string own = "asker-" + std::to_string(i);
    const auto answer = clients[i]->await(
        [](const Envelope& m) { return m.windowid().rfind("asker-", 0) == 0; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->windowid(), own);
    // Anything more would have come before the answer to a last request.
    clients[i]->send(positionRequest("last-" + std::to_string(i)));
    const auto last = clients[i]->await([](const Envelope& m) {
      return m.windowid().rfind("asker-", 0) == 0 ||
             m.windowid().rfind("last-", 0) == 0;
    });
    ASSERT_TRUE(last);
    EXPECT_EQ(last->windowid(), "last-" + std::to_string(i))
        << "client " << i << " also got " << last->windowid();
  }
}

// A hidden window at `url`, asked for under `token` (command_client.h's
// are shown).
Envelope newWindowRequest(const std::string& token, const std::string& url) {
  Envelope message = request(token);
  auto* info = message.mutable_newwindowinfo();
  info->set_text1(url);
  info->set_value1(0);
  info->set_value2(0);
  info->set_value3(200);
  info->set_value4(150);
  info->set_value5(0);
  info->set_flag1(false);
  info->set_text2("");
  info->set_text3("");
  info->set_flag2(false);
  info->set_text4("");
  info->set_text5(token);
  return message;
}

std::size_t openDescriptors(pid_t pid) {
  std::error_code error;
  const fs::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd",
                                   error);
  return error ? 0 : std::distance(fds, fs::directory_iterator());
}

// Every client sends scripts that count themselves into the page and
// requests for windows that do not exist, while another client opens
// windows and closes each at once: each command is answered exactly once, each
// script ran once, and the host holds no more descriptors once all is
// over than before.
TEST_F(CommandEndToEndTest, CommandsFromManyClientsWhileWindowsComeAndGo) {
  constexpr int kClients = 100;
  constexpr int kRounds = 3;
  constexpr int kChurnedWindows = 50;
  RawClient probe(socketPath());
  ASSERT_TRUE(pageLoaded(probe, firstWindow())) << diagnostics();
  const std::size_t descriptorsBefore = openDescriptors(host_);

  std::atomic<bool> clientsDone{false};
  std::atomic<int> windowsOpened{0};
  std::thread churn([&] {
    RawClient opener(socketPath());
    // Bounded: every page starts a web process of its own, and a display
    // takes a limited number of clients.
    for (int i = 0; i < kChurnedWindows && !clientsDone; ++i) {
      const std::string token = "churn-" + std::to_string(i);
      opener.send(newWindowRequest(token, page_));
      const auto opened = opener.await([&](const Envelope& m) {
        return m.has_newwindowinfo() && m.newwindowinfo().text5() == token;
      });
      if (!opened) return;
      ++windowsOpened;
      Envelope close = request(opened->windowid());
      close.mutable_command()->set_command("close");
      opener.send(close);
      opener.await([&](const Envelope& m) {
        return m.windowid() == opened->windowid() && m.has_command() &&
               m.command().command() == "closed";
      });
    }
  });

  std::vector<std::string> failures(kClients);
  std::vector<std::thread> senders;
  for (int c = 0; c < kClients; ++c) {
    senders.emplace_back([&, c] {
      RawClient client(socketPath());
      std::map<std::string, int> answers;  // expected answer: times seen
      for (int r = 0; r < kRounds; ++r) {
        const std::string tag = std::to_string(c) + "-" + std::to_string(r);
        client.send(scriptRequest(
            firstWindow(),
            "window.applied = (window.applied || 0) + 1; 'script-" + tag +
                "'"));
        client.send(positionRequest("nowhere-" + tag));
        answers["\"script-" + tag + "\""] = 0;
        answers["nowhere-" + tag] = 0;
      }
      std::size_t answered = 0;
      while (answered < answers.size()) {
        const auto message = client.await([&](const Envelope& m) {
          const std::string key = m.has_javascriptreturninfo()
                                      ? m.javascriptreturninfo().result()
                                      : m.windowid();
          return answers.count(key) != 0;
        });
        if (!message) {
          failures[c] = "answers missing";
          return;
        }
        const std::string key = message->has_javascriptreturninfo()
                                    ? message->javascriptreturninfo().result()
                                    : message->windowid();
        if (++answers[key] == 1) ++answered;
      }
      // Anything answered twice has come by now, behind a last answer.
      client.send(positionRequest("last-" + std::to_string(c)));
      const std::string last = "last-" + std::to_string(c);
      while (const auto message = client.await([&](const Envelope& m) {
        return m.windowid() == last ||
               answers.count(m.has_javascriptreturninfo()
                                 ? m.javascriptreturninfo().result()
                                 : m.windowid()) != 0;
      })) {
        if (message->windowid() == last) return;
        failures[c] = "answered twice";
      }
      failures[c] = "no last answer";
    });
  }
  for (auto& sender : senders) sender.join();
  clientsDone = true;
  churn.join();

  for (int c = 0; c < kClients; ++c) {
    EXPECT_EQ(failures[c], "") << "client " << c;
  }
  EXPECT_GT(windowsOpened.load(), 0);
  probe.send(scriptRequest(firstWindow(), "window.applied"));
  const auto applied = probe.await([&](const Envelope& m) {
    return m.windowid() == firstWindow() && m.has_javascriptreturninfo() &&
           m.javascriptreturninfo().result().rfind("\"", 0) != 0;
  });
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->javascriptreturninfo().result(),
            std::to_string(kClients * kRounds));

  const auto deadline = Clock::now() + kDeadline;
  while (openDescriptors(host_) > descriptorsBefore &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
  }
  EXPECT_LE(openDescriptors(host_), descriptorsBefore);
}

// Commands are answered however the web helper fares: those it had not
// answered when it died get an error, those sent while it restarts run on
// the reopened page, and once it is no longer restarted each gets an error.
TEST_F(CommandEndToEndTest, CommandsAreAnsweredWhenTheWebHelperDies) {
  RawClient client(socketPath());
  ASSERT_TRUE(pageLoaded(client, firstWindow())) << diagnostics();
  const auto killHelper = [&] {
    pid_t helper = -1;
    const auto deadline = Clock::now() + kDeadline;
    while ((helper = processInGroup(host_, "tarvex-web-help")) <= 0 &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(kPollInterval);
    }
    return helper > 0 && ::kill(helper, SIGKILL) == 0;
  };
  const auto errorFor = [&](const std::string& id) {
    return [id](const Envelope& m) { return isError(m, id); };
  };

  // The clients hear of the death, so none waits for an answer that
  // cannot come.
  ASSERT_TRUE(killHelper());
  const auto ended = client.await(errorFor(firstWindow()));
  ASSERT_TRUE(ended) << diagnostics();
  EXPECT_THAT(ended->command().command(), HasSubstr("web engine ended"));
  // Sent during the restart pause: run once the page is back.
  client.send(scriptRequest(firstWindow(), "'after restart'"));
  const auto answered = client.await([&](const Envelope& m) {
    return m.windowid() == firstWindow() && m.has_javascriptreturninfo();
  });
  ASSERT_TRUE(answered) << diagnostics();
  EXPECT_EQ(answered->javascriptreturninfo().result(), "\"after restart\"");

  // Past the restart limit every command is refused, not left unanswered.
  for (int restart = 2; restart <= 4; ++restart) {
    ASSERT_TRUE(pageLoaded(client, firstWindow())) << diagnostics();
    ASSERT_TRUE(killHelper());
    ASSERT_TRUE(client.await(errorFor(firstWindow()))) << diagnostics();
  }
  const std::string log = root_ + "/host.log";
  const auto deadline = Clock::now() + kDeadline;
  while (readFile(log).find("ended too often") == std::string::npos &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
  }
  client.send(scriptRequest(firstWindow(), "1"));
  const auto refused = client.await(errorFor(firstWindow()));
  ASSERT_TRUE(refused) << diagnostics();
  EXPECT_THAT(refused->command().command(), HasSubstr("cannot run"));
}

}  // namespace
