// The texts of the commands and events: what every process builds is what
// every other takes apart, and a word that merely begins like a prefix is
// not taken for it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "windowrules/command_texts.h"

namespace {

using namespace windowrules::texts;
using namespace std::string_literals;

TEST(CommandTexts, ArgumentOfTakesOnlyTheWholePrefix) {
  struct Case {
    std::string text;
    std::string_view prefix;
    std::optional<std::string> argument;
  };
  const Case cases[] = {
      {"reply 3 {\"ok\":true}", kReplyPrefix, "3 {\"ok\":true}"},
      {"reply ", kReplyPrefix, ""},
      {"reply", kReplyPrefix, std::nullopt},
      {"replyx 3 ok", kReplyPrefix, std::nullopt},
      {"replied 3", kReplyPrefix, std::nullopt},
      {"Reply 3 ok", kReplyPrefix, std::nullopt},
      {" reply 3 ok", kReplyPrefix, std::nullopt},
      {"", kReplyPrefix, std::nullopt},
      {"reply \0x"s, kReplyPrefix, "\0x"s},
      {"trust http://127.0.0.1:8000", kTrustPrefix, "http://127.0.0.1:8000"},
      {"trusty http://ui.example", kTrustPrefix, std::nullopt},
      {"trust", kTrustPrefix, std::nullopt},
      {"error zoom level 5000 is outside 25..500", kErrorPrefix,
       "zoom level 5000 is outside 25..500"},
      {"errors happen", kErrorPrefix, std::nullopt},
      {"error", kErrorPrefix, std::nullopt},
      {"replied 12", kRepliedPrefix, "12"},
      {"reply 12 x", kRepliedPrefix, std::nullopt},
      {"missed 4 events", kMissedPrefix, "4 events"},
      {"missedx 4", kMissedPrefix, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" after \"" + std::string(c.prefix) + "\"");
    EXPECT_EQ(argumentOf(c.text, c.prefix), c.argument);
  }
}

TEST(CommandTexts, IsErrorOnlyForTheErrorPrefix) {
  struct Case {
    const char* text;
    bool error;
  };
  const Case cases[] = {
      {"error no such window", true},
      {"error ", true},
      {"error missed 3 events: they came faster than this client read them",
       true},
      {"error", false},
      {"errors", false},
      {"errors happen", false},
      {"Error no such window", false},
      {" error no such window", false},
      {"an error happened", false},
      {"closed", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isError(c.text), c.error);
  }
}

TEST(CommandTexts, EachBuiltTextTakesApartIntoWhatBuiltIt) {
  for (const std::string& reason :
       {"no such window"s, ""s, "  spaced  out  "s,
        "missed 3 events: they came faster than this client read them"s,
        "line\nbreak"s}) {
    SCOPED_TRACE(reason);
    const std::string text = error(reason);
    EXPECT_TRUE(isError(text));
    EXPECT_EQ(argumentOf(text, kErrorPrefix), reason);
  }

  // A reply's argument is "<id> <text>": the id ends at the first space,
  // so the answer text may hold spaces or be empty.
  struct Reply {
    std::string id;
    std::string text;
  };
  for (const Reply& r : {Reply{"3", "{\"ok\": true}"}, Reply{"12", ""},
                         Reply{"4294967295", " leading and trailing "}}) {
    SCOPED_TRACE(r.id + " " + r.text);
    const std::string text = reply(r.id, r.text);
    EXPECT_FALSE(isError(text));
    EXPECT_FALSE(argumentOf(text, kRepliedPrefix));
    const auto argument = argumentOf(text, kReplyPrefix);
    ASSERT_TRUE(argument);
    const auto space = argument->find(' ');
    ASSERT_NE(space, std::string::npos);
    EXPECT_EQ(argument->substr(0, space), r.id);
    EXPECT_EQ(argument->substr(space + 1), r.text);
  }

  const std::string acknowledged = replied("7");
  EXPECT_EQ(argumentOf(acknowledged, kRepliedPrefix), "7");
  EXPECT_FALSE(argumentOf(acknowledged, kReplyPrefix))
      << "an acknowledgement must not read as an answer";
  EXPECT_FALSE(isError(acknowledged));

  const std::string trusting = trust("file:///opt/my%20ui/");
  EXPECT_EQ(argumentOf(trusting, kTrustPrefix), "file:///opt/my%20ui/");
  EXPECT_FALSE(argumentOf(trusting, kReplyPrefix));
}

TEST(CommandTexts, NoBareCommandReadsAsOneWithAnArgument) {
  for (const std::string_view command :
       {kList, kClose, kReload, kStop, kBack, kForward, kFocus, kTerminate,
        kClosed}) {
    SCOPED_TRACE(command);
    for (const std::string_view prefix :
         {kReplyPrefix, kTrustPrefix, kErrorPrefix, kRepliedPrefix,
          kMissedPrefix}) {
      EXPECT_FALSE(argumentOf(command, prefix)) << prefix;
    }
    EXPECT_FALSE(isError(command));
  }
}

}  // namespace
