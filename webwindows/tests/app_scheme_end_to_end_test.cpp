// The product's own pages end to end: TARVEXWindow under Xvfb serving an
// app from its app folder as tarvex://app/, driven with tarvexctl; what it
// refuses to serve, its content security policy, the developer tools and
// the inspector port, what the web processes see of the host, and the
// sandbox they run in.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "process_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kSession[] = "0f0e0d0c-0b0a-0908-0706-050403020133";
constexpr char kAppTitle[] = "App ready";
constexpr char kDefaultPolicyStart[] = "default-src 'self'; script-src 'self'";
// The user a root run drops to for the sandbox (user namespaces are then
// made by an ordinary user, as on a desktop).
constexpr uid_t kOrdinaryUser = 65534;

void write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// A free TCP port of 127.0.0.1 (nothing listens on it now).
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool listensOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The environment a process started with, one "NAME=value" a line.
std::string environmentOf(pid_t pid) {
  std::string text = readFile("/proc/" + std::to_string(pid) + "/environ");
  for (char& c : text) {
    if (c == '\0') c = '\n';
  }
  return text;
}

class AppSchemeEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "tarvex-app-e2e-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    xvfb_.emplace(root_ + "/xvfb.txt");
    ASSERT_FALSE(xvfb_->display().empty()) << readFile(root_ + "/xvfb.txt");
    app_ = root_ + "/app";
    writeApp();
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
    if (!HasFailure()) fs::remove_all(root_);
  }

  // A small app: an ES module importing another, and a fetch of JSON.
  void writeApp() {
    fs::create_directories(app_ + "/lib");
    write(app_ + "/index.html",
          "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
          "<title>loading</title><script type=\"module\" src=\"main.js\">"
          "</script></head><body><p id=\"status\">loading</p></body></html>\n");
    write(app_ + "/main.js",
          "import { answer } from './lib/answer.mjs';\n"
          "const data = await (await fetch('data.json')).json();\n"
          "document.getElementById('status').textContent =\n"
          "    'ready ' + answer + ' ' + data.name;\n"
          "document.title = 'App ready';\n");
    write(app_ + "/lib/answer.mjs", "export const answer = 42;\n");
    write(app_ + "/data.json", "{\"name\": \"tarvex\"}\n");
    write(app_ + "/worker.js",
          "import { answer } from './lib/answer.mjs';\n"
          "postMessage('worker ' + answer + ' ' + self.location.protocol);\n");
    write(root_ + "/secret.txt", "the secret outside the app\n");
    fs::create_symlink("../secret.txt", app_ + "/link-out.txt");
    fs::create_symlink(root_, app_ + "/root-link");
  }

  // Starts the host on tarvex://app/ with `arguments` added, its
  // environment changed by `extra`, as `user` when given; waits for its
  // command socket.
  void startHost(const std::vector<std::string>& arguments = {},
                 const std::map<std::string, std::string>& extra = {},
                 std::optional<uid_t> user = std::nullopt) {
    for (const auto& [name, value] : extra) environment_[name] = value;
    std::vector<std::string> command;
    if (user) command = asUser(*user);
    command.insert(command.end(),
                   {TARVEXWINDOW_PATH, "--url=tarvex://app/",
                    "--app-root=" + app_, "--position=10,20,400,300"});
    command.insert(command.end(), arguments.begin(), arguments.end());
    user_ = user;
    host_ = spawn(command, environment_, root_ + "/output.txt");
    ASSERT_TRUE(eventually([&] { return !socketPath().empty(); }))
        << diagnostics();
  }

  static std::vector<std::string> asUser(uid_t user) {
    const std::string id = std::to_string(user);
    return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
            "--clear-groups", "--"};
  }

  void stopHost() {
    if (host_ <= 0) return;
    ::kill(-host_, SIGTERM);
    if (!waitForExit(host_)) ::kill(-host_, SIGKILL);
    waitForEmptyGroup(host_, std::chrono::seconds(10));
    host_ = -1;
  }

  std::string socketPath() const {
    return readFile(root_ + "/endpoints/" + kSession +
                    "/TarvexWindowCommandSocket");
  }

  std::string window() const {
    return "window-" + std::to_string(host_) + "-1";
  }

  // The script's value as tarvexctl prints it (JSON), or its error.
  std::string eval(const std::string& script) {
    std::vector<std::string> command;
    if (user_) command = asUser(*user_);
    command.insert(command.end(), {TARVEXCTL_PATH, "eval", window(), script});
    return trimmed(runToEnd(command, environment_,
                            root_ + "/tarvexctl-" + std::to_string(runs_++))
                       .output);
  }

  // Whether the app has loaded, its module and its JSON included.
  bool appLoaded() {
    return eventually([&] {
      return eval("document.title") == "\"" + std::string(kAppTitle) + "\"";
    });
  }

  // Starts `script`'s promise in the page and returns what it settles
  // with, as text and in JSON (executeJS does not wait for promises).
  std::string awaitInPage(const std::string& script) {
    const std::string slot = "window.__result" + std::to_string(runs_);
    eval(slot + "Done = false; Promise.resolve().then(() => " + script +
         ").then(v => " + slot + " = String(v), e => " + slot +
         " = 'rejected: ' + e).then(() => " + slot + "Done = true); 0");
    eventually([&] { return eval("String(" + slot + "Done)") == "\"true\""; });
    return eval(slot);
  }

  // A fetch of `path` from the page: "<status> <body>".
  std::string fetched(const std::string& path) {
    return awaitInPage("fetch('" + path +
                       "').then(async r => r.status + ' ' + await r.text())");
  }

  std::string fetchedPolicy(const std::string& path) {
    return awaitInPage("fetch('" + path +
                       "').then(r => r.headers.get("
                       "'content-security-policy'))");
  }

  // The processes of the host's group with `name` (as comm shows it).
  std::vector<pid_t> processesNamed(const std::string& name) const {
    std::vector<pid_t> found;
    for (const pid_t pid : processesInGroup(host_)) {
      if (trimmed(readFile("/proc/" + std::to_string(pid) + "/comm")) == name) {
        found.push_back(pid);
      }
    }
    return found;
  }

  std::string diagnostics() const {
    return "log:\n" + readFile(root_ + "/host.log") + "output:\n" +
           readFile(root_ + "/output.txt");
  }

  std::string root_;
  std::string app_;
  std::optional<Xvfb> xvfb_;
  std::map<std::string, std::string> environment_;
  std::optional<uid_t> user_;
  pid_t host_ = -1;
  int runs_ = 0;
};

TEST_F(AppSchemeEndToEndTest, ServesAnAppWithAModuleAndAFetchOfJson) {
  startHost();
  ASSERT_TRUE(appLoaded()) << diagnostics();
  EXPECT_EQ(eval("document.getElementById('status').textContent"),
            "\"ready 42 tarvex\"");
  EXPECT_EQ(eval("location.origin"), "\"tarvex://app\"");
  EXPECT_EQ(eval("window.isSecureContext"), "true");
  EXPECT_EQ(fetched("data.json"), R"("200 {\"name\": \"tarvex\"}\n")");
  EXPECT_EQ(awaitInPage("fetch('lib/answer.mjs').then(r => "
                        "r.headers.get('content-type'))"),
            "\"text/javascript\"");
  EXPECT_EQ(awaitInPage("new Promise((resolve, reject) => {"
                        "  const w = new Worker('worker.js', {type: 'module'});"
                        "  w.onmessage = e => resolve(e.data);"
                        "  w.onerror = e => reject(e.message); })"),
            "\"worker 42 tarvex:\"");
}

TEST_F(AppSchemeEndToEndTest, NothingOutsideTheAppFolderIsServed) {
  startHost();
  ASSERT_TRUE(appLoaded()) << diagnostics();
  // As the page's fetch sends them: the engine resolves a plain "../"
  // itself, so the encoded forms are the ones that reach the helper as
  // written.
  for (const std::string path :
       {"link-out.txt", "root-link/secret.txt", "%2e%2e/secret.txt",
        "..%2fsecret.txt", "lib/..%2f..%2fsecret.txt", "%2e%2e%2fsecret.txt",
        "..%5csecret.txt", "%2fetc%2fpasswd", "lib", "missing.html",
        "data.json%00.html"}) {
    const std::string answer = fetched(path);
    EXPECT_THAT(answer, HasSubstr("\"404 ")) << path;
    EXPECT_THAT(answer, Not(HasSubstr("secret outside"))) << path;
    EXPECT_THAT(answer, Not(HasSubstr("root:"))) << path;
  }
  // A page of another host of the scheme is no part of the app either.
  EXPECT_THAT(fetched("tarvex://other/index.html"), Not(HasSubstr("200")));
}

TEST_F(AppSchemeEndToEndTest, AMissingPageGetsANotFoundPageWithThePolicy) {
  startHost();
  ASSERT_TRUE(appLoaded()) << diagnostics();
  EXPECT_THAT(fetched("nothing/here.html"), HasSubstr("\"404 <!DOCTYPE html>"));
  EXPECT_THAT(fetchedPolicy("nothing/here.html"),
              HasSubstr(kDefaultPolicyStart));
  eval("location.href = 'tarvex://app/nothing/here.html'; 0");
  EXPECT_TRUE(eventually([&] {
    return eval("document.title") == "\"Not found\"";
  })) << diagnostics();
}

TEST_F(AppSchemeEndToEndTest, EveryResponseCarriesTheDefaultPolicy) {
  startHost();
  ASSERT_TRUE(appLoaded()) << diagnostics();
  for (const std::string path : {"index.html", "data.json", "lib/answer.mjs"}) {
    EXPECT_THAT(fetchedPolicy(path), HasSubstr(kDefaultPolicyStart)) << path;
  }
  // It holds: an inline script does not run.
  eval(
      "const s = document.createElement('script');"
      "s.textContent = 'window.inlineRan = true';"
      "document.body.appendChild(s); 0");
  EXPECT_EQ(eval("String(window.inlineRan)"), "\"undefined\"");
}

struct PolicyCase {
  const char* name;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
};

class AppPolicyOverrideTest : public AppSchemeEndToEndTest,
                              public ::testing::WithParamInterface<PolicyCase> {
};

constexpr char kOwnPolicy[] = "default-src 'self' 'unsafe-inline'";

TEST_P(AppPolicyOverrideTest, TheProductsPolicyReplacesTheDefault) {
  startHost(GetParam().arguments, GetParam().environment);
  ASSERT_TRUE(appLoaded()) << diagnostics();
  EXPECT_EQ(fetchedPolicy("data.json"), "\"" + std::string(kOwnPolicy) + "\"");
  eval(
      "const s = document.createElement('script');"
      "s.textContent = 'window.inlineRan = true';"
      "document.body.appendChild(s); 0");
  EXPECT_EQ(eval("String(window.inlineRan)"), "\"true\"");
}

INSTANTIATE_TEST_SUITE_P(
    All, AppPolicyOverrideTest,
    ::testing::Values(
        PolicyCase{"Switch",
                   {std::string("--app-content-security-policy=") + kOwnPolicy},
                   {}},
        PolicyCase{"Variable", {}, {{"TARVEX_APP_CSP", kOwnPolicy}}},
        PolicyCase{"SwitchWinsOverVariable",
                   {std::string("--app-content-security-policy=") + kOwnPolicy},
                   {{"TARVEX_APP_CSP", "default-src 'none'"}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(AppSchemeEndToEndTest, APolicyThatWouldBreakTheHeaderIsRefused) {
  startHost({"--app-content-security-policy=default-src *\r\nX-Evil: 1"});
  ASSERT_TRUE(appLoaded()) << diagnostics();
  EXPECT_THAT(fetchedPolicy("data.json"), HasSubstr(kDefaultPolicyStart));
  EXPECT_EQ(awaitInPage("fetch('data.json').then(r => "
                        "r.headers.get('x-evil'))"),
            "\"null\"");
  EXPECT_THAT(readFile(root_ + "/host.log"),
              HasSubstr("content security policy holds control characters"));
}

TEST_F(AppSchemeEndToEndTest, TheAppFolderCanBeNamedByTheVariable) {
  environment_["TARVEX_APP_ROOT"] = app_;
  host_ = spawn(
      {TARVEXWINDOW_PATH, "--url=tarvex://app/", "--position=10,20,400,300"},
      environment_, root_ + "/output.txt");
  ASSERT_TRUE(eventually([&] { return !socketPath().empty(); }))
      << diagnostics();
  EXPECT_TRUE(appLoaded()) << diagnostics();
}

// What the product can read of itself in its web processes: nothing
// naming its session, its endpoint folder (the command socket's) or log.
TEST_F(AppSchemeEndToEndTest, WebProcessesNeverSeeTheHostsSession) {
  startHost();
  ASSERT_TRUE(appLoaded()) << diagnostics();
  const std::vector<pid_t> helpers = processesNamed("tarvex-web-help");
  const std::vector<pid_t> pages = processesNamed("WebKitWebProces");
  ASSERT_FALSE(helpers.empty());
  ASSERT_FALSE(pages.empty());
  EXPECT_THAT(environmentOf(host_), HasSubstr("TARVEX_SESSION_ID="));
  for (const auto& group : {helpers, pages, processesNamed("WebKitNetworkP")}) {
    for (const pid_t pid : group) {
      const std::string environment = environmentOf(pid);
      for (const char* secret :
           {"TARVEX_SESSION_ID", "TARVEX_ENDPOINT_DIR", kSession,
            "ORV_DIAGNOSTIC_DEST", "/endpoints"}) {
        EXPECT_THAT(environment, Not(HasSubstr(secret)))
            << "process " << pid << " sees " << secret;
      }
    }
  }
}

TEST_F(AppSchemeEndToEndTest, DeveloperExtrasAreOffUnlessTheSwitchIsGiven) {
  startHost();
  ASSERT_TRUE(appLoaded()) << diagnostics();
  for (const pid_t helper : processesNamed("tarvex-web-help")) {
    EXPECT_THAT(environmentOf(helper),
                Not(HasSubstr("TARVEX_WEB_DEVELOPER_EXTRAS")));
  }
  EXPECT_THAT(readFile(root_ + "/host.log"),
              Not(HasSubstr("developer extras on")));
  stopHost();

  startHost({"--enable-developer-extras"});
  ASSERT_TRUE(appLoaded()) << diagnostics();
  for (const pid_t helper : processesNamed("tarvex-web-help")) {
    EXPECT_THAT(environmentOf(helper),
                HasSubstr("TARVEX_WEB_DEVELOPER_EXTRAS=1"));
  }
  EXPECT_THAT(readFile(root_ + "/host.log"), HasSubstr("developer extras on"));
}

struct InspectorCase {
  const char* name;
  bool portSwitch;
  bool optIn;
  bool inspectorVariable;  // WEBKIT_INSPECTOR_SERVER in the host's own
  bool listens;
};

class InspectorTest : public AppSchemeEndToEndTest,
                      public ::testing::WithParamInterface<InspectorCase> {};

TEST_P(InspectorTest, OpensOnlyWithTheSecondOptIn) {
  const InspectorCase& row = GetParam();
  const int port = freePort();
  std::vector<std::string> arguments;
  if (row.portSwitch) {
    arguments.push_back("--remote-debugging-port=" + std::to_string(port));
  }
  if (row.optIn) arguments.push_back("--allow-unsafe-remote-debugging");
  std::map<std::string, std::string> extra;
  if (row.inspectorVariable) {
    extra["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(port);
  }
  startHost(arguments, extra);
  ASSERT_TRUE(appLoaded()) << diagnostics();
  if (row.listens) {
    EXPECT_TRUE(eventually([&] { return listensOn(port); })) << diagnostics();
    EXPECT_THAT(readFile(root_ + "/host.log"),
                HasSubstr("warning remote debugging on 127.0.0.1:" +
                          std::to_string(port)));
  } else {
    EXPECT_FALSE(listensOn(port));
  }
  if (row.portSwitch && !row.optIn) {
    EXPECT_THAT(readFile(root_ + "/host.log"),
                HasSubstr("warning remote debugging stays off"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, InspectorTest,
    ::testing::Values(InspectorCase{"PortAlone", true, false, false, false},
                      InspectorCase{"PortAndOptIn", true, true, false, true},
                      InspectorCase{"OptInAlone", false, true, false, false},
                      InspectorCase{"WebKitsVariableInTheHostsEnvironment",
                                    false, false, true, false},
                      InspectorCase{"WebKitsVariableAndThePortWithoutOptIn",
                                    true, false, true, false}),
    [](const auto& info) { return info.param.name; });

// As root the host never sandboxes (no_sandbox is 1 whatever the switch
// says): the record says so, and the helper is not asked to.
TEST_F(AppSchemeEndToEndTest, ARootRunSaysItsPagesAreNotSandboxed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a run as root";
  startHost({"--enable-sandbox"});
  ASSERT_TRUE(appLoaded()) << diagnostics();
  EXPECT_THAT(readFile(root_ + "/host.log"),
              HasSubstr("web pages run without the sandbox"));
  for (const pid_t helper : processesNamed("tarvex-web-help")) {
    EXPECT_THAT(environmentOf(helper), Not(HasSubstr("TARVEX_WEB_SANDBOX")));
  }
}

// An ordinary user with --enable-sandbox: every web process runs in
// bubblewrap's namespaces, where neither the host's processes nor the
// endpoint folder exist. A root run drops to an ordinary user for this.
TEST_F(AppSchemeEndToEndTest, SandboxedWebProcessesSeeNeitherHostNorEndpoint) {
  std::optional<uid_t> user;
  if (::geteuid() == 0) {
    user = kOrdinaryUser;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      ::lchown(entry.path().c_str(), kOrdinaryUser, kOrdinaryUser);
    }
    ::chown(root_.c_str(), kOrdinaryUser, kOrdinaryUser);
    environment_["HOME"] = root_;
  }
  startHost({"--enable-sandbox"}, {}, user);
  ASSERT_TRUE(appLoaded()) << diagnostics();
  EXPECT_THAT(readFile(root_ + "/host.log"),
              HasSubstr("web pages run in the sandbox"));
  const std::vector<pid_t> pages = processesNamed("WebKitWebProces");
  ASSERT_FALSE(pages.empty()) << diagnostics();
  const std::string hostNamespace =
      fs::read_symlink("/proc/" + std::to_string(host_) + "/ns/mnt");
  for (const pid_t page : pages) {
    const std::string proc = "/proc/" + std::to_string(page);
    EXPECT_NE(fs::read_symlink(proc + "/ns/mnt").string(), hostNamespace);
    // The process's own view of the file system, through its root.
    const std::string seen = proc + "/root";
    EXPECT_FALSE(fs::exists(seen + "/proc/" + std::to_string(host_)))
        << "the host's /proc entry (and its environ) is visible";
    EXPECT_FALSE(fs::exists(seen + root_ + "/endpoints"))
        << "the endpoint folder is visible";
    EXPECT_FALSE(fs::exists(seen + socketPath()));
    EXPECT_THAT(environmentOf(page), Not(HasSubstr(kSession)));
  }
}

}  // namespace

TEST_F(AppSchemeEndToEndTest, AMissingAppFolderIsRefusedWithARecord) {
  app_ = root_ + "/no-such-folder";
  startHost();
  EXPECT_TRUE(eventually([&] {
    return eval("document.title") == "\"Not found\"";
  })) << diagnostics();
  EXPECT_THAT(readFile(root_ + "/host.log"),
              HasSubstr("is not a folder (No such file or directory); "
                        "tarvex://app/ serves nothing"));
}

// A machine where bubblewrap cannot make its namespaces (here: a stand-in
// bound over it in a mount namespace of the test's own): a record names
// the cause, no web process starts, and the window's commands are refused
// with it. Needs root for the mount; the host itself runs as an ordinary
// user, as --enable-sandbox asks.
TEST_F(AppSchemeEndToEndTest, WhereTheSandboxCannotStartNoPageRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to stand in for bwrap";
  const std::string failing = root_ + "/bwrap";
  write(failing,
        "#!/bin/sh\necho 'bwrap: setting up uid map: Permission denied' >&2\n"
        "exit 1\n");
  fs::permissions(failing, fs::perms::owner_all | fs::perms::others_read |
                               fs::perms::others_exec);
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    ::lchown(entry.path().c_str(), kOrdinaryUser, kOrdinaryUser);
  }
  ::chown(root_.c_str(), kOrdinaryUser, kOrdinaryUser);
  environment_["HOME"] = root_;
  user_ = kOrdinaryUser;
  std::vector<std::string> command{
      "/usr/bin/unshare",
      "--mount",
      "--propagation",
      "private",
      "/bin/sh",
      "-c",
      "mount --bind \"$0\" /usr/bin/bwrap && exec \"$@\"",
      failing};
  for (const std::string& part : asUser(kOrdinaryUser)) command.push_back(part);
  command.insert(
      command.end(),
      {TARVEXWINDOW_PATH, "--url=tarvex://app/", "--app-root=" + app_,
       "--position=10,20,400,300", "--enable-sandbox"});
  host_ = spawn(command, environment_, root_ + "/output.txt");
  ASSERT_TRUE(eventually([&] { return !socketPath().empty(); }))
      << diagnostics();
  // The host's process is the shell's until it runs TARVEXWindow.
  ASSERT_TRUE(eventually([&] {
    return trimmed(readFile("/proc/" + std::to_string(host_) + "/comm")) ==
           "TARVEXWindow";
  }));
  ASSERT_TRUE(eventually([&] {
    return readFile(root_ + "/host.log").find("the web sandbox cannot start") !=
           std::string::npos;
  })) << diagnostics();
  EXPECT_THAT(readFile(root_ + "/host.log"),
              HasSubstr("error the web sandbox cannot start: /usr/bin/bwrap "
                        "cannot make the sandbox's namespaces: bwrap: setting "
                        "up uid map: Permission denied"));
  EXPECT_THAT(eval("document.title"),
              HasSubstr("the page cannot run: the web sandbox cannot start"));
  EXPECT_TRUE(processesNamed("tarvex-web-help").empty());
  EXPECT_TRUE(processesNamed("WebKitWebProces").empty());
}
