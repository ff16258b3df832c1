// Pages that hang or eat memory, end to end: a page in an endless loop is
// reported to the clients as unresponsive, and ending its web process on
// request brings it back; a page that takes more memory than the limit has
// its web process ended by the engine, and is reloaded.
#include <gtest/gtest.h>

#include "page_host.h"

namespace {

using namespace tarvexwindow::testing;

// Starts an endless loop in the page once the script's answer is out.
constexpr char kHang[] = "setTimeout(() => { for (;;) {} }, 0); 'hanging'";

bool isCommand(const Envelope& m, const std::string& id,
               const std::string& command) {
  return m.windowid() == id && m.has_command() &&
         m.command().command() == command;
}

bool isProcessExit(const Envelope& m, const std::string& id, int status) {
  return m.windowid() == id && m.has_renderprocessexitinfo() &&
         m.renderprocessexitinfo().status() == status;
}

class PageLimitsTest : public PageHostTest {
 protected:
  void SetUp() override {
    PageHostTest::SetUp();
    if (HasFatalFailure()) return;
    client_.emplace(socketPath());
    ASSERT_TRUE(client_->connected());
    id_ = firstWindow();
    ASSERT_TRUE(pageAnswers(*client_, id_)) << diagnostics();
  }

  void run(const std::string& script) {
    Envelope message = request(id_);
    message.mutable_executejsinfo()->set_script(script);
    client_->send(message);
  }

  // Hangs the page and waits until the clients are told it stopped
  // answering.
  void hangThePage() {
    run(kHang);
    ASSERT_TRUE(client_->await([&](const Envelope& m) {
      return m.windowid() == id_ && m.has_javascriptreturninfo() &&
             m.javascriptreturninfo().result() == "\"hanging\"";
    }));
    // Something for the page to answer, or fail to.
    run("'are you there'");
    ASSERT_TRUE(client_->await([&](const Envelope& m) {
      return isCommand(m, id_, "unresponsive");
    })) << diagnostics();
  }

  std::optional<SocketClient> client_;
  std::string id_;
};

TEST_F(PageLimitsTest, AHungPageIsReportedAndEndedOnRequestThenReloaded) {
  hangThePage();
  Envelope terminate = request(id_);
  terminate.mutable_command()->set_command("terminate");
  client_->send(terminate);
  EXPECT_TRUE(client_->await([&](const Envelope& m) {
    return isProcessExit(m, id_, 3);
  })) << diagnostics();
  EXPECT_TRUE(client_->await([&](const Envelope& m) {
    return isCommand(m, id_, "responsive");
  })) << diagnostics();
  EXPECT_TRUE(pageAnswers(*client_, id_)) << diagnostics();
}

TEST_F(PageLimitsTest, TarvexctlEndsAHungPage) {
  hangThePage();
  const Finished ended = tarvexctl({"terminate", id_});
  EXPECT_EQ(ended.status, 0) << ended.output << diagnostics();
  EXPECT_TRUE(pageAnswers(*client_, id_)) << diagnostics();
}

class PageMemoryLimitTest : public PageLimitsTest {
 protected:
  std::map<std::string, std::string> hostEnvironment() const override {
    return {{"TARVEX_WEB_MEMORY_LIMIT_MB", "400"}};
  }
};

TEST_F(PageMemoryLimitTest, APageBeyondTheMemoryLimitIsEndedAndReloaded) {
  // 40 MiB more every 100 ms, touched so that it is really used, up to
  // 1.2 GiB (so that without a limit the machine is not taken down).
  run("window.hoard = []; setInterval(() => { for (let i = 0; i < 5 && "
      "hoard.length < 150; ++i) hoard.push(new Float64Array(1 << 20)"
      ".fill(Math.random())); }, 100); 'hoarding'");
  EXPECT_TRUE(client_->await([&](const Envelope& m) {
    return isProcessExit(m, id_, 2);
  })) << diagnostics();
  EXPECT_TRUE(pageAnswers(*client_, id_)) << diagnostics();
}

}  // namespace
