/*
 * Tests the tracing scopes, the diagnostic destination rules, the escaping of outside text and the
 * deferred formatting of records. LogRecorder captures records, and filtering to one channel keeps
 * other channels out of the comparisons. Scoped helpers set the mask, an environment variable or a
 * temporary folder for one test. Most tests are parameterised: a table of named cases, a PrintTo
 * giving the name, and an instantiation naming each test after its case.
 */
#include "tarvexwindow/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "tarvexwindow/trace_scope.h"
#include "test_support.h"

namespace tarvexwindow {
namespace {

using ostra::log::diagnostic_logger;
using ostra::log::local::admin;
using testing::Arguments;
using testing::LogRecorder;
using testing::ScopedEnvironment;
using testing::ScopedMask;
using testing::TemporaryDirectory;

// A channel of its own, so traceLines can pick this test's records out of everything LogRecorder
// sees.
const std::string kTraceChannel = "tarvexwindow::tracetest";
diagnostic_logger traceChannel(kTraceChannel);

// A traced function returning `value`, or throwing when asked to.
std::string tracedFunction(const std::string& value, bool fail) {
  // Starts as "nil" and is set only after the throw point, so a failing call records
  // "(value)=nil".
  std::string returned = "nil";
  ReturnTraceScope trace(traceChannel, "std::string tracedFunction()",
                         "(value)", returned);
  if (fail) throw std::runtime_error("failed");
  returned = value;
  return value;
}

void plainTracedFunction() {
  FunctionTraceScope trace(traceChannel, "void plainTracedFunction()");
}

// The defaulted == lets EXPECT_EQ compare whole vectors, and << prints a differing line as
// severity@depth text.
struct RecordLine {
  unsigned severity;
  int depth;
  std::string text;
  friend bool operator==(const RecordLine&, const RecordLine&) = default;
  friend std::ostream& operator<<(std::ostream& os, const RecordLine& line) {
    return os << line.severity << "@" << line.depth << " " << line.text;
  }
};

// Keeps record order, so the expected vectors also check the order of entry, return value and
// exit.
std::vector<RecordLine> traceLines(const LogRecorder& recorder) {
  std::vector<RecordLine> lines;
  for (const auto& record : recorder.records()) {
    if (record.channel == kTraceChannel) {
      lines.push_back({record.severity, record.nestingDepth, record.text});
    }
  }
  return lines;
}

struct MaskCase {
  const char* name;
  ostra::log::Severity mask;
  bool written;  // entry, return value and exit, or nothing
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

// The expected records show 32 as entry, 64 as exit and 128 as the return value. The entry bit
// alone decides. With it, all three records are written whatever the other bits; without it, none
// is, even with the exit and return bits set.
const MaskCase kMaskCases[] = {
    {"AllBits", ostra::log::kAllSeverities, true},
    {"EntryBitOnly", 32, true},
    {"EntryAndExitBits", 32 | 64, true},
    {"EntryBitClear", ostra::log::kAllSeverities & ~32u, false},
    {"ExitAndReturnBitsOnly", 64 | 128, false},
};

class TraceMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(TraceMaskTest, WritesAllThreeRecordsOrNone) {
  ScopedMask mask(kTraceChannel, GetParam().mask);
  LogRecorder recorder;
  // Read before the call, so the check holds whatever the depth is at start.
  const int depthBefore = traceChannel.nestingDepth.value();

  EXPECT_EQ(tracedFunction("value", false), "value");

  EXPECT_EQ(traceChannel.nestingDepth.value(), depthBefore);
  std::vector<RecordLine> expected;
  // The return-value record sits one level deeper (1) than entry and exit (0).
  if (GetParam().written) {
    expected = {{32, 0, "std::string tracedFunction()"},
                {128, 1, "(value)=value"},
                {64, 0, "std::string tracedFunction()"}};
  }
  EXPECT_EQ(traceLines(recorder), expected);
}

// Names each instance after its case, e.g.
// All/TraceMaskTest.WritesAllThreeRecordsOrNone/EntryBitOnly.
INSTANTIATE_TEST_SUITE_P(All, TraceMaskTest, ::testing::ValuesIn(kMaskCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// On an exception, the exit record gets " [throw]", the return value stays "nil" and the depth is
// back at 0.
TEST(TraceScope, LeftByExceptionMarksExitAndRestoresDepth) {
  LogRecorder recorder;
  EXPECT_THROW(tracedFunction("value", true), std::runtime_error);
  EXPECT_EQ(traceChannel.nestingDepth.value(), 0);
  const std::vector<RecordLine> expected = {
      {32, 0, "std::string tracedFunction()"},
      {128, 1, "(value)=nil"},
      {64, 0, "std::string tracedFunction() [throw]"}};
  EXPECT_EQ(traceLines(recorder), expected);
}

// A traced call made while another exception unwinds the stack returns
// normally: its exit record must not claim it threw.
struct CallsTracedFunctionWhenDestroyed {
  // Runs while the runtime_error below unwinds the try block, so an exception is in flight during
  // the traced call.
  ~CallsTracedFunctionWhenDestroyed() { plainTracedFunction(); }
};

// Only two records are expected, since plainTracedFunction writes no return value, and the exit
// text carries no " [throw]".
TEST(TraceScope, CallDuringUnwindingIsNotMarkedAsThrowing) {
  LogRecorder recorder;
  try {
    CallsTracedFunctionWhenDestroyed caller;
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  const std::vector<RecordLine> expected = {
      {32, 0, "void plainTracedFunction()"},
      {64, 0, "void plainTracedFunction()"}};
  EXPECT_EQ(traceLines(recorder), expected);
}

// The inner call's entry and exit are at depth 1, the outer's at 0.
TEST(TraceScope, NestedCallsAreOneLevelDeeper) {
  LogRecorder recorder;
  {
    FunctionTraceScope outer(traceChannel, "void outer()");
    plainTracedFunction();
  }
  const std::vector<RecordLine> expected = {
      {32, 0, "void outer()"},
      {32, 1, "void plainTracedFunction()"},
      {64, 1, "void plainTracedFunction()"},
      {64, 0, "void outer()"}};
  EXPECT_EQ(traceLines(recorder), expected);
}

TEST(TraceScope, DisabledCoreWritesNothingButKeepsDepthBalanced) {
  LogRecorder recorder;
  // Turned back on below, so later tests on this channel write again.
  traceChannel.core->set_logging_enabled(false);
  int depthInside = -1;
  {
    FunctionTraceScope trace(traceChannel, "void f()");
    depthInside = traceChannel.nestingDepth.value();
  }
  traceChannel.core->set_logging_enabled(true);
  // The depth still rises to 1 inside and falls back, so the depth count does not depend on
  // logging being enabled.
  EXPECT_EQ(depthInside, 1);
  EXPECT_EQ(traceChannel.nestingDepth.value(), 0);
  EXPECT_TRUE(traceLines(recorder).empty());
}

// The diagnostic destination: environment, switch and hand-over.
struct DestinationCase {
  const char* name;
  std::optional<std::string> environment;  // "ORV_DIAGNOSTIC_DEST" at start
  std::optional<std::string> switchValue;  // "--orvDiagnosticDest=" value
  // After start-up: nothing when the variable stays removed/unset.
  std::optional<std::string> environmentAfterTake;
  // What the variable holds after applyDiagnosticDestination; nullopt when it is unset.
  std::optional<std::string> environmentAfterApply;
  bool applied;  // the administration's destination becomes the value
};

void PrintTo(const DestinationCase& c, std::ostream* os) { *os << c.name; }

// "@" stands for a fresh log file in the test's temporary folder.
const DestinationCase kDestinationCases[] = {
    {"EnvironmentOnly", "@env", std::nullopt, std::nullopt, "@env", true},
    {"SwitchReplacesEnvironment", "@env", "@switch", std::nullopt, "@switch",
     true},
    {"SwitchOnly", std::nullopt, "@switch", std::nullopt, "@switch", true},
    {"EmptySwitchDropsEnvironment", "@env", "", std::nullopt, std::nullopt,
     false},
    {"EmptyVariableLeftInPlace", "", std::nullopt, "", "", false},
    {"Neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
    {"RejectedDestinationStillWrittenBack", "/nonexistent-folder/x/log",
     std::nullopt, std::nullopt, "/nonexistent-folder/x/log", false},
};

// Turns "@name" into <temporary folder>/name.log; nullopt, empty and other text pass unchanged.
class DestinationTest : public ::testing::TestWithParam<DestinationCase> {
 protected:
  std::optional<std::string> resolve(std::optional<std::string> text) const {
    if (text && !text->empty() && text->front() == '@') {
      return directory_.path() + "/" + text->substr(1) + ".log";
    }
    return text;
  }

  TemporaryDirectory directory_;
};

// Take EmptySwitchDropsEnvironment. Take removes the variable and keeps @env, and the empty switch
// replaces it with an empty destination. Apply then returns early, so the variable stays unset and
// the log keeps its previous destination.
TEST_P(DestinationTest, FollowsTheRules) {
  const DestinationCase& c = GetParam();
  ScopedEnvironment variable(kDiagnosticDestVariable, resolve(c.environment));
  std::vector<std::string> switches;
  if (c.switchValue) {
    switches.push_back("--orvDiagnosticDest=" + *resolve(c.switchValue));
  }
  Arguments arguments(switches);
  const auto commandLine = CefCommandLine::createCommandLine();
  commandLine->initFromArgv(arguments.argc(), arguments.argv());
  // Read before the calls, so cases that apply nothing can check the destination is unchanged.
  const std::string destinationBefore = admin::get()->destination();

  std::u16string diagnosticDest = takeDiagnosticDestination();
  EXPECT_EQ(testing::environmentValue(kDiagnosticDestVariable),
            resolve(c.environmentAfterTake));
  EXPECT_NO_THROW(applyDiagnosticDestination(*commandLine, diagnosticDest));

  EXPECT_EQ(testing::environmentValue(kDiagnosticDestVariable),
            resolve(c.environmentAfterApply));
  const std::string expectedDestination =
      c.applied ? *resolve(c.environmentAfterApply) : destinationBefore;
  EXPECT_EQ(admin::get()->destination(), expectedDestination);
}

INSTANTIATE_TEST_SUITE_P(All, DestinationTest,
                         ::testing::ValuesIn(kDestinationCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A destination the log cannot use: start-up goes on, the previous
// destination stays, the variable is still written back, and standard error
// gets exactly one line saying why.
struct UnusableDestinationCase {
  const char* name;
  // Makes the hazard at `path` inside `folder`; returns the destination.
  std::string (*make)(const std::string& folder);
  const char* reason;  // part of the line on standard error
};

void PrintTo(const UnusableDestinationCase& c, std::ostream* os) {
  *os << c.name;
}

// Each maker returns a path the log library refuses, and reason is text the single error line must
// contain.
const UnusableDestinationCase kUnusableDestinationCases[] = {
    {"Fifo",
     [](const std::string& folder) {
       const std::string path = folder + "/fifo";
       ::mkfifo(path.c_str(), 0600);
       return path;
     },
     "FIFO"},
    {"Directory", [](const std::string& folder) { return folder; },
     "directory"},
    {"SymbolicLink",
     [](const std::string& folder) {
       // The target is an existing empty file; the test later checks it is still empty, so nothing
       // was written through the link.
       std::ofstream(folder + "/target") << "";
       const std::string path = folder + "/link";
       (void)::symlink((folder + "/target").c_str(), path.c_str());
       return path;
     },
     "symbolic link"},
    {"MissingFolder",
     [](const std::string& folder) { return folder + "/missing/host.log"; },
     "No such file or directory"},
    {"ControlCharactersInName",
     [](const std::string& folder) {
       // The folder name holds a newline. The expected reason shows it escaped as \x0a, so the
       // error stays one line.
       return folder + "/missing\n2026-01-01 forged/host.log";
     },
     "missing\\x0a2026-01-01 forged"},
};

class UnusableDestinationTest
    : public ::testing::TestWithParam<UnusableDestinationCase> {
 protected:
  TemporaryDirectory directory_;
};

TEST_P(UnusableDestinationTest, SaysWhyOnceAndStartUpGoesOn) {
  const UnusableDestinationCase& c = GetParam();
  const std::string destination = c.make(directory_.path());
  ScopedEnvironment variable(kDiagnosticDestVariable, destination);
  Arguments arguments({});
  const auto commandLine = CefCommandLine::createCommandLine();
  commandLine->initFromArgv(arguments.argc(), arguments.argv());
  const std::string destinationBefore = admin::get()->destination();
  std::u16string diagnosticDest = takeDiagnosticDestination();

  ::testing::internal::CaptureStderr();
  // Standard error is captured only around this call, so only its output is checked.
  applyDiagnosticDestination(*commandLine, diagnosticDest);
  const std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(admin::get()->destination(), destinationBefore);
  EXPECT_EQ(testing::environmentValue(kDiagnosticDestVariable), destination);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(errors.rfind("TARVEXWindow: diagnostic destination not used: ", 0),
            0u)
      << errors;
  EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
  // The only newline is the last character, so exactly one line was written.
  EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
  if (std::string(c.name) == "SymbolicLink") {
    EXPECT_EQ(testing::readFile(directory_.path() + "/target"), "");
  }
}

INSTANTIATE_TEST_SUITE_P(All, UnusableDestinationTest,
                         ::testing::ValuesIn(kUnusableDestinationCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// Outside text on its way into a record.
struct EscapeCase {
  const char* name;
  std::string text;
  const char* escaped;  // escapeControlCharacters
  const char* quoted;   // printable
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

// In Backslash, the input holds a literal backslash-x0a; doubling the backslash keeps it apart
// from an escaped newline. In Quote, only printable escapes the double quote. In Utf8Kept, bytes
// from 0x80 up pass unchanged.
const EscapeCase kEscapeCases[] = {
    {"Plain", "https://example.org/a?b=c", "https://example.org/a?b=c",
     "https://example.org/a?b=c"},
    {"Newline", "a\nb", "a\\x0ab", "a\\x0ab"},
    {"CarriageReturn", "a\rb", "a\\x0db", "a\\x0db"},
    {"Escape", "a\x1b[2Jb", "a\\x1b[2Jb", "a\\x1b[2Jb"},
    {"Nul", std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
    {"Delete", "a\x7f", "a\\x7f", "a\\x7f"},
    {"Backslash", "a\\x0ab", "a\\\\x0ab", "a\\\\x0ab"},
    {"Quote", "a\"b", "a\"b", "a\\\"b"},
    {"Utf8Kept", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
};

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, KeepsOneRecordOnOneLine) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(escapeControlCharacters(c.text), c.escaped);
  EXPECT_EQ(printable(c.text), c.quoted);
}

INSTANTIATE_TEST_SUITE_P(All, EscapeTest, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// Counts how often it is formatted.
struct Formatted {
  // Points at a counter the test owns; each formatting through << increments it.
  int* count;
  friend std::ostream& operator<<(std::ostream& os, const Formatted& f) {
    ++*f.count;
    return os << "formatted";
  }
};

// The first write, with bit 8 masked off, never formats its argument. The second, after the
// ScopedMask scope ends, formats it once and yields one record.
TEST(Emission, TextIsNotFormattedWhenTheBitIsClear) {
  int formatted = 0;
  LogRecorder recorder;
  {
    ScopedMask mask(kTraceChannel, ostra::log::kAllSeverities & ~8u);
    traceChannel.write(8, Formatted{&formatted});
  }
  EXPECT_EQ(formatted, 0);
  traceChannel.write(8, Formatted{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(traceLines(recorder),
            (std::vector<RecordLine>{{8, 0, "formatted"}}));
}

}  // namespace
}  // namespace tarvexwindow
