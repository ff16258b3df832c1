// How the host and the web helper read a client's answer to a page's
// print(): which texts are answers at all, and which numbers they name.
#include <gtest/gtest.h>

#include "windowrules/command_texts.h"

namespace {

using windowrules::texts::printAnswerOf;
using windowrules::texts::printNumberOf;

TEST(PrintAnswers, NumbersArePlainDecimalFromOne) {
  struct Case {
    const char* text;
    std::optional<unsigned> number;
  };
  const Case cases[] = {
      {"1", 1u},
      {"17", 17u},
      {"4294967295", 4294967295u},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"4294967296", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {"1 ", std::nullopt},
      {" 1", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printNumberOf(c.text), c.number) << '"' << c.text << '"';
  }
}

TEST(PrintAnswers, TextsSplitIntoNumberAndTarget) {
  struct Case {
    const char* command;
    bool isAnswer;
    const char* number;
    const char* target;  // null: skipped
  };
  const Case cases[] = {
      {"print 3 /tmp/a.pdf", true, "3", "/tmp/a.pdf"},
      {"print 3 replace /tmp/my file.pdf", true, "3",
       "replace /tmp/my file.pdf"},
      {"print 3", true, "3", ""},  // no target: the checks refuse it
      {"print-skip 3", true, "3", nullptr},
      {"print-skip 3 /tmp/a.pdf", true, "3 /tmp/a.pdf", nullptr},
      {"print", false, "", nullptr},
      {"printer 3", false, "", nullptr},
      {"reply 3 print", false, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto answer = printAnswerOf(c.command);
    ASSERT_EQ(answer.has_value(), c.isAnswer);
    if (!answer) continue;
    EXPECT_EQ(answer->number, c.number);
    EXPECT_EQ(answer->target.has_value(), c.target != nullptr);
    if (c.target) {
      EXPECT_EQ(*answer->target, c.target);
    }
  }
}

}  // namespace
