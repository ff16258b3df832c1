// Which pages may talk to the product and where a page may go, end to end:
// TARVEXWindow under Xvfb showing real pages served from 127.0.0.1, one
// server the product trusts (the window was opened with its address) and
// one it does not. Also what a hostile page can send: messages too large or
// too many, and script results too large, are refused and end nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "process_support.h"
#include "windowclient/command_client.h"
#include "x11_input.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;
using Envelope = cefclient_messages::windowMessage;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kSession[] = "5a5a5a5a-0b0a-0908-0706-050403020100";
constexpr char kAppTitle[] = "Product page";

// A client of the command socket that keeps every envelope it has read.
class Client {
 public:
  explicit Client(const std::string& path) {
    try {
      client_.emplace(path);
    } catch (const windowclient::Unreachable&) {
    }
  }

  bool connected() const { return client_.has_value(); }
  // Lost, as on a socket, once the host has closed the connection.
  void send(const Envelope& message) {
    if (!client_) return;
    try {
      client_->send(message);
    } catch (const windowclient::ConnectionClosed&) {
    }
  }

  // The first envelope not yet taken that `wanted` accepts, which is taken
  // (those it passes over stay for later waits); nothing once `patience`
  // has passed or the host has closed the connection.
  std::optional<Envelope> await(
      const std::function<bool(const Envelope&)>& wanted,
      std::chrono::seconds patience = kDeadline) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
      for (auto it = untaken_.begin(); it != untaken_.end(); ++it) {
        if (!wanted(*it)) continue;
        Envelope found = std::move(*it);
        untaken_.erase(it);
        return found;
      }
      auto message = next(deadline);
      if (!message) return std::nullopt;
      seen_.push_back(*message);
      untaken_.push_back(std::move(*message));
    }
  }

  // Every envelope read so far.
  const std::vector<Envelope>& seen() const { return seen_; }

 private:
  std::optional<Envelope> next(Clock::time_point deadline) {
    if (!client_ || closed_) return std::nullopt;
    try {
      return client_->next(deadline);
    } catch (const windowclient::ConnectionClosed&) {
      closed_ = true;
      return std::nullopt;
    }
  }

  std::optional<windowclient::CommandClient> client_;
  bool closed_ = false;  // the host closed the connection
  std::vector<Envelope> seen_;
  std::deque<Envelope> untaken_;
};

Envelope request(const std::string& id) {
  Envelope message;
  message.set_windowid(id);
  return message;
}

using windowclient::commandOf;

// A local web server of `folder`, whose /redirect?<address> answers with a
// redirect to <address>.
std::unique_ptr<PythonServer> startServer(const std::string& folder,
                                          const std::string& name) {
  return std::make_unique<PythonServer>(
      folder, name,
      "import functools, http.server, urllib.parse\n"
      "class Pages(http.server.SimpleHTTPRequestHandler):\n"
      "    def do_GET(self):\n"
      "        if self.path.startswith('/redirect?'):\n"
      "            self.send_response(302)\n"
      "            self.send_header('Location',"
      " urllib.parse.unquote(self.path.split('?', 1)[1]))\n"
      "            self.send_header('Content-Length', '0')\n"
      "            self.end_headers()\n"
      "            return\n"
      "        super().do_GET()\n"
      "handler = functools.partial(Pages, directory=sys.argv[2])\n"
      "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n",
      std::vector<std::string>{folder});
}

class PageTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "tarvex-trust-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    xvfb_.emplace(root_ + "/xvfb.txt");
    ASSERT_FALSE(xvfb_->display().empty()) << readFile(root_ + "/xvfb.txt");
    pages_ = root_ + "/pages";
    fs::create_directory(pages_);
    product_ = startServer(pages_, "product");
    stranger_ = startServer(pages_, "stranger");
    ASSERT_TRUE(product_->running()) << product_->output();
    ASSERT_TRUE(stranger_->running()) << stranger_->output();
    writePages();
    environment_ = {{"DISPLAY", xvfb_->display()},
                    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                    {"TARVEX_SESSION_ID", kSession},
                    {"TARVEX_ENDPOINT_DIR", root_ + "/endpoints"},
                    {"XDG_RUNTIME_DIR", root_},
                    {"ORV_DIAGNOSTIC_DEST", root_ + "/host.log"}};
    host_ = spawn({TARVEXWINDOW_PATH, "--url=" + productAddress("app.html"),
                   "--position=10,20,400,300", "--visible=1"},
                  environment_, root_ + "/output.txt");
    ASSERT_TRUE(eventually([&] { return !socketPath().empty(); }))
        << diagnostics();
    client_.emplace(socketPath());
    ASSERT_TRUE(client_->connected());
    ASSERT_TRUE(showsTitle(kAppTitle)) << diagnostics();
  }

  void TearDown() override {
    client_.reset();
    if (host_ > 0) {
      ::kill(-host_, SIGTERM);
      if (!waitForExit(host_)) ::kill(-host_, SIGKILL);
      waitForEmptyGroup(host_, std::chrono::seconds(10));
    }
    product_.reset();
    stranger_.reset();
    xvfb_.reset();
    if (!HasFailure()) fs::remove_all(root_);
  }

  void writePages() {
    const auto page = [&](const std::string& name, const std::string& title,
                          const std::string& body) {
      std::ofstream(pages_ + "/" + name)
          << "<!DOCTYPE html><html><head><title>" << title
          << "</title></head><body style='margin:0'>" << body
          << "</body></html>\n";
    };
    page("app.html", kAppTitle, "");
    const std::string away = strangerAddress("elsewhere.html");
    page(
        "script-away.html", "Script away",
        "<script>onload = () => { location.href = '" + away + "'; };</script>");
    page("form-away.html", "Form away",
         "<form action='" + away +
             "'><input name='q' value='1'></form>"
             "<script>onload = () => document.forms[0].submit();</script>");
    page("redirect-away.html", "Redirect away",
         "<script>onload = () => { location.href = '" +
             productAddress("redirect?" + away) + "'; };</script>");
    page("elsewhere.html", "Elsewhere", "");
    // A link over the whole page, for a user's click.
    page("link.html", "Link page",
         "<a id='away' href='" + strangerAddress("elsewhere.html") +
             "' style='display:block;width:100%;height:300px'>away</a>");
    // Embeds the stranger's page, which tries every way to the handler it
    // can reach and tells its parent what came of each.
    page("framed.html", "Framed page",
         "<script>window.addEventListener('message',"
         " e => { window.frameSaw = String(e.data); });</script>"
         "<iframe src='" +
             strangerAddress("intruder.html") + "'></iframe>");
    page("intruder.html", "Intruder",
         "<script>\n"
         "const tries = [];\n"
         "try { window.webkit.messageHandlers.tarvex.postMessage('intruder');"
         " tries.push('handler reached'); }"
         " catch (e) { tries.push('no handler'); }\n"
         "try { top.tarvex.postMessage('intruder'); tries.push('top reached');"
         " } catch (e) { tries.push('no top'); }\n"
         "try { top.document.dispatchEvent(new CustomEvent("
         "'tarvex-bridge-request', {detail: JSON.stringify({id: 1, text:"
         " 'intruder'})})); tries.push('event sent'); }"
         " catch (e) { tries.push('no event'); }\n"
         "try { window.tarvex.postMessage('intruder');"
         " tries.push('own bridge'); } catch (e) { tries.push('no bridge'); }\n"
         "parent.postMessage(tries.join(', '), '*');\n"
         "</script>");
  }

  std::string productAddress(const std::string& path) const {
    return "http://127.0.0.1:" + product_->port() + "/" + path;
  }
  std::string strangerAddress(const std::string& path) const {
    return "http://127.0.0.1:" + stranger_->port() + "/" + path;
  }
  std::string productOrigin() const {
    return "http://127.0.0.1:" + product_->port();
  }
  std::string strangerOrigin() const {
    return "http://127.0.0.1:" + stranger_->port();
  }

  std::string socketPath() const {
    return readFile(root_ + "/endpoints/" + kSession +
                    "/TarvexWindowCommandSocket");
  }
  std::string window() const {
    return "window-" + std::to_string(host_) + "-1";
  }
  pid_t helper() const { return processInGroup(host_, "tarvex-web-help"); }

  // The JSON result of `script` in the window's page (an error's text
  // after "error: ").
  std::string evaluate(const std::string& script) {
    Envelope run = request(window());
    const std::string tag = "probe-" + std::to_string(probes_++);
    run.mutable_executejsinfo()->set_script("[" + std::to_string(probes_) +
                                            ", (" + script + ")]");
    client_->send(run);
    const std::string prefix = "[" + std::to_string(probes_) + ",";
    const auto answer = client_->await([&](const Envelope& m) {
      return m.windowid() == window() && m.has_javascriptreturninfo() &&
             (!m.javascriptreturninfo().flag() ||
              m.javascriptreturninfo().result().rfind(prefix, 0) == 0);
    });
    if (!answer) return "no answer";
    const auto& result = answer->javascriptreturninfo().result();
    if (!answer->javascriptreturninfo().flag()) return "error: " + result;
    return result.substr(prefix.size(), result.size() - prefix.size() - 1);
  }

  // Waits until the page's title is `title`.
  bool showsTitle(const std::string& title) {
    return eventually(
        [&] { return evaluate("document.title") == "\"" + title + "\""; });
  }

  void navigateTo(const std::string& address) {
    Envelope navigate = request(window());
    navigate.mutable_url()->set_url(address);
    client_->send(navigate);
  }

  // Sends "trust <origin>" and waits until the host has taken it.
  void trust(const std::string& origin) {
    Envelope trusting = request(window());
    trusting.mutable_command()->set_command("trust " + origin);
    auto* get = trusting.mutable_getpositioninfo();
    get->set_x(0);
    get->set_y(0);
    get->set_width(0);
    get->set_height(0);
    client_->send(trusting);
    ASSERT_TRUE(client_->await(
        [](const Envelope& m) { return m.has_getpositioninfo(); }));
  }

  // Starts window.tarvex.postMessage(text) in the page; its outcome goes
  // into window.outcomes[key].
  void post(const std::string& key, const std::string& textExpression) {
    evaluate(
        "(window.outcomes = window.outcomes || {}, "
        "window.tarvex.postMessage(" +
        textExpression + ").then(a => { window.outcomes['" + key +
        "'] = 'answered: ' + a; }, e => { window.outcomes['" + key +
        "'] = 'rejected: ' + e.message; }), 'posted')");
  }
  std::string outcome(const std::string& key) {
    std::string result;
    eventually([&] {
      result = evaluate("(window.outcomes || {})['" + key + "'] || ''");
      return result != "\"\"";
    });
    return result;
  }

  // The next "message" the clients get from the window.
  std::optional<Envelope> nextMessage(std::chrono::seconds patience) {
    return client_->await(
        [&](const Envelope& m) {
          return m.windowid() == window() &&
                 commandOf(m).rfind("message ", 0) == 0;
        },
        patience);
  }

  std::string diagnostics() const {
    return "log:\n" + readFile(root_ + "/host.log") + "output:\n" +
           readFile(root_ + "/output.txt");
  }

  std::string root_, pages_;
  std::optional<Xvfb> xvfb_;
  std::unique_ptr<PythonServer> product_, stranger_;
  std::map<std::string, std::string> environment_;
  pid_t host_ = -1;
  std::optional<Client> client_;
  int probes_ = 0;
};

TEST_F(PageTrustTest, MessagesNameTheOriginOfTheirPage) {
  post("hello", "'hello there'");
  const auto message = nextMessage(kDeadline);
  ASSERT_TRUE(message) << diagnostics();
  std::istringstream words(commandOf(*message));
  std::string word, id, origin, text;
  words >> word >> id >> origin;
  std::getline(words >> std::ws, text);
  EXPECT_EQ(origin, productOrigin());
  EXPECT_EQ(text, "hello there");
  Envelope reply = request(window());
  reply.mutable_command()->set_command("reply " + id + " welcome");
  client_->send(reply);
  EXPECT_EQ(outcome("hello"), "\"answered: welcome\"");
}

// The page's own navigations to an address the window does not trust do
// not load; the clients are told where to and whether a user's click did
// it. The host's own loads go anywhere. Each page below leaves by itself,
// once loaded, with no user's gesture.
TEST_F(PageTrustTest, NavigationAwayIsRefusedAndReported) {
  const std::string elsewhere = strangerAddress("elsewhere.html");
  struct Case {
    const char* name;
    std::string page;  // opened by the host; leaves by itself
    std::string title;
    std::string reported;  // how the report starts
  };
  const Case cases[] = {
      {"a script", "script-away.html", "Script away",
       "navigation-refused page " + elsewhere},
      {"a form", "form-away.html", "Form away",
       "navigation-refused page " + elsewhere},
      {"a redirect of a trusted address", "redirect-away.html", "Redirect away",
       "navigation-refused page " + elsewhere},
      {"a user's click", "link.html", "Link page",
       "navigation-refused user " + elsewhere},
  };
  X11Input input(xvfb_->display());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    navigateTo(productAddress(c.page));
    ASSERT_TRUE(showsTitle(c.title)) << diagnostics();
    if (c.page == "link.html") {
      ASSERT_TRUE(input.available());
      const auto origin = windowOriginTitled(xvfb_->display(), c.title);
      ASSERT_TRUE(origin);
      input.click({origin->x + 100, origin->y + 100});
    }
    const auto refused = client_->await([&](const Envelope& m) {
      return commandOf(m).rfind("navigation-refused ", 0) == 0;
    });
    ASSERT_TRUE(refused) << diagnostics();
    EXPECT_THAT(commandOf(*refused), StartsWith(c.reported));
    EXPECT_EQ(refused->windowid(), window());
    // The page stays.
    EXPECT_EQ(evaluate("document.title"), "\"" + c.title + "\"");
  }
  // A refusal is no load failure.
  for (const auto& seen : client_->seen()) {
    EXPECT_THAT(commandOf(seen), Not(HasSubstr("load failed")));
  }

  // The host's own load goes through, and so does its back.
  navigateTo(elsewhere);
  EXPECT_TRUE(showsTitle("Elsewhere"));
  Envelope back = request(window());
  back.mutable_command()->set_command("back");
  client_->send(back);
  EXPECT_TRUE(showsTitle("Link page"));
}

TEST_F(PageTrustTest, NavigationTurnedOffHoldsTheTopFrameOnly) {
  Envelope off = request(window());
  off.mutable_allownavigation()->set_allow(false);
  client_->send(off);
  // Its own iframe still loads; the page itself stays.
  evaluate(
      "(() => { const f = document.createElement('iframe'); f.id = 'inner';"
      " f.src = '" +
      productAddress("elsewhere.html") +
      "'; document.body.appendChild(f); })(), 'added'");
  EXPECT_TRUE(eventually([&] {
    return evaluate(
               "(() => { try { return document.getElementById('inner')"
               ".contentDocument.title; } catch (e) { return '' } })()") ==
           "\"Elsewhere\"";
  }));
  evaluate("location.href = '" + productAddress("elsewhere.html") + "', 'x'");
  const auto refused = client_->await([&](const Envelope& m) {
    return commandOf(m).rfind("navigation-refused ", 0) == 0;
  });
  ASSERT_TRUE(refused);
  EXPECT_THAT(commandOf(*refused), StartsWith("navigation-refused "));
  EXPECT_THAT(commandOf(*refused), HasSubstr(productAddress("elsewhere.html")));
  EXPECT_EQ(evaluate("document.title"), "\"" + std::string(kAppTitle) + "\"");
}

TEST_F(PageTrustTest, ACrossOriginIframeGetsNothingThrough) {
  navigateTo(productAddress("framed.html"));
  ASSERT_TRUE(showsTitle("Framed page"));
  std::string saw;
  ASSERT_TRUE(eventually([&] {
    saw = evaluate("window.frameSaw || ''");
    return saw != "\"\"";
  }));
  EXPECT_EQ(saw, "\"no handler, no top, no event, no bridge\"");
  // The product's page itself still talks; nothing of the iframe came
  // before it.
  post("mine", "'from the product page'");
  const auto message = nextMessage(kDeadline);
  ASSERT_TRUE(message);
  EXPECT_THAT(commandOf(*message), HasSubstr("from the product page"));
  for (const auto& seen : client_->seen()) {
    EXPECT_THAT(commandOf(seen), Not(HasSubstr("intruder")));
  }
}

// A page the window does not trust, loaded by a client, has no bridge
// until a client trusts its origin; a trust command names an origin.
TEST_F(PageTrustTest, AnUntrustedPageHasNoBridgeUntilItsOriginIsTrusted) {
  navigateTo(strangerAddress("elsewhere.html"));
  ASSERT_TRUE(showsTitle("Elsewhere"));
  EXPECT_EQ(evaluate("typeof window.tarvex"), "\"undefined\"");
  EXPECT_EQ(evaluate("typeof window.webkit?.messageHandlers?.tarvex"),
            "\"undefined\"");

  for (const char* bad : {"data:text/html,x", "about:blank", "nowhere",
                          "file://elsewhere.example/x/"}) {
    SCOPED_TRACE(bad);
    Envelope trusting = request(window());
    trusting.mutable_command()->set_command(std::string("trust ") + bad);
    client_->send(trusting);
    const auto error = client_->await([&](const Envelope& m) {
      return commandOf(m).rfind("error ", 0) == 0 &&
             commandOf(m).find(bad) != std::string::npos;
    });
    ASSERT_TRUE(error);
    EXPECT_THAT(commandOf(*error), HasSubstr("not an origin to trust"));
  }

  trust(strangerOrigin() + "/any/path");
  navigateTo(strangerAddress("elsewhere.html?trusted"));
  ASSERT_TRUE(eventually(
      [&] { return evaluate("typeof window.tarvex") == "\"object\""; }));
  post("stranger", "'now trusted'");
  const auto message = nextMessage(kDeadline);
  ASSERT_TRUE(message);
  EXPECT_THAT(commandOf(*message),
              StartsWith("message 1 " + strangerOrigin() + " now trusted"));
}

// Nothing a page sends, or a script returns, ends the helper: too large is
// refused with the reason, and the page goes on.
TEST_F(PageTrustTest, OversizedMessagesAndResultsAreRefusedAndEndNothing) {
  const pid_t before = helper();
  ASSERT_GT(before, 0);
  struct Case {
    const char* key;
    const char* text;
    bool delivered;
  };
  const Case cases[] = {
      {"frame-sized", "'x'.repeat(65 * 1024 * 1024)", false},
      {"over the limit", "'x'.repeat(1024 * 1024 + 1)", false},
      {"multi-byte over the limit", "'\\u00e9'.repeat(600 * 1024)", false},
      {"at the limit", "'y'.repeat(1024 * 1024)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    post(c.key, c.text);
    if (c.delivered) {
      const auto message = nextMessage(kDeadline);
      ASSERT_TRUE(message);
      EXPECT_EQ(commandOf(*message).size(), std::string("message 1 ").size() +
                                                productOrigin().size() + 1 +
                                                1024 * 1024);
    } else {
      EXPECT_THAT(outcome(c.key), HasSubstr("rejected: message refused: "
                                            "longer than 1048576 bytes"));
    }
  }

  const std::string tooLarge = evaluate("'x'.repeat(70 * 1024 * 1024)");
  EXPECT_THAT(tooLarge, StartsWith("error: the script's result is "));
  EXPECT_THAT(tooLarge, HasSubstr("more than the 8388608"));
  EXPECT_EQ(evaluate("'z'.repeat(3).length"), "3");
  EXPECT_EQ(helper(), before);
  for (const auto& seen : client_->seen()) {
    EXPECT_THAT(commandOf(seen), Not(HasSubstr("web engine ended")));
  }
}

TEST_F(PageTrustTest, APageThatKeepsPostingIsLimited) {
  constexpr int kPosts = 1000;
  evaluate(
      "(window.flood = {rate: 0, waiting: 0, other: ''}, "
      "Array.from({length: " +
      std::to_string(kPosts) +
      "}, (_, i) => window.tarvex.postMessage('flood ' + i).catch("
      "  e => { if (e.message.includes('messages a second'))"
      "    window.flood.rate++;"
      "  else if (e.message.includes('already wait'))"
      "    window.flood.waiting++;"
      "  else if (e.message.includes('no answer')) {}"
      "  else window.flood.other = e.message; })), 'flooding')");
  // Nobody answers: what was not refused waits, within the bound.
  std::string refused;
  ASSERT_TRUE(eventually([&] {
    refused = evaluate("window.flood.rate + window.flood.waiting");
    return refused != "0" && evaluate("window.flood.rate") != "0";
  }));
  int delivered = 0;
  while (nextMessage(std::chrono::seconds(5))) ++delivered;
  EXPECT_GT(delivered, 0);
  EXPECT_LE(delivered, 256);
  EXPECT_EQ(delivered + std::stoi(evaluate("window.flood.rate + "
                                           "window.flood.waiting")),
            kPosts);
  EXPECT_EQ(evaluate("window.flood.other"), "\"\"");
  EXPECT_GT(helper(), 0);
}

// tarvexctl hands a refused address to the desktop's opener, and only a
// web address: one from a page must not open a file or run a program.
TEST(TarvexctlBrowse, OpensOnlyWebAddressesWithXdgOpen) {
  std::string pattern = fs::temp_directory_path() / "tarvexctl-browse-XXXXXX";
  const std::string root = ::mkdtemp(pattern.data());
  const std::string opened = root + "/opened.txt";
  {
    std::ofstream opener(root + "/xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened << "'\n";
  }
  fs::permissions(root + "/xdg-open", fs::perms::owner_all);
  struct Case {
    const char* address;
    int status;
    const char* told;  // in the output
  };
  const Case cases[] = {
      {"https://example.org/help?a=1&b=2", 0, ""},
      {"http://127.0.0.1:8000/x", 0, ""},
      {"file:///etc/passwd", 2, "browse takes an http or https address"},
      {"javascript:alert(1)", 2, "browse takes an http or https address"},
      {"--help-me", 2, "browse takes an http or https address"},
  };
  const std::string path = root + ":" + std::getenv("PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const Finished run = runToEnd({TARVEXCTL_PATH, "--socket",
                                   root + "/no-host.sock", "browse", c.address},
                                  {{"PATH", path}}, root + "/output.txt");
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.told));
  }
  EXPECT_EQ(readFile(opened),
            "https://example.org/help?a=1&b=2\nhttp://127.0.0.1:8000/x\n");
  fs::remove_all(root);
}

}  // namespace
