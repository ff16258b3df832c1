// The journal stays bounded in a long-running process: the most recent
// entries only, each keeping a few kilobytes of its text, marked as cut.
#include <gtest/gtest.h>

#include <string>

#include "diaglog/diaglog.h"
#include "journal/journal.h"

namespace {

namespace journal = standin::journal;

class JournalBoundsTest : public ::testing::Test {
 protected:
  // Clearing before and after each test keeps entries from other tests out of the exact counts
  // below.
  JournalBoundsTest() { journal::clear(); }
  ~JournalBoundsTest() override { journal::clear(); }
};

TEST_F(JournalBoundsTest, AnEntryOfHugeTextKeepsAFewKilobytesMarkedAsCut) {
  // The tail is 4 << 20 (4194304) bytes, about a thousand times kMaxEntryText. Both record and
  // recordQuietly must store the cut form.
  const std::string entry =
      "NativeWindow::newWindow window-1 https://example.org/" +
      std::string(4 << 20, 'a');
  journal::record(entry);
  journal::recordQuietly(entry);
  const auto entries = journal::entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const std::string& kept : entries) {
    // The 64 bytes of slack leave room for the cut marker appended to the kept text.
    EXPECT_LE(kept.size(), journal::kMaxEntryText + 64);
    EXPECT_EQ(kept.rfind("NativeWindow::newWindow window-1 https://", 0), 0u);
    // The marker carries the full size of the original entry, not the size that was kept.
    EXPECT_NE(
        kept.find("[cut: " + std::to_string(entry.size()) + " bytes in all]"),
        std::string::npos);
  }
}

TEST_F(JournalBoundsTest, OnlyTheMostRecentEntriesAreKept) {
  // The loop records 500 entries past the cap, so entries 0 through 499 are pushed out and the
  // oldest one kept is "entry 500".
  const std::size_t recorded = journal::kMaxEntries + 500;
  for (std::size_t i = 0; i < recorded; ++i) {
    journal::recordQuietly("entry " + std::to_string(i));
  }
  const auto entries = journal::entries();
  ASSERT_EQ(entries.size(), journal::kMaxEntries);
  EXPECT_EQ(entries.front(), "entry 500");
  EXPECT_EQ(entries.back(), "entry " + std::to_string(recorded - 1));
}

}  // namespace
