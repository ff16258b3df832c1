// TARVEXWindow as a program a person runs: its answers to --help and
// --version, errors on standard error without a log, and a record of why
// GTK could not start.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"
#include "tarvexwindow/diagnostics.h"
#include "tarvexwindow/program_info.h"
#include "tarvexwindow/window_host.h"
#include "test_support.h"

namespace tarvexwindow {
namespace {

using testing::Arguments;
using testing::LogRecorder;
using testing::ScopedEnvironment;

// answered says whether answerProgramQuestion must return a value. When it does, answerStart is
// what its output must begin with.
struct QuestionCase {
  const char* name;
  std::vector<std::string> switches;
  bool answered;
  const char* answerStart;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.name; }

// "--help" counts as a question even after other switches. It does not count after "--", which
// ends the switches, or when written with a value as "--help=1".
const QuestionCase kQuestionCases[] = {
    {"Help", {"--help"}, true, "Usage: TARVEXWindow"},
    {"ShortHelp", {"-h"}, true, "Usage: TARVEXWindow"},
    {"HelpAmongSwitches",
     {"--url=https://example.org/", "--help"},
     true,
     "Usage: TARVEXWindow"},
    {"Version", {"--version"}, true, "TARVEXWindow " TARVEX_VERSION "\n"},
    {"NoQuestion", {"--url=https://example.org/", "--visible=0"}, false, ""},
    {"AfterEndOfSwitches", {"--", "--help"}, false, ""},
    {"SwitchWithAValue", {"--help=1"}, false, ""},
};

class QuestionTest : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(QuestionTest, AnswersOnlyHelpAndVersion) {
  Arguments arguments(GetParam().switches);
  std::ostringstream out;
  // When a question is answered, the result is an exit status. When it is not, the result is empty
  // and nothing may be written to out.
  const auto answered =
      answerProgramQuestion(arguments.argc(), arguments.argv(), out);
  ASSERT_EQ(answered.has_value(), GetParam().answered);
  if (!answered) {
    EXPECT_TRUE(out.str().empty());
    return;
  }
  EXPECT_EQ(*answered, 0);
  EXPECT_EQ(out.str().rfind(GetParam().answerStart, 0), 0u) << out.str();
}

INSTANTIATE_TEST_SUITE_P(All, QuestionTest, ::testing::ValuesIn(kQuestionCases),
                         [](const auto& info) { return info.param.name; });

// Every switch and environment variable listed here must appear in the help text.
TEST(ProgramHelp, NamesEverySwitchAndVariableTheHostReads) {
  const std::string help = helpText();
  for (const char* name :
       {"--url=", "--position=", "--visible=", "--title=", "--from-webwindow",
        "--orvDiagnosticDest=", "--enable-sandbox", "--remote-debugging-port=",
        "--help", "--version", "ORV_DIAGNOSTIC_DEST", "TARVEX_SESSION_ID",
        "TARVEX_ENDPOINT_DIR", "DISPLAY", "TARVEX_WEB_HELPER",
        "TARVEX_WEB_HELPER_PER_WINDOW", "TARVEX_WEB_MEMORY_LIMIT_MB"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

// A channel of these tests' own.
ostra::log::diagnostic_logger echoChannel("tarvexwindow::echotest");

// Error records written before destinationDecided are held back. Deciding false writes the held
// errors and passes later errors straight through. Records of other severities are never copied. A
// newline in the text is written escaped as \x0a. Once the echo is destroyed, nothing more reaches
// out.
TEST(ErrorEcho, WithoutADestinationCopiesHeldAndLaterErrors) {
  std::ostringstream out;
  {
    ErrorEcho echo(out);
    echoChannel.write(severity::kError, "before\nthe decision");
    echoChannel.write(severity::kInformation, "not an error");
    EXPECT_TRUE(out.str().empty()) << "held until the destination is known";
    echo.destinationDecided(false);
    echoChannel.write(severity::kError, "after it");
  }
  echoChannel.write(severity::kError, "after the echo is gone");
  EXPECT_EQ(out.str(),
            "TARVEXWindow: error: tarvexwindow::echotest: before\\x0athe "
            "decision\n"
            "TARVEXWindow: error: tarvexwindow::echotest: after it\n");
}

// Deciding true discards the held error. The second decision is ignored, so the later call with
// false does not start echoing.
TEST(ErrorEcho, WithADestinationCopiesNothing) {
  std::ostringstream out;
  ErrorEcho echo(out);
  echoChannel.write(severity::kError, "held, then dropped");
  echo.destinationDecided(true);
  echoChannel.write(severity::kError, "in the log only");
  echo.destinationDecided(false);  // decided once: no change
  echoChannel.write(severity::kError, "still in the log only");
  EXPECT_TRUE(out.str().empty()) << out.str();
}

// The writers run while the decision is made. The count must equal exactly 4 × 200 = 800 lines, so
// a record written around the decision is neither lost nor copied twice.
TEST(ErrorEcho, LosesNoErrorWrittenByOtherThreadsWhileDeciding) {
  constexpr int kThreads = 4;
  constexpr int kRecordsEach = 200;
  std::ostringstream out;
  {
    ErrorEcho echo(out);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([] {
        for (int i = 0; i < kRecordsEach; ++i) {
          echoChannel.write(severity::kError, "from a writer");
        }
      });
    }
    echo.destinationDecided(false);
    for (auto& writer : writers) writer.join();
  }
  std::istringstream lines(out.str());
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line,
              "TARVEXWindow: error: tarvexwindow::echotest: from a writer");
    ++count;
  }
  EXPECT_EQ(count, kThreads * kRecordsEach);
}

TEST(ToolkitStart, WithoutADisplayTheLogSaysWhyBeforeGtkEndsTheProcess) {
  // The newline in this DISPLAY value shows that the log quotes the value and escapes the newline
  // as \x0a.
  ScopedEnvironment display("DISPLAY", ":4711\n");
  ScopedEnvironment session("TARVEX_SESSION_ID", std::nullopt);
  standin::journal::clear();
  LogRecorder recorder;
  SystemCalls system = testing::fakeSystemCalls();
  // The toolkit reports failure, so the host calls endForToolkit, which journals the call and
  // throws ToolkitEndedProcess.
  system.initToolkit = [](int*, char***) { return false; };
  Arguments arguments({"--url=https://example.org/"});

  EXPECT_THROW(runWindowHost(arguments.argc(), arguments.argv(), system),
               testing::ToolkitEndedProcess);
  // The entries are copied before CefShutdown and ShutdownCppmsFramework, which add journal
  // entries of their own.
  const auto entries = standin::journal::entries();
  // The real process ends here; this one goes on to other tests.
  CefShutdown();
  ShutdownCppmsFramework();

  const auto lines = recorder.lines("tarvexwindow::test");
  ASSERT_FALSE(lines.empty());
  // The cause must be the last record on the test channel, written before GTK ends the process.
  EXPECT_EQ(lines.back(),
            "512 cannot open the X display \":4711\\x0a\"; GTK ends the "
            "process");
  // (What follows it is the unwinding of this test's stand-in for exit.)
  EXPECT_NE(
      std::find(entries.begin(), entries.end(), "gtk_init ends the process"),
      entries.end());
  // No NativeWindow call may appear: the host must have stopped before opening any window.
  for (const auto& entry : entries) {
    EXPECT_NE(entry.rfind("NativeWindow", 0), 0u) << entry;
  }
}

}  // namespace
}  // namespace tarvexwindow
