// tarvexctl end to end, as a product component would drive TARVEXWindow
// under Xvfb: two windows opened, navigated, scripted, captured, moved and
// closed while a watcher sees their events; its command lines checked
// before any host is sought; and every window raised or lowered at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "command_end_to_end.h"
#include "x11_close_window.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;
using ::testing::HasSubstr;

TEST_F(CommandEndToEndTest, TarvexctlDrivesTwoWindowsAndWatchesTheirEvents) {
  const std::string watchOutput = root_ + "/watch.txt";
  std::vector<std::string> watchArguments{TARVEXCTL_PATH, "watch", "--json"};
  // The watcher starts before the second window opens, so its output holds that window's newWindow
  // event; the file is read only once the watcher has exited.
  const pid_t watcher = startWatcher(watchArguments, watchOutput);

  // The 320x240 size given here is read back from the PNG header of the screenshot below.
  const CtlRun opened = tarvexctl(
      {"open", page_, "--geometry", "300,200,320,240", "--title", "Second"});
  ASSERT_EQ(opened.status, 0) << opened.output << diagnostics();
  // open prints the new window's id, and list is expected to print it after the first window's,
  // one id per line.
  const std::string second = trimmed(opened.output);
  const std::string first = firstWindow();
  EXPECT_EQ(tarvexctl({"list"}).output, first + "\n" + second + "\n");

  // The "?again" query makes this address distinct, so the watcher's UpdateURL event for it can be
  // picked out below.
  EXPECT_EQ(tarvexctl({"navigate", first, page_ + "?again"}).status, 0);
  for (const auto& id : {first, second}) {
    // Each window answers the same script, and eval prints the JSON result followed by a newline.
    const CtlRun result = tarvexctl({"eval", id, "6*7"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "42\n");
  }
  const CtlRun failed = tarvexctl({"eval", second, "nope("});
  // A script error gives status 1, and the engine's error text appears in the output.
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.output, HasSubstr("SyntaxError"));

  const std::string png = root_ + "/second.png";
  ASSERT_EQ(tarvexctl({"screenshot", second, png}).status, 0);
  const std::string image = readFile(png);
  // At least 24 bytes are needed to read the width and height held in bytes 16 to 23.
  ASSERT_GT(image.size(), 24u);
  EXPECT_EQ(image.substr(1, 3), "PNG");
  // IHDR: big-endian width and height at bytes 16 and 20.
  const auto be32 = [&](std::size_t at) {
    // Each byte is cast to unsigned char before shifting so that a byte above 127 does not
    // sign-extend into the higher bits; the bytes 00 00 01 40 give 320.
    return (static_cast<unsigned char>(image[at]) << 24) |
           (static_cast<unsigned char>(image[at + 1]) << 16) |
           (static_cast<unsigned char>(image[at + 2]) << 8) |
           static_cast<unsigned char>(image[at + 3]);
  };
  // The image must match the 320x240 given to --geometry.
  EXPECT_EQ(be32(16), 320u);
  EXPECT_EQ(be32(20), 240u);

  const std::string pdf = root_ + "/second.pdf";
  ASSERT_EQ(tarvexctl({"pdf", second, pdf}).status, 0);
  EXPECT_EQ(readFile(pdf).substr(0, 4), "%PDF");

  // move prints the resulting geometry, and position must read back the same four numbers.
  EXPECT_EQ(tarvexctl({"move", second, "40,50,360,200"}).output,
            "40,50,360,200\n");
  EXPECT_EQ(tarvexctl({"position", second}).output, "40,50,360,200\n");
  // An unknown window state is refused with status 1.
  EXPECT_EQ(tarvexctl({"state", second, "sideways"}).status, 1);
  EXPECT_EQ(tarvexctl({"close", second}).status, 0);
  EXPECT_EQ(tarvexctl({"list"}).output, first + "\n");
  // Once a window is closed, commands addressed to it fail with status 1.
  EXPECT_EQ(tarvexctl({"eval", second, "1"}).status, 1);

  ::kill(watcher, SIGTERM);
  // Waiting for the exit makes sure the watcher has stopped writing before its file is read.
  waitForExit(watcher);
  const std::string events = readFile(watchOutput);
  // Each expected event is matched as a substring of the watcher's JSON output, so neither their
  // order nor the other events matter.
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

// Mistakes in a command line are told as such, with status 2, and help is
// given, before any host is sought; a well-formed line without a host gets
// status 3.
TEST(TarvexctlUsage, CommandLinesAreCheckedBeforeAnyHostIsReached) {
  // One row of the table: the arguments placed after the socket option, the expected exit status,
  // and the text the output must contain.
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
  // No host ever creates the socket named below in this fresh folder, so any line that passes
  // checking finds no host and ends with status 3.
  std::string pattern = fs::temp_directory_path() / "tarvexctl-usage-XXXXXX";
  const std::string root = ::mkdtemp(pattern.data());
  for (const Case& c : cases) {
    std::vector<std::string> arguments{TARVEXCTL_PATH, "--socket",
                                       root + "/no-host.sock"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const pid_t pid = spawn(arguments, {}, root + "/output.txt");
    const auto status = waitForExit(pid);
    // The status can be read only if waitForExit gave one and the process exited normally;
    // otherwise the test stops here.
    ASSERT_TRUE(status && WIFEXITED(*status));
    const std::string output = readFile(root + "/output.txt");
    EXPECT_EQ(WEXITSTATUS(*status), c.status) << output;
    EXPECT_THAT(output, HasSubstr(c.told));
  }
  fs::remove_all(root);
}

TEST_F(CommandEndToEndTest, AllWindowsActivatedRaisesOrLowersEveryWindow) {
  const CtlRun opened =
      tarvexctl({"open", page_, "--geometry", "10,20,400,300"});
  ASSERT_EQ(opened.status, 0) << opened.output << diagnostics();
  const std::string first = firstWindow(), second = trimmed(opened.output);
  // Sends envelopes directly on the host's socket.
  RawClient client(socketPath());
  // Titles of their own once the pages have loaded (a page's title replaces
  // the window's while it loads).
  for (const auto& id : {first, second}) {
    // The page must finish loading first, since its title would otherwise replace the one set
    // here.
    ASSERT_TRUE(pageLoaded(client, id));
    Envelope title = request(id);
    title.mutable_title()->set_title("stacked " + id);
    client.send(title);
  }
  const std::string firstTitle = "stacked " + first;
  const std::string secondTitle = "stacked " + second;
  // Polls the X stacking order until upper lies above lower, or returns false once kDeadline has
  // passed.
  const auto comesTo = [&](const std::string& upper, const std::string& lower) {
    const auto deadline = Clock::now() + kDeadline;
    while (!stackedAbove(xvfb_->display(), upper, lower)) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPollInterval);
    }
    return true;
  };
  // The second window, opened later, must start above the first.
  ASSERT_TRUE(comesTo(secondTitle, firstTitle)) << "the newer window on top";

  // Addressed to the lower window: it is handled last, so it ends on top
  // when activated and at the bottom when not.
  struct Step {
    const char* name;
    bool activated;
    // References to the title strings declared above, which outlive the steps array.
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
    // Both steps address the first window, so it rises above the second when activated and sinks
    // below it when not.
    Envelope activate = request(first);
    activate.mutable_allwindowsactivated()->set_activated(step.activated);
    client.send(activate);
    EXPECT_TRUE(comesTo(step.upper, step.lower));
  }
}

}  // namespace
