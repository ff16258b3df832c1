/*
 * Checks that record() writes exactly one log record per entry on channel "platform::journal",
 * with control bytes and backslashes escaped, while the journal keeps the raw text. JournalRecords
 * subscribes to the local log admin for as long as it lives and collects the texts of that
 * channel's records. Each parameterized case clears the journal, records its entry, and then
 * compares both the log texts and the stored entries.
 */
#include "journal/journal.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "diaglog/diaglog.h"

namespace {

using ostra::log::local::admin;
using ostra::log::local::CapturedRecord;

// The texts of the journal's log records written while it lives.
class JournalRecords {
 public:
  JournalRecords() {
    // Records on other channels are ignored. The lock guards texts_ in case the log admin calls
    // the observer from another thread.
    id_ = admin::get()->addObserver([this](const CapturedRecord& record) {
      if (record.channel != "platform::journal") return;
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(record.text);
    });
  }
  // The lambda captures this, so it is removed here before the members it uses are destroyed.
  ~JournalRecords() { admin::get()->removeObserver(id_); }

  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;  // guarded by mutex_
  int id_ = 0;
};

// An entry carrying outside text (an address, a path, a switch value).
struct EntryCase {
  const char* name;
  std::string entry;
  const char* logged;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

// The Newline case embeds what looks like a second log record; it passes only if that record stays
// inside the first as \x0a. In the Nul case the length 21 is given explicitly so the string keeps
// its NUL byte and the "b" after it. The Backslash case holds the literal text a\x0ab, which must
// log as a\\x0ab so it cannot pass for an escaped newline.
const EntryCase kEntryCases[] = {
    {"Plain", "NativeWindow::newWindow https://example.org/",
     "NativeWindow::newWindow https://example.org/"},
    {"Newline",
     "Endpoint::publish 1 Key s\n2026-01-01T00:00:00 platform::journal 16 call "
     "Endpoint released /x",
     "Endpoint::publish 1 Key s\\x0a2026-01-01T00:00:00 platform::journal 16 "
     "call "
     "Endpoint released /x"},
    {"CarriageReturn", "GetResourceDir /a\rb", "GetResourceDir /a\\x0db"},
    {"Escape", "CefExecuteProcess child type=\x1b[2J",
     "CefExecuteProcess child type=\\x1b[2J"},
    {"Nul", std::string("Endpoint::publish a\0b", 21),
     "Endpoint::publish a\\x00b"},
    {"Backslash", "a\\x0ab", "a\\\\x0ab"},
};

class JournalEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(JournalEntryTest, IsOneEscapedRecordAndKeptAsGiven) {
  standin::journal::clear();
  // Created after the clear and just before record, so it captures only this case's log record.
  JournalRecords records;

  standin::journal::record(GetParam().entry);

  EXPECT_EQ(records.texts(), std::vector<std::string>{GetParam().logged});
  EXPECT_EQ(standin::journal::entries(),
            std::vector<std::string>{GetParam().entry});
}

INSTANTIATE_TEST_SUITE_P(All, JournalEntryTest,
                         ::testing::ValuesIn(kEntryCases),
                         [](const auto& info) {
                           // The case name becomes the test name suffix, for example
                           // .../JournalEntryTest.IsOneEscapedRecordAndKeptAsGiven/Newline.
                           return std::string(info.param.name);
                         });

}  // namespace
