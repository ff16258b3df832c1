// Files dropped on a window end to end, by a real XDND drag source: passed
// to the page while drops are off, reported to the clients (and not to the
// page) while they are on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "command_end_to_end.h"
#include "x11_close_window.h"
#include "x11_drag_source.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;
using ::testing::HasSubstr;

// The paths a drop reports, from the droppedFiles event.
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

}  // namespace
