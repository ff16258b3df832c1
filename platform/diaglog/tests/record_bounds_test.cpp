// What a record keeps of long text: at most kMaxRecordText bytes, never
// half a UTF-8 character, and a mark saying how long the text was.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "diaglog/diaglog.h"

namespace {

using ostra::log::boundedText;
using ostra::log::kMaxRecordText;
using ostra::log::local::admin;
using ostra::log::local::CapturedRecord;

// A channel of its own, so the observer below can drop other channels' records.
ostra::log::diagnostic_logger boundsChannel("diaglog::bounds");

struct BoundCase {
  const char* name;
  std::string text;
  std::size_t limit;
  std::string expected;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class BoundedTextTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BoundedTextTest, KeepsAtMostTheLimitAndMarksTheCut) {
  EXPECT_EQ(boundedText(GetParam().text, GetParam().limit),
            GetParam().expected);
}

// "OneOver": 9 > 8 and text[8] is 'i', not a continuation byte, so all 8 bytes stay. "Empty": 0 <=
// 8 returns the text unchanged.
const BoundCase kBoundCases[] = {
    {"Short", "abc", 8, "abc"},
    {"ExactlyTheLimit", "abcdefgh", 8, "abcdefgh"},
    {"OneOver", "abcdefghi", 8, "abcdefgh [cut: 9 bytes in all]"},
    // "é" is two bytes: cutting after its first would leave half of it.
    {"NoHalfCharacter", "abcdefg\xc3\xa9xyz", 8,
     "abcdefg [cut: 12 bytes in all]"},
    {"Empty", "", 8, ""},
};

INSTANTIATE_TEST_SUITE_P(All, BoundedTextTest, ::testing::ValuesIn(kBoundCases),
                         [](const auto& info) { return info.param.name; });

TEST(RecordBoundsTest, ARecordOfHugeTextKeepsAFewKilobytesMarkedAsCut) {
  std::mutex mutex;
  std::vector<std::string> texts;
  // Observers get every channel's records, hence the filter.
  const int id = admin::get()->addObserver([&](const CapturedRecord& record) {
    if (record.channel != "diaglog::bounds") return;
    std::lock_guard<std::mutex> lock(mutex);
    texts.push_back(record.text);
  });
  const std::string address =
      "https://example.org/" + std::string(4 << 20, 'a');
  boundsChannel.write(512, "window-1 page address ", address);
  admin::get()->removeObserver(id);

  ASSERT_EQ(texts.size(), 1u);
  // The 64 leaves room for the marker that follows the cut.
  EXPECT_LE(texts[0].size(), kMaxRecordText + 64);
  // rfind at position 0 tests for a prefix.
  EXPECT_EQ(texts[0].rfind("window-1 page address https://example.org/aaa", 0),
            0u);
  // 22 is the length of "window-1 page address ". The marker counts the joined text, so the cut is
  // made after the parts are joined.
  EXPECT_NE(texts[0].find("[cut: " + std::to_string(22 + address.size()) +
                          " bytes in all]"),
            std::string::npos);
}

}  // namespace
