/*
 * Tests the diagnostic logger and its local administration: what a record carries, severity masks,
 * per-thread nesting depth, concurrent writers, and how a destination file is chosen, refused,
 * created and written. Records are seen either through Recorder, an observer that lives for one
 * test, or as lines read back from the destination file. All tests share the process-wide
 * administration and testChannel. Tests that change the mask or the nesting depth set it back, and
 * file destinations live in temporary folders.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diaglog/diaglog.h"

namespace {

using ostra::log::diagnostic_logger;
using ostra::log::local::admin;
using ostra::log::local::CapturedRecord;

// Constructed before the tests run, and so registered with the administration for every test.
diagnostic_logger testChannel("diaglog::test");

// Collects what the administration writes while it lives.
class Recorder {
 public:
  Recorder() {
    // The observer can be called from several writer threads at once, hence the mutex. It captures
    // this, so the destructor removes it before the members go.
    id_ = admin::get()->addObserver([this](const CapturedRecord& record) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
    });
  }
  ~Recorder() { admin::get()->removeObserver(id_); }

  // A copy taken under the lock, so callers never iterate while the observer appends.
  std::vector<CapturedRecord> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
  int id_ = 0;
};

// A missing file gives an empty list.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(DiagnosticLogger, WritesChannelSeverityDepthAndText) {
  Recorder recorder;
  // The parts are joined in order: "group ID is " and 4242 give "group ID is 4242".
  testChannel.write(8, "group ID is ", 4242);
  // Depth is read when a record opens, so the second record shows 1. The decrement restores 0 for
  // later tests.
  testChannel.nestingDepth.increment();
  testChannel.write(32, "inner");
  testChannel.nestingDepth.decrement();

  const auto records = recorder.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].channel, "diaglog::test");
  EXPECT_EQ(records[0].severity, 8u);
  EXPECT_EQ(records[0].text, "group ID is 4242");
  EXPECT_EQ(records[0].nestingDepth, 0);
  EXPECT_EQ(records[1].nestingDepth, 1);
}

TEST(DiagnosticLogger, MaskSuppressesClearedBits) {
  Recorder recorder;
  // The mask is a set of severity bits: 8 leaves only severity 8 enabled, so 4 is dropped.
  admin::get()->setEnabledSeverities("diaglog::test", 8);
  EXPECT_TRUE(testChannel.isEnabled(8));
  EXPECT_FALSE(testChannel.isEnabled(4));
  testChannel.write(4, "suppressed");
  testChannel.write(8, "kept");
  // Restored so later tests see every severity.
  admin::get()->setEnabledSeverities("diaglog::test",
                                     ostra::log::kAllSeverities);

  const auto records = recorder.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "kept");
}

TEST(DiagnosticLogger, MaskSetBeforeConstructionApplies) {
  // Set for a name no logger has yet. The logger built next must still get 64.
  admin::get()->setEnabledSeverities("diaglog::later", 64);
  diagnostic_logger later("diaglog::later");
  EXPECT_EQ(later.enabledSeverities.load(), 64u);
}

TEST(DiagnosticLogger, NestingDepthIsPerThread) {
  testChannel.nestingDepth.increment();
  int otherThreadDepth = -1;
  std::thread([&] {
    // A new thread's counter starts unallocated, so it reads 0 whatever the main thread holds.
    otherThreadDepth = testChannel.nestingDepth.value();
  }).join();
  EXPECT_EQ(otherThreadDepth, 0);
  EXPECT_EQ(testChannel.nestingDepth.value(), 1);
  testChannel.nestingDepth.decrement();
}

TEST(DiagnosticLogger, ConcurrentWritersKeepTheirOwnSeverity) {
  Recorder recorder;
  constexpr int kPerThread = 500;
  auto writer = [](ostra::log::Severity severity) {
    for (int i = 0; i < kPerThread; ++i) {
      // The severity is also in the text, so a record that took the other thread's severity fails
      // the check below. Two threads give 2 × 500 = 1000 records.
      testChannel.write(severity, "severity ", severity);
    }
  };
  std::thread a(writer, 4u), b(writer, 64u);
  a.join();
  b.join();

  const auto records = recorder.records();
  ASSERT_EQ(records.size(), 2u * kPerThread);
  for (const auto& record : records) {
    EXPECT_EQ(record.text, "severity " + std::to_string(record.severity));
  }
}

TEST(LogAdmin, BufferedRecordsReachTheFirstDestination) {
  const std::string path = ::testing::TempDir() + "diaglog_destination.log";
  // Any file left from an earlier run is removed, so the last lines are this run's.
  std::remove(path.c_str());
  // Written while no destination has been set (no earlier test sets one), so it can only reach the
  // file if held until setDestination.
  testChannel.write(8, "before destination");
  admin::get()->setDestination(path);
  testChannel.nestingDepth.increment();
  // At depth 1 the expected line has two more spaces before the text than at depth 0.
  testChannel.write(128, "after destination");
  testChannel.nestingDepth.decrement();

  const auto lines = readLines(path);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(
      lines[lines.size() - 2].find("diaglog::test 8 info before destination"),
      std::string::npos);
  EXPECT_NE(lines.back().find("diaglog::test 128 return   after destination"),
            std::string::npos);
  EXPECT_EQ(admin::get()->destination(), path);
  // Unlinking an open file leaves its descriptor writable on POSIX.
  std::remove(path.c_str());  // the open file stays usable; no file is left
}

// A fresh folder, removed with its contents at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = ::testing::TempDir() + "diaglog-XXXXXX";
    // mkdtemp fills in the X's in place. If it fails, path_ stays empty.
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What may sit at the destination's name. None may hang the caller, be
// followed or silently swallow the records; the previous destination stays.
struct UnusableCase {
  const char* name;
  // Builds the unusable thing inside the given folder and returns the path to try.
  std::string (*make)(const std::string& folder);
  const char* reason;  // part of the error's text
};

// Lets gtest show a case by its name instead of its bytes.
void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

std::string makeTarget(const std::string& folder) {
  const std::string target = folder + "/target";
  // Known content, so a write that followed a link to it shows up.
  std::ofstream(target) << "keep";
  return target;
}

// The dangling link points at "created", which the test checks is never made.
const UnusableCase kUnusableCases[] = {
    {"FifoWithoutReader",
     [](const std::string& folder) {
       const std::string path = folder + "/fifo";
       ::mkfifo(path.c_str(), 0600);
       return path;
     },
     "FIFO"},
    {"Directory", [](const std::string& folder) { return folder; },
     "directory"},
    {"SymbolicLinkToFile",
     [](const std::string& folder) {
       const std::string path = folder + "/link";
       (void)::symlink(makeTarget(folder).c_str(), path.c_str());
       return path;
     },
     "symbolic link"},
    {"DanglingSymbolicLink",
     [](const std::string& folder) {
       const std::string path = folder + "/link";
       (void)::symlink((folder + "/created").c_str(), path.c_str());
       return path;
     },
     "symbolic link"},
    {"MissingFolder",
     [](const std::string& folder) { return folder + "/missing/x.log"; },
     "No such file"},
    {"UnderAFile",
     [](const std::string& folder) { return makeTarget(folder) + "/x.log"; },
     "Not a directory"},
};

class UnusableDestinationTest : public ::testing::TestWithParam<UnusableCase> {
};

TEST_P(UnusableDestinationTest, IsRefusedWithItsReason) {
  TemporaryFolder folder;
  const std::string usable = folder.path() + "/usable.log";
  // A usable destination is set first, so the test can check it survives the refusal.
  admin::get()->setDestination(usable);
  const std::string destination = GetParam().make(folder.path());

  try {
    admin::get()->setDestination(destination);
    // ADD_FAILURE, not FAIL, so the checks below still run.
    ADD_FAILURE() << "accepted " << destination;
  } catch (const std::runtime_error& error) {
    // The reason is a substring: "No such file" and "Not a directory" are the system texts for a
    // missing folder and a file used as one.
    EXPECT_NE(std::string(error.what()).find(GetParam().reason),
              std::string::npos)
        << error.what();
  }

  EXPECT_EQ(admin::get()->destination(), usable);
  testChannel.write(8, "still logged");
  const auto lines = readLines(usable);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("still logged"), std::string::npos);
  // A link is neither followed to its target nor used to create one.
  if (std::filesystem::exists(folder.path() + "/target")) {
    std::ifstream target(folder.path() + "/target");
    std::string content;
    std::getline(target, content);
    EXPECT_EQ(content, "keep");
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/created"));
}

// Each case's name becomes the test's suffix, such as
// All/UnusableDestinationTest.IsRefusedWithItsReason/Directory.
INSTANTIATE_TEST_SUITE_P(All, UnusableDestinationTest,
                         ::testing::ValuesIn(kUnusableCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

TEST(LogAdmin, FifoWithAReaderIsRefusedToo) {
  TemporaryFolder folder;
  const std::string path = folder.path() + "/fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // O_NONBLOCK lets the read end open at once with no writer. With a reader present, opening to
  // write would not block, yet the FIFO must still be refused.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_THROW(admin::get()->setDestination(path), std::runtime_error);
  ::close(reader);
}

TEST(LogAdmin, CreatesAMissingFileForTheUserAlone) {
  TemporaryFolder folder;
  const std::string path = folder.path() + "/new.log";
  // With umask 0 the mode shows exactly what the administration asks for. The mask is restored at
  // once.
  const mode_t previousMask = ::umask(0);
  admin::get()->setDestination(path);
  ::umask(previousMask);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // 07777 keeps permission, setuid, setgid and sticky bits and drops the file type.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Text a writer hands over, as its one line in the file.
struct OneLineCase {
  const char* name;
  std::string text;
  const char* line;
};

void PrintTo(const OneLineCase& c, std::ostream* os) { *os << c.name; }

// Control bytes are written as a literal \x and two hex digits, so the text after the newline
// cannot pass for a record of its own.
const OneLineCase kOneLineCases[] = {
    {"Newline", "a\n2026-01-01T00:00:00 forged 512 b",
     "a\\x0a2026-01-01T00:00:00 forged 512 b"},
    {"CarriageReturn", "a\rb", "a\\x0db"},
    {"Escape", "a\x1b[2Jb", "a\\x1b[2Jb"},
    {"Nul", std::string("a\0b", 3), "a\\x00b"},
};

class OneLineTest : public ::testing::TestWithParam<OneLineCase> {};

TEST_P(OneLineTest, EveryRecordIsOneLine) {
  TemporaryFolder folder;
  const std::string path = folder.path() + "/one-line.log";
  admin::get()->setDestination(path);
  testChannel.write(8, GetParam().text);
  // Shows the next record still starts its own line.
  testChannel.write(8, "next");

  const auto lines = readLines(path);
  ASSERT_GE(lines.size(), 2u);
  const std::string& written = lines[lines.size() - 2];
  // Cut from the channel, which drops the time stamp before it.
  EXPECT_EQ(written.substr(written.find("diaglog::test 8 info ")),
            std::string("diaglog::test 8 info ") + GetParam().line);
  EXPECT_NE(lines.back().find("diaglog::test 8 info next"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(All, OneLineTest, ::testing::ValuesIn(kOneLineCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

TEST(LogAdmin, RejectsUnusableDestinations) {
  // An empty path is an argument error. A missing folder is a runtime error.
  EXPECT_THROW(admin::get()->setDestination(""), std::invalid_argument);
  EXPECT_THROW(admin::get()->setDestination("/nonexistent-dir/x/y.log"),
               std::runtime_error);
}

}  // namespace

// A severity as its line shows it: number, then name.
struct SeverityNameCase {
  ostra::log::Severity severity;
  const char* shown;
};

TEST(LogAdmin, LinesCarryAUtcTimeAndTheSeverityName) {
  const SeverityNameCase cases[] = {{1, "1 debug"},      {4, "4 progress"},
                                    {8, "8 info"},       {16, "16 call"},
                                    {32, "32 entry"},    {64, "64 exit"},
                                    {128, "128 return"}, {256, "256 warning"},
                                    {512, "512 error"},  {1024, "1024 other"}};
  TemporaryFolder folder;
  const std::string path = folder.path() + "/names.log";
  admin::get()->setDestination(path);
  // The ten records are the file's last ten lines, in the order of cases.
  for (const auto& c : cases) testChannel.write(c.severity, "named");

  const auto lines = readLines(path);
  ASSERT_GE(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string& line = lines[lines.size() - std::size(cases) + i];
    // "2026-12-13T02:40:00.123456Z diaglog::test 512 error named"
    const std::size_t stampEnd = line.find(' ');
    ASSERT_NE(stampEnd, std::string::npos) << line;
    // The first space ends the stamp, and the character before it must be Z, the UTC mark.
    EXPECT_EQ(line[stampEnd - 1], 'Z') << line;
    EXPECT_EQ(line.substr(stampEnd + 1),
              std::string("diaglog::test ") + cases[i].shown + " named");
  }
}
