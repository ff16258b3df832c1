// The page's bridge to the product end to end: a page's
// window.tarvex.postMessage reaches the clients and tarvexctl's reply
// reaches the page, once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "command_end_to_end.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;
using ::testing::HasSubstr;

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

}  // namespace
