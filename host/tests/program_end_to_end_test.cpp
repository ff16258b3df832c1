// The real TARVEXWindow run as a person runs it by hand: --help and
// --version answer without starting anything, and without a display the
// process ends with GTK's message and status while the log (or, with no
// log, standard error) says why.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "process_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;

// Each test gets its own temporary root_, which holds the log, the endpoint folder and the
// captured output. TearDown removes it again.
class ProgramEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "tarvexwindow-program-XXXXXX").string();
    // mkdtemp returns null on failure. The ASSERT then stops SetUp, so no test runs with an empty
    // root_.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing in TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Runs the host with `switches` and no display; its wait status.
  int run(const std::vector<std::string>& switches, bool withLog) {
    std::vector<std::string> arguments{TARVEXWINDOW_PATH};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    // Several runs share one fixture in the help loop, so each run deletes the previous output
    // before spawning.
    fs::remove(outputPath());
    // An empty DISPLAY means GTK cannot open a display. When withLog is false, ORV_DIAGNOSTIC_DEST
    // is empty, and errors must then appear on standard error instead.
    std::map<std::string, std::string> environment{
        {"DISPLAY", ""},
        {"TARVEX_SESSION_ID", ""},
        {"TARVEX_ENDPOINT_DIR", root_ + "/endpoints"},
        {"ORV_DIAGNOSTIC_DEST", withLog ? logPath() : ""}};
    const pid_t host = spawn(arguments, environment, outputPath());
    // If waitForExit gives no status, the failure is recorded and -1 is returned.
    const auto status = waitForExit(host);
    EXPECT_TRUE(status.has_value()) << "the host did not end";
    return status.value_or(-1);
  }

  std::string logPath() const { return root_ + "/host.log"; }
  std::string outputPath() const { return root_ + "/output.txt"; }
  std::string output() const { return readFile(outputPath()); }

  std::string root_;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ProgramEndToEndTest, HelpAndVersionAnswerAndStartNothing) {
  const struct {
    const char* question;
    const char* answer;
  } cases[] = {{"--help", "Usage: TARVEXWindow"},
               {"--version", "TARVEXWindow " TARVEX_VERSION "\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    const int status = run({c.question}, true);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // rfind(answer, 0) == 0 holds only when the output begins with the answer. The version answer
    // includes its newline, so the line must end right after the version.
    EXPECT_EQ(output().rfind(c.answer, 0), 0u) << output();
    // No browser process: no log opened, no display tried.
    EXPECT_FALSE(fs::exists(logPath()));
    // If this text appeared, it would mean the host got as far as trying the display.
    EXPECT_FALSE(contains(output(), "cannot open display"));
  }
}

TEST_F(ProgramEndToEndTest, WithoutADisplayTheLogSaysWhyAndGtkEndsIt) {
  const int status = run({"--url=https://example.org/"}, true);
  ASSERT_TRUE(WIFEXITED(status));
  // With a log set, GTK's own message and status 1 end the run. The error goes only into the log,
  // with no echo on standard error.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(contains(output(), "cannot open display")) << output();
  EXPECT_FALSE(contains(output(), "TARVEXWindow: error:")) << output();
  EXPECT_TRUE(contains(readFile(logPath()),
                       "tarvexwindow::test 512 error cannot open the X "
                       "display \"\"; GTK ends the process"))
      << readFile(logPath());
}

TEST_F(ProgramEndToEndTest, WithoutALogErrorsGoToStandardError) {
  const int status = run({"--url=https://example.org/"}, false);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Without a log, the error is copied to the captured output as "TARVEXWindow: error: <channel>:
  // <text>". The empty DISPLAY value is shown as "".
  EXPECT_TRUE(contains(output(),
                       "TARVEXWindow: error: tarvexwindow::test: cannot open "
                       "the X display \"\"; GTK ends the process\n"))
      << output();
  EXPECT_TRUE(contains(output(), "cannot open display")) << output();
  EXPECT_FALSE(fs::exists(logPath()));
}

}  // namespace
