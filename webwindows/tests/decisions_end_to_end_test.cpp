// Decisions the clients are asked for end to end: a certificate nobody
// trusts and a proxy that wants a login; the answer decides, and no answer
// refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "command_end_to_end.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;
using ::testing::HasSubstr;
using ::testing::Not;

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
