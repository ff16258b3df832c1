// The windows' command socket end to end: TARVEXWindow under Xvfb, driven
// with tarvexctl as a product component would, and by raw clients that
// send broken frames, stall, never read, or come in numbers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "process_support.h"
#include "web_test_page.h"
#include "windowframing/framing.h"
#include "x11_close_window.h"
#include "x11_drag_source.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;
using Envelope = cefclient_messages::windowMessage;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kSession[] = "0f0e0d0c-0b0a-0908-0706-050403020100";

using CtlRun = Finished;

// A raw client of the command socket.
class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address),
                           sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }

  bool connected() const { return connected_; }
  void sendBytes(const std::string& bytes) {
    ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  void send(const Envelope& message) {
    sendBytes(windowframing::encodeFrame(message));
  }

  // The first envelope `wanted` accepts; nothing if the host closes the
  // connection or the deadline passes.
  std::optional<Envelope> await(
      const std::function<bool(const Envelope&)>& wanted,
      std::chrono::seconds patience = kDeadline) {
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
      while (auto message = decoder_.nextEnvelope()) {
        if (wanted(*message)) return message;
      }
      char buffer[65536];
      timeval wait{0, 100000};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return std::nullopt;
      if (n > 0) decoder_.feed(buffer, static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

  // Whether the host has closed this connection (waits for it).
  bool closedByHost() {
    return !await([](const Envelope&) { return false; });
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  windowframing::FrameDecoder decoder_;
};

Envelope request(const std::string& id) {
  Envelope message;
  message.set_windowid(id);
  return message;
}

Envelope positionRequest(const std::string& id) {
  Envelope message = request(id);
  auto* get = message.mutable_getpositioninfo();
  get->set_x(0);
  get->set_y(0);
  get->set_width(0);
  get->set_height(0);
  return message;
}

bool isError(const Envelope& m, const std::string& id) {
  return m.windowid() == id && m.has_command() &&
         m.command().command().rfind("error ", 0) == 0;
}

class CommandEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "tarvex-cmd-e2e-XXXXXX";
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
    if (!HasFailure()) fs::remove_all(root_);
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

TEST_F(CommandEndToEndTest, TarvexctlDrivesTwoWindowsAndWatchesTheirEvents) {
  const std::string watchOutput = root_ + "/watch.txt";
  std::vector<std::string> watchArguments{TARVEXCTL_PATH, "watch", "--json"};
  const pid_t watcher = startWatcher(watchArguments, watchOutput);

  const CtlRun opened = tarvexctl(
      {"open", page_, "--geometry", "300,200,320,240", "--title", "Second"});
  ASSERT_EQ(opened.status, 0) << opened.output << diagnostics();
  const std::string second = trimmed(opened.output);
  const std::string first = firstWindow();
  EXPECT_EQ(tarvexctl({"list"}).output, first + "\n" + second + "\n");

  EXPECT_EQ(tarvexctl({"navigate", first, page_ + "?again"}).status, 0);
  for (const auto& id : {first, second}) {
    const CtlRun result = tarvexctl({"eval", id, "6*7"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "42\n");
  }
  const CtlRun failed = tarvexctl({"eval", second, "nope("});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.output, HasSubstr("SyntaxError"));

  const std::string png = root_ + "/second.png";
  ASSERT_EQ(tarvexctl({"screenshot", second, png}).status, 0);
  const std::string image = readFile(png);
  ASSERT_GT(image.size(), 24u);
  EXPECT_EQ(image.substr(1, 3), "PNG");
  // IHDR: big-endian width and height at bytes 16 and 20.
  const auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(image[at]) << 24) |
           (static_cast<unsigned char>(image[at + 1]) << 16) |
           (static_cast<unsigned char>(image[at + 2]) << 8) |
           static_cast<unsigned char>(image[at + 3]);
  };
  EXPECT_EQ(be32(16), 320u);
  EXPECT_EQ(be32(20), 240u);

  const std::string pdf = root_ + "/second.pdf";
  ASSERT_EQ(tarvexctl({"pdf", second, pdf}).status, 0);
  EXPECT_EQ(readFile(pdf).substr(0, 4), "%PDF");

  EXPECT_EQ(tarvexctl({"move", second, "40,50,360,200"}).output,
            "40,50,360,200\n");
  EXPECT_EQ(tarvexctl({"position", second}).output, "40,50,360,200\n");
  EXPECT_EQ(tarvexctl({"state", second, "sideways"}).status, 1);
  EXPECT_EQ(tarvexctl({"close", second}).status, 0);
  EXPECT_EQ(tarvexctl({"list"}).output, first + "\n");
  EXPECT_EQ(tarvexctl({"eval", second, "1"}).status, 1);

  ::kill(watcher, SIGTERM);
  waitForExit(watcher);
  const std::string events = readFile(watchOutput);
  for (const std::string& expected : std::vector<std::string>{
           "{\"windowId\": \"" + second + "\", \"newWindow\"",
           "{\"windowId\": \"" + first + "\", \"UpdateURL\": {\"url\": \"" +
               page_ + "?again\"}}",
           "\"javascriptReturn\": {\"flag\": true, \"result\": \"42\"}",
           "\"ScreenShot\": {\"file\": \"" + png + "\"",
           "\"pdfEvent\": {\"written\": true}",
           "{\"windowId\": \"" + second +
               "\", \"setCommand\": {\"command\": \"closed\"}}"}) {
    EXPECT_THAT(events, HasSubstr(expected));
  }
}

// A socket file bound at `path` with no one listening on it any more, as a
// killed host leaves it.
void leaveSocketFile(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0)
      << path;
  ::close(fd);
}

// The id of a process that has ended.
pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

bool isPrivateFolderOfOurs(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

TEST_F(CommandEndToEndTest, SocketLivesInTheSessionFolderAndGoesWithTheHost) {
  const std::string folder = root_ + "/endpoints/" + kSession;
  const auto socketOf = [&](pid_t pid) {
    return folder + "/commands." + std::to_string(pid) + ".sock";
  };
  EXPECT_EQ(socketPath(), socketOf(host_));
  EXPECT_TRUE(isPrivateFolderOfOurs(folder));
  EXPECT_TRUE(fs::is_socket(socketOf(host_)));
  stopHost();
  EXPECT_FALSE(fs::exists(folder)) << "the session's folder outlived its host";

  // The next host of the session clears what a killed one left, and keeps
  // the socket of a host that still runs (this test stands in for it).
  ASSERT_TRUE(fs::create_directories(folder));
  fs::permissions(folder, fs::perms::owner_all);
  const std::string killedHostSocket = socketOf(endedProcess());
  const std::string runningHostSocket = socketOf(::getpid());
  leaveSocketFile(killedHostSocket);
  leaveSocketFile(runningHostSocket);
  startHost();
  EXPECT_EQ(socketPath(), socketOf(host_));
  EXPECT_FALSE(fs::exists(killedHostSocket));
  EXPECT_TRUE(fs::exists(runningHostSocket));
  EXPECT_EQ(trimmed(tarvexctl({"list"}).output), firstWindow());
  fs::remove(runningHostSocket);
}

TEST_F(CommandEndToEndTest, ADeepSessionFolderGetsItsSocketInAPrivateFolder) {
  // The session's folder here is too deep for a socket's 107-byte address;
  // before, the host listened nowhere and no client could reach it.
  stopHost();
  const std::string endpoints = root_ + "/" + std::string(60, 'd');
  environment_["TARVEX_ENDPOINT_DIR"] = endpoints;
  launchHost(environment_);
  const std::string published =
      endpoints + "/" + kSession + "/TarvexWindowCommandSocket";
  ASSERT_TRUE(eventually([&] { return !readFile(published).empty(); }))
      << diagnostics();
  const std::string socket = readFile(published);
  EXPECT_LT(socket.size(), 108u);
  const std::string folder = fs::path(socket).parent_path();
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(root_));
  EXPECT_THAT(folder, HasSubstr("/tarvex-commands-"));
  EXPECT_TRUE(isPrivateFolderOfOurs(folder));
  EXPECT_EQ(trimmed(tarvexctl({"list"}).output), firstWindow());
  stopHost();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(CommandEndToEndTest, WithoutASessionTheSocketIsInAPrivateFolder) {
  stopHost();
  auto environment = environment_;
  environment.erase("TARVEX_SESSION_ID");
  launchHost(environment);
  const std::string logged = "command socket not published, it is at ";
  std::string log;
  const auto deadline = Clock::now() + kDeadline;
  while ((log = readFile(root_ + "/host.log")).find(logged) ==
             std::string::npos &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
  }
  const auto at = log.find(logged);
  ASSERT_NE(at, std::string::npos) << diagnostics();
  const std::string socket =
      log.substr(at + logged.size(), log.find('\n', at) - at - logged.size());
  const std::string folder = fs::path(socket).parent_path();
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(root_));
  EXPECT_THAT(folder, HasSubstr("/tarvex-commands-"));
  EXPECT_TRUE(isPrivateFolderOfOurs(folder));
  EXPECT_FALSE(fs::exists(root_ + "/endpoints/" + kSession));
  const CtlRun listed = tarvexctl({"--socket", socket, "list"});
  EXPECT_EQ(trimmed(listed.output), firstWindow());
  stopHost();
  EXPECT_FALSE(fs::exists(folder));
}

// Mistakes in a command line are told as such, with status 2, and help is
// given, before any host is sought; a well-formed line without a host gets
// status 3.
TEST(TarvexctlUsage, CommandLinesAreCheckedBeforeAnyHostIsReached) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* told;
  };
  const Case cases[] = {
      {{"bogus"}, 2, "unknown command bogus"},
      {{"eval"}, 2, "eval needs a window id"},
      {{"eval", "w"}, 2, "eval needs a script"},
      {{"eval", "w", "1", "+", "1"}, 2, "eval takes 2 arguments"},
      {{"reply", "w", "7", "two", "words"}, 2, "reply takes 3 arguments"},
      {{"move", "w", "1,2"}, 2, "X,Y,W,H in whole numbers"},
      {{"open", "u", "--bogus"}, 2, "open: unknown argument --bogus"},
      {{"watch", "--xml"}, 2, "watch takes only --json"},
      {{"--timeout", "5x", "list"}, 2, "--timeout takes whole seconds"},
      {{"--timeout", "99999999999", "list"}, 2, "--timeout takes whole"},
      {{}, 2, "no command given"},
      {{"--help"}, 0, "reply ID REQUEST TEXT"},
      {{"eval", "--help"}, 0, "eval ID SCRIPT\n  run SCRIPT in the page"},
      {{"list"}, 3, "cannot connect"},
      {{"open", "u", "--geometry", "1,2,3,4", "--hidden"}, 3, "cannot connect"},
  };
  std::string pattern = fs::temp_directory_path() / "tarvexctl-usage-XXXXXX";
  const std::string root = ::mkdtemp(pattern.data());
  for (const Case& c : cases) {
    std::vector<std::string> arguments{TARVEXCTL_PATH, "--socket",
                                       root + "/no-host.sock"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const pid_t pid = spawn(arguments, {}, root + "/output.txt");
    const auto status = waitForExit(pid);
    ASSERT_TRUE(status && WIFEXITED(*status));
    const std::string output = readFile(root + "/output.txt");
    EXPECT_EQ(WEXITSTATUS(*status), c.status) << output;
    EXPECT_THAT(output, HasSubstr(c.told));
  }
  fs::remove_all(root);
}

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

Envelope scriptRequest(const std::string& id, const std::string& script) {
  Envelope message = request(id);
  message.mutable_executejsinfo()->set_script(script);
  return message;
}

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

TEST_F(CommandEndToEndTest, PageTalksToTheProductThroughWindowTarvex) {
  const std::string watchOutput = root_ + "/watch.txt";
  const pid_t watcher = startWatcher({TARVEXCTL_PATH, "watch"}, watchOutput);
  RawClient page(socketPath());
  const std::string id = firstWindow();
  ASSERT_TRUE(pageLoaded(page, id));

  Envelope ask = request(id);
  ask.mutable_executejsinfo()->set_script(
      "window.tarvex.postMessage('ping ' + 1).then("
      "  answer => { window.answer = answer; },"
      "  failure => { window.answer = 'failed: ' + failure; }); 'asked'");
  page.send(ask);
  const auto message = page.await([&](const Envelope& m) {
    return m.windowid() == id && m.has_command() &&
           m.command().command().rfind("message ", 0) == 0;
  });
  ASSERT_TRUE(message);
  // "message <request> <origin> <text>"; a file page's origin is its
  // folder.
  std::istringstream words(message->command().command());
  std::string word, requestId, origin, text;
  words >> word >> requestId >> origin;
  std::getline(words >> std::ws, text);
  EXPECT_EQ(origin, "file://" + root_ + "/");
  EXPECT_EQ(text, "ping 1");

  const CtlRun replied = tarvexctl({"reply", id, requestId, "pong, with care"});
  EXPECT_EQ(replied.status, 0) << replied.output;
  Envelope read = request(id);
  read.mutable_executejsinfo()->set_script("'answer: ' + window.answer");
  page.send(read);
  // Answers to the earlier script may still be on their way: skip them.
  const auto answer = page.await([](const Envelope& m) {
    return m.has_javascriptreturninfo() &&
           m.javascriptreturninfo().result().rfind("\"answer: ", 0) == 0;
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->javascriptreturninfo().result(),
            "\"answer: pong, with care\"");

  // Only the first answer counts; a second, or one to nothing, is refused.
  const CtlRun again = tarvexctl({"reply", id, requestId, "late"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.output, HasSubstr("no message waits"));

  // Nothing but postMessage is there, and it cannot be replaced.
  Envelope probe = request(id);
  probe.mutable_executejsinfo()->set_script(
      "window.tarvex = null; 'keys: ' + Object.keys(window.tarvex)");
  page.send(probe);
  const auto keys = page.await([](const Envelope& m) {
    return m.has_javascriptreturninfo() &&
           m.javascriptreturninfo().result().rfind("\"keys: ", 0) == 0;
  });
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->javascriptreturninfo().result(), "\"keys: postMessage\"");

  ::kill(watcher, SIGTERM);
  waitForExit(watcher);
  EXPECT_THAT(readFile(watchOutput),
              HasSubstr("setCommand command=\"message " + requestId + " " +
                        origin + " ping 1\""));
}

TEST_F(CommandEndToEndTest, DownloadsGoToTheFolderSetAndAreReported) {
  RawClient client(socketPath());
  const std::string id = firstWindow();
  ASSERT_TRUE(pageLoaded(client, id));
  Envelope download = request(id);
  download.mutable_executejsinfo()->set_script(
      "(() => { const a = document.createElement('a');"
      "a.href = 'data:text/plain,hello%20download'; a.download = 'hello.txt';"
      "document.body.appendChild(a); a.click(); })(); 'clicked'");

  // No folder yet: refused.
  client.send(download);
  EXPECT_TRUE(client.await([&](const Envelope& m) {
    return isError(m, id) && m.command().command().find("no download folder") !=
                                 std::string::npos;
  }));

  const std::string folder = root_ + "/downloads";
  fs::create_directory(folder);
  Envelope setFolder = request(id);
  setFolder.mutable_downloaddir()->set_directory(folder);
  client.send(setFolder);
  client.send(download);
  const auto finished =
      client.await([](const Envelope& m) { return m.has_download(); });
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->download().text2(), folder + "/hello.txt");
  EXPECT_EQ(readFile(folder + "/hello.txt"), "hello download");

  Envelope badFolder = request(id);
  badFolder.mutable_downloaddir()->set_directory("relative/folder");
  client.send(badFolder);
  EXPECT_TRUE(client.await([&](const Envelope& m) { return isError(m, id); }));
}

// The paths a drop reports, from the droppedFiles event.
TEST_F(CommandEndToEndTest, AllWindowsActivatedRaisesOrLowersEveryWindow) {
  const CtlRun opened =
      tarvexctl({"open", page_, "--geometry", "10,20,400,300"});
  ASSERT_EQ(opened.status, 0) << opened.output << diagnostics();
  const std::string first = firstWindow(), second = trimmed(opened.output);
  RawClient client(socketPath());
  // Titles of their own once the pages have loaded (a page's title replaces
  // the window's while it loads).
  for (const auto& id : {first, second}) {
    ASSERT_TRUE(pageLoaded(client, id));
    Envelope title = request(id);
    title.mutable_title()->set_title("stacked " + id);
    client.send(title);
  }
  const std::string firstTitle = "stacked " + first;
  const std::string secondTitle = "stacked " + second;
  const auto comesTo = [&](const std::string& upper, const std::string& lower) {
    const auto deadline = Clock::now() + kDeadline;
    while (!stackedAbove(xvfb_->display(), upper, lower)) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPollInterval);
    }
    return true;
  };
  ASSERT_TRUE(comesTo(secondTitle, firstTitle)) << "the newer window on top";

  // Addressed to the lower window: it is handled last, so it ends on top
  // when activated and at the bottom when not.
  struct Step {
    const char* name;
    bool activated;
    const std::string& upper;
    const std::string& lower;
  };
  const Step steps[] = {
      {"activated: the addressed window comes up", true, firstTitle,
       secondTitle},
      {"deactivated: the addressed window goes down", false, secondTitle,
       firstTitle},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    Envelope activate = request(first);
    activate.mutable_allwindowsactivated()->set_activated(step.activated);
    client.send(activate);
    EXPECT_TRUE(comesTo(step.upper, step.lower));
  }
}

std::vector<std::string> droppedPaths(const Envelope& event) {
  std::vector<std::string> paths;
  for (const auto& file : event.droppedfiles()) paths.push_back(file.file());
  return paths;
}

TEST_F(CommandEndToEndTest, FilesDroppedOnAWindowAreReportedWhileDropsAreOn) {
  const std::string watchOutput = root_ + "/watch.txt";
  const pid_t watcher =
      startWatcher({TARVEXCTL_PATH, "watch", "--json"}, watchOutput);
  RawClient client(socketPath());
  const std::string id = firstWindow();
  ASSERT_TRUE(pageLoaded(client, id));
  // The page counts the drops that reach it.
  Envelope listen = request(id);
  listen.mutable_executejsinfo()->set_script(
      "window.dropped = [];"
      "for (const kind of ['dragenter', 'dragover'])"
      "  document.addEventListener(kind, e => e.preventDefault());"
      "document.addEventListener('drop', e => { e.preventDefault();"
      "  window.dropped.push('drop'); });"
      "'listening'");
  client.send(listen);
  ASSERT_TRUE(client.await([](const Envelope& m) {
    return m.has_javascriptreturninfo() &&
           m.javascriptreturninfo().result() == "\"listening\"";
  }));
  const auto deadline = Clock::now() + kDeadline;
  unsigned long window = 0;
  while (!(window = topLevelWindowTitled(xvfb_->display(), kPageTitle)) &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
  }
  ASSERT_NE(window, 0u) << "no window titled " << kPageTitle;

  const std::string folder = root_ + "/dropped";
  fs::create_directory(folder);
  for (const char* name : {"a b.txt", "c.txt", "x.txt", "y.txt"}) {
    std::ofstream(folder + "/" + name) << name;
  }
  const std::string a = folder + "/a b.txt", c = folder + "/c.txt";
  const auto fileUri = [&](const std::string& name) {
    return "file://" + folder + "/" + name + "\r\n";
  };
  struct Step {
    const char* name;
    std::optional<bool> dropsOn;  // set before the drop, if given
    std::string uriList;
    std::vector<std::string> reported;  // to the clients; empty: nothing
  };
  const Step steps[] = {
      {"off until enabled: the page has it",
       std::nullopt,
       fileUri("x.txt"),
       {}},
      {"on: local files in list order",
       true,
       fileUri("a%20b.txt") + "# a comment line\r\n" +
           "https://example.org/not-a-file\r\n" + fileUri("c.txt"),
       {a, c}},
      {"on: only other hosts' files and addresses",
       std::nullopt,
       "file://elsewhere.example" + c + "\r\nhttps://example.org/\r\n",
       {}},
      {"off again: the page has it", false, fileUri("y.txt"), {}},
      {"on again", true, fileUri("c.txt"), {c}},
  };
  // Every wait below notes the reports that pass by.
  std::vector<std::vector<std::string>> expected, reports;
  const auto await = [&](const std::function<bool(const Envelope&)>& wanted) {
    return client.await([&](const Envelope& m) {
      if (m.windowid() == id && m.droppedfiles_size() > 0) {
        reports.push_back(droppedPaths(m));
      }
      return wanted(m);
    });
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.dropsOn) {
      // Applied once the position asked in the same envelope is answered.
      Envelope setting = positionRequest(id);
      setting.mutable_dragdrop()->set_enabled(*step.dropsOn);
      client.send(setting);
      ASSERT_TRUE(
          await([](const Envelope& m) { return m.has_getpositioninfo(); }));
    }
    const DropOutcome outcome = dropUriList(
        xvfb_->display(), window, step.uriList, std::chrono::seconds(20));
    EXPECT_TRUE(outcome.targetAware);
    EXPECT_EQ(outcome.accepted, std::optional<bool>(true));
    EXPECT_EQ(outcome.succeeded, std::optional<bool>(true));
    if (!step.reported.empty()) expected.push_back(step.reported);
  }
  // Each drop of local files while on is reported once, in order, and
  // nothing else: a report of another drop would come before the last.
  if (reports.size() < expected.size()) {
    await([&](const Envelope&) { return reports.size() == expected.size(); });
  }
  EXPECT_EQ(reports, expected);
  EXPECT_THAT(readFile(root_ + "/host.log"), HasSubstr(" files dropped: 2"));
  // The page saw exactly the two drops made while they were off.
  Envelope seen = request(id);
  seen.mutable_executejsinfo()->set_script(
      "'dropped: ' + window.dropped.join(',')");
  std::string pageSaw;
  while (pageSaw != "\"dropped: drop,drop\"" && Clock::now() < deadline) {
    client.send(seen);
    const auto answer = await([](const Envelope& m) {
      return m.has_javascriptreturninfo() &&
             m.javascriptreturninfo().result().rfind("\"dropped: ", 0) == 0;
    });
    ASSERT_TRUE(answer);
    pageSaw = answer->javascriptreturninfo().result();
  }
  EXPECT_EQ(pageSaw, "\"dropped: drop,drop\"");

  ::kill(watcher, SIGTERM);
  waitForExit(watcher);
  EXPECT_THAT(readFile(watchOutput),
              HasSubstr("{\"windowId\": \"" + id +
                        "\", \"droppedFiles\": {\"files\": [\"" + a + "\", \"" +
                        c + "\"]}}"));
}

// A local HTTPS server of the test page with a certificate nobody trusts.
class UntrustedHttpsServer {
 public:
  explicit UntrustedHttpsServer(const std::string& folder) {
    const std::string key = folder + "/key.pem", cert = folder + "/cert.pem";
    const pid_t openssl = spawn(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
         "-subj", "/CN=127.0.0.1", "-days", "1", "-keyout", key, "-out", cert},
        {}, folder + "/openssl.txt");
    waitForExit(openssl);
    server_.emplace(
        folder, "https",
        "import functools, http.server, ssl\n"
        "handler = functools.partial(http.server.SimpleHTTPRequestHandler,"
        " directory=sys.argv[2])\n"
        "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n"
        "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "context.load_cert_chain(sys.argv[3], sys.argv[4])\n"
        // Handshakes in the connection's own thread: a connection the
        // engine opens ahead and leaves idle must not hold up the rest.
        "server.socket = context.wrap_socket(server.socket,"
        " server_side=True, do_handshake_on_connect=False)\n",
        std::vector<std::string>{folder, cert, key});
  }
  std::string address(const std::string& path) const {
    return "https://127.0.0.1:" + server_->port() + "/" + path;
  }
  bool running() const { return server_->running(); }
  std::string output() const { return server_->output(); }

 private:
  std::optional<PythonServer> server_;
};

TEST_F(CommandEndToEndTest, UntrustedCertificateIsAskedForAndTheAnswerDecides) {
  UntrustedHttpsServer server(root_);
  ASSERT_TRUE(server.running()) << server.output();
  RawClient client(socketPath());
  const std::string id = firstWindow();
  ASSERT_TRUE(pageLoaded(client, id));

  const auto ask = [&] {
    Envelope navigate = request(id);
    navigate.mutable_url()->set_url(server.address("page.html"));
    // The engine now and then drops a load to this server before its
    // handshake ("Operation was cancelled"): such a load is asked again.
    std::optional<Envelope> question;
    const auto deadline = Clock::now() + kDeadline;
    while (!question && Clock::now() < deadline) {
      client.send(navigate);
      question = client.await(
          [](const Envelope& m) { return m.has_allowcertificateinfo(); },
          std::chrono::seconds(10));
    }
    EXPECT_TRUE(question);
    std::istringstream words(question ? question->allowcertificateinfo().text()
                                      : "");
    std::string word, number, flags, address;
    words >> word >> number >> flags >> address;
    EXPECT_EQ(word, "request");
    EXPECT_EQ(address, server.address("page.html"));
    return number;
  };
  const auto answer = [&](const std::string& text) {
    Envelope decision = request(id);
    decision.mutable_allowcertificateinfo()->set_text(text);
    client.send(decision);
  };

  const std::string refused = ask();
  // The engine's error page comes in place of the page meanwhile.
  EXPECT_TRUE(leavesTestPage(client, id));
  answer("refuse " + refused);
  EXPECT_FALSE(pageLoaded(client, id, std::chrono::seconds(2)));
  answer("allow " + ask());
  EXPECT_TRUE(pageLoaded(client, id));
  answer("allow 999");  // nothing waits for it
  EXPECT_TRUE(client.await([&](const Envelope& m) {
    return isError(m, id) &&
           m.command().command().find("no certificate") != std::string::npos;
  }));
}

// An HTTP proxy that serves every address itself (a page titled after the
// path), but only to a client that logs in as `login` ("user:password").
std::unique_ptr<PythonServer> startLoginProxy(const std::string& folder,
                                              const std::string& login) {
  return std::make_unique<PythonServer>(
      folder, "proxy",
      "import base64, http.server\n"
      "login = 'Basic ' + base64.b64encode(sys.argv[2].encode()).decode()\n"
      "class Proxy(http.server.BaseHTTPRequestHandler):\n"
      "    def do_GET(self):\n"
      "        if self.headers.get('Proxy-Authorization') != login:\n"
      "            self.send_response(407)\n"
      "            self.send_header('Proxy-Authenticate',"
      " 'Basic realm=\"test proxy\"')\n"
      "            self.send_header('Content-Length', '0')\n"
      "            self.end_headers()\n"
      "            return\n"
      "        title = 'proxied ' + self.path.rsplit('/', 1)[-1]\n"
      "        body = ('<!DOCTYPE html><title>' + title + "
      "'</title>').encode()\n"
      "        self.send_response(200)\n"
      "        self.send_header('Content-Type', 'text/html')\n"
      "        self.send_header('Content-Length', str(len(body)))\n"
      "        self.end_headers()\n"
      "        self.wfile.write(body)\n"
      "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Proxy)\n",
      std::vector<std::string>{login});
}

TEST_F(CommandEndToEndTest, ProxyLoginIsAskedOfTheClientsAndTheAnswerDecides) {
  const auto proxy = startLoginProxy(root_, "ann:open sesame");
  ASSERT_TRUE(proxy->running()) << proxy->output();
  const std::string id = firstWindow();
  std::optional<RawClient> client;
  // A host that sends its pages through the proxy; its engine remembers a
  // login, or a refusal, for as long as it runs.
  const auto restartHostWithProxy = [&] {
    client.reset();
    stopHost();
    startHost({{"TARVEX_WEB_PROXY", "http://127.0.0.1:" + proxy->port()}});
    client.emplace(socketPath());
    // The first page is a file: the proxy is not asked for it.
    ASSERT_TRUE(pageLoaded(*client, firstWindow()));
  };
  // The address is the proxy's to serve: no name lookup is made.
  const auto ask = [&](const std::string& page) {
    Envelope navigate = request(firstWindow());
    navigate.mutable_url()->set_url("http://tarvex-test.invalid/" + page);
    client->send(navigate);
    const auto question =
        client->await([](const Envelope& m) { return m.has_proxyauthinfo(); });
    EXPECT_TRUE(question);
    std::istringstream words(question ? question->proxyauthinfo().text1() : "");
    std::string word, number, proxyAddress;
    words >> word >> number >> proxyAddress;
    EXPECT_EQ(word, "request");
    EXPECT_EQ(proxyAddress, "127.0.0.1:" + proxy->port());
    return number;
  };
  const auto answer = [&](const std::string& text1,
                          const std::string& password) {
    Envelope login = request(firstWindow());
    login.mutable_proxyauthinfo()->set_text1(text1);
    login.mutable_proxyauthinfo()->set_text2(password);
    client->send(login);
  };

  // A client answers with the login: the page comes through the proxy.
  restartHostWithProxy();
  answer(ask("first") + " ann", "open sesame");
  Envelope read = request(firstWindow());
  read.mutable_executejsinfo()->set_script("'title: ' + document.title");
  std::string title;
  const auto deadline = Clock::now() + kDeadline;
  while (title != "\"title: proxied first\"" && Clock::now() < deadline) {
    client->send(read);
    const auto result = client->await([](const Envelope& m) {
      return m.has_javascriptreturninfo() &&
             m.javascriptreturninfo().result().rfind("\"title: ", 0) == 0;
    });
    ASSERT_TRUE(result);
    title = result->javascriptreturninfo().result();
  }
  EXPECT_EQ(title, "\"title: proxied first\"");

  // Nobody answers: refused at the time-out, and the clients are told.
  restartHostWithProxy();
  const std::string unanswered = ask("second");
  const auto refusal = client->await([&](const Envelope& m) {
    return isError(m, firstWindow()) &&
           m.command().command().find("no answer to request " + unanswered) !=
               std::string::npos;
  });
  ASSERT_TRUE(refusal);
  EXPECT_THAT(refusal->command().command(), HasSubstr("refused"));
  answer(unanswered + " ann", "open sesame");  // too late
  EXPECT_TRUE(client->await([&](const Envelope& m) {
    return isError(m, firstWindow()) &&
           m.command().command().find("no proxy login waits for") !=
               std::string::npos;
  }));
  EXPECT_THAT(readFile(root_ + "/host.log"),
              HasSubstr("no answer to request " + unanswered));
  EXPECT_THAT(proxy->output(), HasSubstr("/first HTTP/1.1\" 200"));
  EXPECT_THAT(proxy->output(), Not(HasSubstr("/second HTTP/1.1\" 200")));
}

}  // namespace
