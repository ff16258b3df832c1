// Permissions the product decides, end to end: TARVEXWindow under Xvfb
// showing a trusted local page that asks for notifications, the position,
// the camera and microphone (WebKit's made-up devices) and the clipboard;
// the request reaches the command socket's clients, their answer reaches
// the page's promise, silence refuses, a remembered answer decides alone.
// And the page's notifications: to the clients first, then, unless one
// showed it, to the desktop's notification service, played here by a small
// service of the test's own on a private session bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <sstream>
#include <vector>

#include "command_client.h"

namespace {

using namespace tarvexwindow::testing;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

std::string commandOf(const Envelope& m) {
  return m.has_command() ? m.command().command() : "";
}

// The number of a "request <n> ..." or "notification <n> ..." text.
unsigned numberIn(const std::string& text) {
  const auto space = text.find(' ');
  return static_cast<unsigned>(std::stoul(text.substr(space + 1)));
}

// A stand-in for the desktop's notification service on a private session
// bus (fake_notification_service.cpp): what it was asked to show.
class FakeNotificationService {
 public:
  FakeNotificationService(const std::string& busAddress,
                          const std::string& folder)
      : record_(folder + "/notifications.txt"), log_(folder + "/fake.txt") {
    pid_ =
        spawn({FAKE_NOTIFICATION_SERVICE_PATH, busAddress, record_}, {}, log_);
    ready_ =
        eventually([&] { return readFile(record_).rfind("ready\n", 0) == 0; });
  }
  ~FakeNotificationService() {
    ::kill(pid_, SIGTERM);
    waitForExit(pid_);
  }
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  bool ready() const { return ready_; }
  std::string log() const { return readFile(log_); }

  // "<title>|<body>" of each notification shown, in order.
  std::vector<std::string> shown() const {
    std::istringstream lines(readFile(record_));
    std::vector<std::string> shown;
    std::string line;
    std::getline(lines, line);  // "ready"
    while (std::getline(lines, line)) shown.push_back(line);
    return shown;
  }

 private:
  std::string record_;
  std::string log_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

class PermissionsTest : public HostUnderTest {
 protected:
  void SetUp() override {
    HostUnderTest::SetUp();
    environment_["TARVEX_WEB_MOCK_CAPTURE_DEVICES"] = "1";
  }

  void TearDown() override {
    client_.reset();
    HostUnderTest::TearDown();
    if (bus_ > 0) {
      ::kill(bus_, SIGTERM);
      waitForExit(bus_);
    }
  }

  // The host with its first window's page loaded, and a client.
  void open() {
    startHost();
    client_ = std::make_unique<RawClient>(socketPath());
    ASSERT_TRUE(client_->connected());
    window_ = firstWindow();
    ASSERT_TRUE(pageLoaded(*client_, window_)) << diagnostics();
  }

  // Loads the page afresh, waiting until the new document is there.
  void reloadPage() {
    client_->send(scriptRequest(window_, "window.__old = true"));
    answer("reload");
    ASSERT_TRUE(eventually([&] {
      client_->send(scriptRequest(
          window_, "'state: ' + (!window.__old && document.readyState)"));
      const auto state = client_->await([&](const Envelope& m) {
        return m.windowid() == window_ && m.has_javascriptreturninfo() &&
               m.javascriptreturninfo().result().rfind("\"state: ", 0) == 0;
      });
      return state &&
             state->javascriptreturninfo().result() == "\"state: complete\"";
    })) << diagnostics();
  }

  // The page's origin as the requests name it: its folder.
  std::string origin() const { return "file://" + root_ + "/"; }

  void run(const std::string& script) {
    client_->send(scriptRequest(
        window_, "window.__result = undefined;" + script + "; 'started'"));
  }

  // What the page's last request ended in, waiting for it.
  std::string pageResult() {
    std::string result;
    eventually([&] {
      client_->send(
          scriptRequest(window_, "'result: ' + String(window.__result)"));
      const auto answer = client_->await([&](const Envelope& m) {
        return m.windowid() == window_ && m.has_javascriptreturninfo() &&
               m.javascriptreturninfo().result().rfind("\"result: ", 0) == 0;
      });
      // "\"result: <outcome>\"" becomes "\"<outcome>\"".
      result = answer ? "\"" + answer->javascriptreturninfo().result().substr(9)
                      : "";
      return !result.empty() && result != "\"undefined\"";
    });
    return result;
  }

  std::optional<Envelope> awaitCommand(
      const std::string& prefix, std::chrono::seconds patience = kDeadline) {
    return client_->await(
        [&](const Envelope& m) {
          return m.windowid() == window_ && commandOf(m).rfind(prefix, 0) == 0;
        },
        patience);
  }

  void answer(const std::string& text) {
    client_->send(commandRequest(window_, text));
  }

  // A private session bus for the host, its address.
  std::string startSessionBus() {
    const std::string socket = root_ + "/session-bus";
    bus_ = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork",
                  "--nopidfile", "--address=unix:path=" + socket},
                 {}, root_ + "/dbus.txt");
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(socket); }))
        << readFile(root_ + "/dbus.txt");
    const std::string address = "unix:path=" + socket;
    environment_["DBUS_SESSION_BUS_ADDRESS"] = address;
    return address;
  }

  std::unique_ptr<RawClient> client_;
  std::string window_;
  pid_t bus_ = -1;
};

struct Kind {
  const char* name;     // as the request names it
  const char* script;   // asks, and leaves the outcome in window.__result
  const char* granted;  // the outcome once allowed (a regular expression)
  const char* refused;  // the outcome once refused
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

const Kind kKinds[] = {
    {"notifications",
     "Notification.requestPermission().then(r => window.__result = r)",
     "\"granted\"", "\"denied\""},
    {"geolocation",
     "navigator.geolocation.getCurrentPosition("
     "p => window.__result = 'position',"
     "e => window.__result = 'error ' + e.code, {timeout: 3000})",
     // Allowed: a position, or none to be had here (2, 3), never 1.
     "\"(position|error [23])\"", "\"error 1\""},
    {"camera",
     "navigator.mediaDevices.getUserMedia({video: true}).then("
     "s => { s.getTracks().forEach(t => t.stop());"
     " window.__result = 'stream'; }, e => window.__result = e.name)",
     "\"stream\"", "\"NotAllowedError\""},
    {"microphone",
     "navigator.mediaDevices.getUserMedia({audio: true}).then("
     "s => { s.getTracks().forEach(t => t.stop());"
     " window.__result = 'stream'; }, e => window.__result = e.name)",
     "\"stream\"", "\"NotAllowedError\""},
    {"camera+microphone",
     "navigator.mediaDevices.getUserMedia({audio: true, video: true}).then("
     "s => { s.getTracks().forEach(t => t.stop());"
     " window.__result = 'stream'; }, e => window.__result = e.name)",
     "\"stream\"", "\"NotAllowedError\""},
    {"clipboard-read",
     "navigator.clipboard.readText().then(t => window.__result = 'text',"
     " e => window.__result = e.name)",
     "\"text\"", "\"NotAllowedError\""},
};

class PermissionKindTest : public PermissionsTest,
                           public ::testing::WithParamInterface<Kind> {};

// Each request reaches the clients with its kind and origin; allowing and
// refusing each reach the page.
TEST_P(PermissionKindTest, ClientsDecideEachRequest) {
  const Kind& kind = GetParam();
  open();
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "allow" : "refuse");
    if (allow) {
      // WebKit keeps a page's answer; a fresh page asks afresh.
      reloadPage();
    }
    run(kind.script);
    const auto asked = awaitCommand("request ");
    ASSERT_TRUE(asked) << diagnostics();
    const unsigned id = numberIn(commandOf(*asked));
    EXPECT_EQ(commandOf(*asked), "request " + std::to_string(id) + " " +
                                     kind.name + " " + origin());
    answer(std::string(allow ? "allow " : "refuse ") + std::to_string(id));
    EXPECT_THAT(pageResult(),
                MatchesRegex(allow ? kind.granted : kind.refused));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PermissionKindTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) {
                               c = '_';
                             }
                           }
                           return name;
                         });

// Nobody answers: the page is refused once the time-out has passed, and
// the clients are told.
TEST_F(PermissionsTest, UnansweredRequestIsRefusedAfterTheTimeOut) {
  environment_["TARVEX_WEB_DECISION_TIMEOUT_SECONDS"] = "2";
  open();
  run(kKinds[1].script);
  const auto asked = awaitCommand("request ");
  ASSERT_TRUE(asked) << diagnostics();
  const unsigned id = numberIn(commandOf(*asked));
  const auto timedOut = awaitCommand("error no answer to request");
  ASSERT_TRUE(timedOut);
  EXPECT_EQ(commandOf(*timedOut), "error no answer to request " +
                                      std::to_string(id) +
                                      " within 2 s; refused");
  EXPECT_EQ(pageResult(), "\"error 1\"");
  // Too late now: the answer names no waiting request.
  answer("allow " + std::to_string(id));
  const auto late = awaitCommand("error ");
  ASSERT_TRUE(late);
  EXPECT_THAT(commandOf(*late), HasSubstr("no permission request waits for"));
}

// A remembered answer decides the origin's later requests of that kind
// without asking; an answer not remembered does not.
TEST_F(PermissionsTest, RememberedAnswerDecidesLaterRequests) {
  open();
  struct Step {
    const Kind& kind;
    const char* answer;  // nothing: no question expected
    bool granted;
  };
  const Step steps[] = {
      {kKinds[2], "allow", true},             // camera, once
      {kKinds[2], "allow remember", true},    // asked again, remembered
      {kKinds[2], nullptr, true},             // decided alone
      {kKinds[3], "refuse remember", false},  // microphone
      {kKinds[3], nullptr, false},
      // Both together: the microphone's refusal decides.
      {kKinds[4], nullptr, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.kind.name) + " " +
                 (step.answer ? step.answer : "-"));
    reloadPage();
    run(step.kind.script);
    if (step.answer) {
      const auto asked = awaitCommand("request ");
      ASSERT_TRUE(asked) << diagnostics();
      const std::string text = step.answer;
      const auto space = text.find(' ');
      answer(text.substr(0, space) + " " +
             std::to_string(numberIn(commandOf(*asked))) +
             (space == std::string::npos ? "" : text.substr(space)));
    }
    EXPECT_THAT(pageResult(), MatchesRegex(step.granted ? step.kind.granted
                                                        : step.kind.refused));
    if (!step.answer) {
      EXPECT_FALSE(awaitCommand("request ", std::chrono::seconds(1)));
    }
  }
  // The page can see what was remembered, and what is still to ask.
  for (const auto& [kind, state] :
       std::vector<std::pair<std::string, std::string>>{
           {"camera", "granted"},
           {"microphone", "denied"},
           {"geolocation", "prompt"}}) {
    run("navigator.permissions.query({name: '" + kind +
        "'}).then(s => window.__result = s.state,"
        " e => window.__result = e.name)");
    EXPECT_EQ(pageResult(), "\"" + state + "\"") << kind;
  }
}

// tarvexctl answers as a component would; --remember keeps the answer.
TEST_F(PermissionsTest, TarvexctlAnswersARequest) {
  open();
  const Kind& kind = kKinds[1];
  run(kind.script);
  const auto asked = awaitCommand("request ");
  ASSERT_TRUE(asked) << diagnostics();
  const auto allowed =
      runToEnd({TARVEXCTL_PATH, "allow", window_,
                std::to_string(numberIn(commandOf(*asked))), "--remember"},
               environment_, root_ + "/tarvexctl.txt");
  ASSERT_EQ(allowed.status, 0) << allowed.output;
  EXPECT_THAT(pageResult(), MatchesRegex(kind.granted));
  reloadPage();
  run(kind.script);
  EXPECT_THAT(pageResult(), MatchesRegex(kind.granted));
  EXPECT_FALSE(awaitCommand("request ", std::chrono::seconds(1)));
}

// A remembered answer outlives the web helper: the host keeps it and hands
// it to the helper it starts anew, which decides as the old one did.
TEST_F(PermissionsTest, RememberedAnswersOutliveARestartedHelper) {
  open();
  const Kind& kind = kKinds[1];
  run(kind.script);
  const auto asked = awaitCommand("request ");
  ASSERT_TRUE(asked) << diagnostics();
  answer("allow " + std::to_string(numberIn(commandOf(*asked))) + " remember");
  EXPECT_THAT(pageResult(), MatchesRegex(kind.granted));

  const pid_t helper = helperProcess();
  ASSERT_GT(helper, 0);
  ::kill(helper, SIGKILL);
  ASSERT_TRUE(eventually([&] {
    const pid_t next = processInGroup(host_, "tarvex-web-help");
    return next > 0 && next != helper;
  })) << diagnostics();
  ASSERT_TRUE(pageLoaded(*client_, window_)) << diagnostics();

  run(kind.script);
  EXPECT_THAT(pageResult(), MatchesRegex(kind.granted));
  EXPECT_FALSE(awaitCommand("request ", std::chrono::seconds(1)));
}

// Answers the host refuses before anything is applied, and answers that
// name no waiting request.
TEST_F(PermissionsTest, MalformedOrUnknownAnswersAreErrors) {
  open();
  for (const char* bad :
       {"allow", "allow 0", "allow x", "refuse 12 forever", "allow -3",
        "refuse 99999999999", "notification-shown", "notification-shown 1x"}) {
    SCOPED_TRACE(bad);
    answer(bad);
    const auto refused = awaitCommand("error ");
    ASSERT_TRUE(refused);
    EXPECT_THAT(commandOf(*refused), HasSubstr("not an answer to a request"));
  }
  for (const char* unknown :
       {"allow 4242", "refuse 4242 remember", "notification-shown 4242"}) {
    SCOPED_TRACE(unknown);
    answer(unknown);
    const auto refused = awaitCommand("error ");
    ASSERT_TRUE(refused);
    EXPECT_THAT(commandOf(*refused),
                HasSubstr(std::string("waits for: ") + unknown));
  }
}

// A page's notification reaches the clients with its title and body as
// JSON; shown by a client, it goes no further.
TEST_F(PermissionsTest, NotificationReachesTheClientsFirst) {
  const std::string bus = startSessionBus();
  FakeNotificationService desktop(bus, root_);
  ASSERT_TRUE(desktop.ready()) << desktop.log();
  // Ample time for the client's answer, however slow the machine.
  environment_["TARVEX_WEB_NOTIFICATION_WAIT_SECONDS"] = "10";
  open();
  run(kKinds[0].script);
  const auto asked = awaitCommand("request ");
  ASSERT_TRUE(asked) << diagnostics();
  answer("allow " + std::to_string(numberIn(commandOf(*asked))));
  ASSERT_EQ(pageResult(), "\"granted\"");

  run("new Notification('Build \"7\" done', {body: 'all <b>green</b>\\n"
      "\\u00e9t\\u00e9'})");
  const auto shown = awaitCommand("notification ");
  ASSERT_TRUE(shown) << diagnostics();
  const unsigned id = numberIn(commandOf(*shown));
  EXPECT_EQ(commandOf(*shown),
            "notification " + std::to_string(id) + " " + origin() +
                " {\"title\":\"Build \\\"7\\\" done\",\"body\":\"all "
                "\\u003cb>green\\u003c/b>\\u000a\xc3\xa9t\xc3\xa9\"}");
  answer("notification-shown " + std::to_string(id));
  // A second one nobody claims reaches the desktop after its wait; the
  // first, claimed, would have reached it before.
  run("new Notification('Second', {body: 'unclaimed'})");
  ASSERT_TRUE(awaitCommand("notification "));
  EXPECT_TRUE(eventually([&] { return !desktop.shown().empty(); }));
  EXPECT_EQ(desktop.shown(), std::vector<std::string>{"Second|unclaimed"});
  EXPECT_FALSE(awaitCommand("error ", std::chrono::seconds(1)));
}

// Nobody shows it: the desktop's notification service does, unless the
// page has closed it meanwhile.
TEST_F(PermissionsTest, UnclaimedNotificationGoesToTheDesktop) {
  const std::string bus = startSessionBus();
  FakeNotificationService desktop(bus, root_);
  ASSERT_TRUE(desktop.ready()) << desktop.log();
  // Time for the page to close its first one while it waits.
  environment_["TARVEX_WEB_NOTIFICATION_WAIT_SECONDS"] = "5";
  open();
  run(kKinds[0].script);
  const auto asked = awaitCommand("request ");
  ASSERT_TRUE(asked) << diagnostics();
  answer("allow " + std::to_string(numberIn(commandOf(*asked))));
  ASSERT_EQ(pageResult(), "\"granted\"");

  // One the page takes back while it waits is never shown.
  run("window.__withdrawn = new Notification('Withdrawn')");
  ASSERT_TRUE(awaitCommand("notification ")) << diagnostics();
  run("window.__withdrawn.close()");

  run("new Notification('Saved', {body: 'plots.csv'})");
  const auto shown = awaitCommand("notification ");
  ASSERT_TRUE(shown) << diagnostics();
  EXPECT_TRUE(eventually([&] { return !desktop.shown().empty(); }))
      << diagnostics();
  EXPECT_EQ(desktop.shown(), std::vector<std::string>{"Saved|plots.csv"});
  // Too late to claim it.
  answer("notification-shown " + std::to_string(numberIn(commandOf(*shown))));
  const auto late = awaitCommand("error ");
  ASSERT_TRUE(late);
  EXPECT_THAT(commandOf(*late), HasSubstr("no notification waits for"));
}

// A page that asks again and again has only so many requests waiting; the
// rest are refused at once, and the page goes on.
TEST_F(PermissionsTest, FloodOfRequestsIsBounded) {
  open();
  run("window.__outcomes = [];"
      "const note = (p) => p.then(v => window.__outcomes.push(String(v)),"
      " e => window.__outcomes.push('code ' + e.code));"
      "for (let i = 0; i < 40; ++i) {"
      " const frame = document.createElement('iframe');"
      " document.body.appendChild(frame);"
      " note(new Promise((granted, refused) =>"
      "   frame.contentWindow.navigator.geolocation.getCurrentPosition("
      "     granted, refused, {timeout: 3000})));"
      "}");
  std::vector<unsigned> ids;
  while (const auto request =
             awaitCommand("request ", std::chrono::seconds(5))) {
    EXPECT_EQ(commandOf(*request),
              "request " + std::to_string(numberIn(commandOf(*request))) +
                  " geolocation " + origin());
    ids.push_back(numberIn(commandOf(*request)));
  }
  EXPECT_EQ(ids.size(), 16u);
  // The others were refused at once; the waiting ones when answered.
  const auto outcomes = [&](const std::string& expected) {
    return eventually([&] {
      client_->send(
          scriptRequest(window_,
                        "'outcomes: ' + window.__outcomes.length + ' ' +"
                        " window.__outcomes.every(o => o === 'code 1')"));
      const auto count = client_->await([&](const Envelope& m) {
        return m.windowid() == window_ && m.has_javascriptreturninfo() &&
               m.javascriptreturninfo().result().rfind("\"outcomes: ", 0) == 0;
      });
      return count && count->javascriptreturninfo().result() ==
                          "\"outcomes: " + expected + "\"";
    });
  };
  EXPECT_TRUE(outcomes("24 true"));
  for (const unsigned id : ids) answer("refuse " + std::to_string(id));
  EXPECT_TRUE(outcomes("40 true"));
}

}  // namespace
