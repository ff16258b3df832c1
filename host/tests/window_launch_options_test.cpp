/*
 * Table-driven tests for reading the window's launch switches. parsePosition and parseVisibility
 * are checked token by token. readWindowLaunchOptions is run on real command lines built from
 * Arguments, with a LogRecorder catching what it logs on the tarvexwindow::cefclient channel.
 * openFirstWindow is checked through the journal for the order of its steps. Each parameterised
 * suite pairs a case struct, a PrintTo that prints only the case name, and an instantiation that
 * turns that name into the test's name. A refused switch never fails the read: it is logged at
 * severity 512 and replaced by its default.
 */
#include "tarvexwindow/window_launch_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "journal/journal.h"
#include "test_support.h"

namespace tarvexwindow {
namespace {

using testing::Arguments;
using testing::LogRecorder;

// One parsePosition input; expected holds x, y, width and height in that order.
struct PositionCase {
  const char* name;
  const char* text;
  std::optional<std::array<int, 4>> expected;  // nothing: invalid
};

// Lets gtest show a case by its name rather than as the struct's raw bytes.
void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

// Commas and spaces both separate numbers and empty tokens are skipped, so " ,, ," reads as no
// numbers and gives all zeros. Fewer than four numbers leave the rest at 0, and a fifth is
// refused. Each token must be an optional sign followed by decimal digits within int. The lowest
// int is written -2147483647 - 1 because 2147483648 alone does not fit an int, so negating it
// would give a wider type.
const PositionCase kPositionCases[] = {
    {"Commas", "10,20,640,480", std::array{10, 20, 640, 480}},
    {"Spaces", "10 20 640 480", std::array{10, 20, 640, 480}},
    {"EmptyTokenBetweenCommas", "10,,20, 640 ,480",
     std::array{10, 20, 640, 480}},
    {"LeadingAndTrailingDelimiters", " ,10,20,640,480, ",
     std::array{10, 20, 640, 480}},
    {"MissingNumbersAreZero", "100,200", std::array{100, 200, 0, 0}},
    {"Empty", "", std::array{0, 0, 0, 0}},
    {"OnlyDelimiters", " ,, ,", std::array{0, 0, 0, 0}},
    {"Signs", "-5,+7", std::array{-5, 7, 0, 0}},
    {"LeadingZeros", "007,0", std::array{7, 0, 0, 0}},
    {"Int32Limits", "-2147483648,2147483647",
     std::array<int, 4>{-2147483647 - 1, 2147483647, 0, 0}},
    {"AboveInt32", "2147483648", std::nullopt},
    {"BelowInt32", "-2147483649", std::nullopt},
    {"Letters", "10,x,20", std::nullopt},
    {"SignOnly", "10,+", std::nullopt},
    {"TwoSigns", "--5", std::nullopt},
    {"Decimal", "1.5", std::nullopt},
    {"TrailingLetter", "10px", std::nullopt},
    {"OtherDelimiter", "10;20", std::nullopt},
    {"FifthNumber", "1,2,3,4,5", std::nullopt},
};

class PositionTest : public ::testing::TestWithParam<PositionCase> {};

// Valid cases compare all four numbers; invalid ones only require std::invalid_argument, whatever
// its message.
TEST_P(PositionTest, Parses) {
  const PositionCase& c = GetParam();
  if (c.expected) {
    EXPECT_EQ(parsePosition(c.text), *c.expected);
  } else {
    EXPECT_THROW(parsePosition(c.text), std::invalid_argument);
  }
}

// The lambda names each instance after its case, so case names must stay unique and made of
// letters and digits for gtest to accept them.
INSTANTIATE_TEST_SUITE_P(All, PositionTest, ::testing::ValuesIn(kPositionCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

struct VisibilityCase {
  const char* name;
  const char* text;
  std::optional<bool> expected;  // nothing: invalid
};

void PrintTo(const VisibilityCase& c, std::ostream* os) { *os << c.name; }

// Accepted text is an optional sign followed by digits whose value is 0 or 1. Leading zeros and
// either sign on zero are fine, so "-0" is false, while "-01" is refused because its value is -1.
// Words, empty text, a bare sign and surrounding space are refused.
const VisibilityCase kVisibilityCases[] = {
    {"One", "1", true},
    {"ZeroOne", "01", true},
    {"PlusZerosOne", "+001", true},
    {"Zero", "0", false},
    {"Zeros", "000", false},
    {"MinusZero", "-0", false},
    {"PlusZeros", "+00", false},
    {"MinusOne", "-1", std::nullopt},
    {"MinusZeroOne", "-01", std::nullopt},
    {"Two", "2", std::nullopt},
    {"Ten", "10", std::nullopt},
    {"True", "true", std::nullopt},
    {"False", "false", std::nullopt},
    {"Empty", "", std::nullopt},
    {"SignOnly", "+", std::nullopt},
    {"TwoSigns", "++1", std::nullopt},
    {"Space", " 1", std::nullopt},
};

class VisibilityTest : public ::testing::TestWithParam<VisibilityCase> {};

TEST_P(VisibilityTest, Parses) {
  const VisibilityCase& c = GetParam();
  if (c.expected) {
    EXPECT_EQ(parseVisibility(c.text), *c.expected);
  } else {
    EXPECT_THROW(parseVisibility(c.text), std::invalid_argument);
  }
}

INSTANTIATE_TEST_SUITE_P(All, VisibilityTest,
                         ::testing::ValuesIn(kVisibilityCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// The options as read from a command line, with the errors it logs.
struct OptionsCase {
  const char* name;
  std::vector<std::string> switches;
  std::string url;
  std::array<int, 4> rect;
  bool visible;
  // Full message texts, oldest first; the test adds the "512 " severity prefix that
  // LogRecorder::lines puts in front of each.
  std::vector<std::string> errors;  // severity-512 texts on cefclient
};

void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

// Each switch falls back on its own: in InvalidPosition the bad position is logged and defaulted
// while --visible=0 still takes effect. A position can parse and still be refused by the bounds
// check, as 100,200 is with its width left at 0. Logged values show control characters as \x and
// two lowercase hex digits, e.g. a newline as \x0a, both in the value and in the token the reason
// repeats.
const OptionsCase kOptionsCases[] = {
    {"Defaults", {}, kDefaultStartPage, {0, 0, 800, 600}, true, {}},
    {"AllGiven",
     {"--url=https://example.org/a?b=c", "--position=10,20,640,480",
      "--visible=0"},
     "https://example.org/a?b=c",
     {10, 20, 640, 480},
     false,
     {}},
    {"EmptyUrl", {"--url="}, "", {0, 0, 800, 600}, true, {}},
    {"UrlWithoutValue", {"--url"}, "", {0, 0, 800, 600}, true, {}},
    // A width or height left at 0 is no window X11 can make.
    {"PartialPosition",
     {"--position=100,200"},
     kDefaultStartPage,
     {0, 0, 800, 600},
     true,
     {"invalid value \"100,200\" of switch \"position\" (width 0 is outside "
      "1..32767); using the default 0,0,800,600"}},
    {"EmptyPosition",
     {"--position="},
     kDefaultStartPage,
     {0, 0, 800, 600},
     true,
     {"invalid value \"\" of switch \"position\" (width 0 is outside "
      "1..32767); using the default 0,0,800,600"}},
    {"InvalidPosition",
     {"--position=10,abc", "--visible=0"},
     kDefaultStartPage,
     {0, 0, 800, 600},
     false,
     {"invalid value \"10,abc\" of switch \"position\" (\"abc\" is not a "
      "number); using the default 0,0,800,600"}},
    {"FifthPositionNumber",
     {"--position=1,2,3,4,5"},
     kDefaultStartPage,
     {0, 0, 800, 600},
     true,
     {"invalid value \"1,2,3,4,5\" of switch \"position\" (more than four "
      "numbers); using the default 0,0,800,600"}},
    {"InvalidVisibility",
     {"--visible=true", "--position=1,2,3,4"},
     kDefaultStartPage,
     {1, 2, 3, 4},
     true,
     {"invalid value \"true\" of switch \"visible\" (not a boolean); using "
      "the default 1 (visible)"}},
    {"ControlCharactersEscaped",
     {"--visible=1\n2"},
     kDefaultStartPage,
     {0, 0, 800, 600},
     true,
     {"invalid value \"1\\x0a2\" of switch \"visible\" (not a boolean); "
      "using the default 1 (visible)"}},
    // The reason repeats the offending token: escaped there too. (A NUL
    // cannot reach a switch: argv strings end at it.)
    {"ControlCharactersEscapedInReason",
     {"--position=1,2\r\x1b[2J\n,3"},
     kDefaultStartPage,
     {0, 0, 800, 600},
     true,
     {"invalid value \"1,2\\x0d\\x1b[2J\\x0a,3\" of switch "
      "\"position\" (\"2\\x0d\\x1b[2J\\x0a\" is not a number); using "
      "the default 0,0,800,600"}},
};

class OptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTest, ReadsSwitches) {
  const OptionsCase& c = GetParam();
  Arguments arguments(c.switches);
  const auto commandLine = CefCommandLine::createCommandLine();
  commandLine->initFromArgv(arguments.argc(), arguments.argv());
  // Made after the command line is built, so only records written while the options are read are
  // caught.
  LogRecorder recorder;

  const WindowLaunchOptions options = readWindowLaunchOptions(*commandLine);

  EXPECT_EQ(options.url, c.url);
  // Parenthesised so the commas inside the braces do not split EXPECT_EQ's arguments.
  EXPECT_EQ((std::array{options.x, options.y, options.width, options.height}),
            c.rect);
  EXPECT_EQ(options.visible, c.visible);
  std::vector<std::string> expectedLines;
  for (const auto& error : c.errors) expectedLines.push_back("512 " + error);
  EXPECT_EQ(recorder.lines("tarvexwindow::cefclient"), expectedLines);
}

INSTANTIATE_TEST_SUITE_P(All, OptionsTest, ::testing::ValuesIn(kOptionsCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A rectangle X11 cannot take is refused before any window is made: the
// record names the switch and the value, and the default rectangle is used.
struct BoundsCase {
  const char* name;
  const char* position;
  const char* reason;  // nothing: accepted
};

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

// x and y must lie in -32768..32767, and width and height in 1..32767. When both width and height
// are out of range, as in HugeSize, the reason names the width.
const BoundsCase kBoundsCases[] = {
    {"Smallest", "-32768,-32768,1,1", nullptr},
    {"Largest", "32767,32767,32767,32767", nullptr},
    {"HugeSize", "0,0,2147483647,2147483647",
     "width 2147483647 is outside 1..32767"},
    {"WidthAbove16Bit", "0,0,32768,10", "width 32768 is outside 1..32767"},
    {"HeightAbove16Bit", "0,0,10,32768", "height 32768 is outside 1..32767"},
    {"ZeroWidth", "0,0,0,10", "width 0 is outside 1..32767"},
    {"ZeroHeight", "0,0,10,0", "height 0 is outside 1..32767"},
    {"NegativeWidth", "0,0,-640,480", "width -640 is outside 1..32767"},
    {"NegativeHeight", "0,0,640,-1", "height -1 is outside 1..32767"},
    {"XBelow16Bit", "-32769,0,640,480", "x -32769 is outside -32768..32767"},
    {"YAbove16Bit", "0,32768,640,480", "y 32768 is outside -32768..32767"},
    {"XAtInt32Limit", "-2147483648,0,640,480",
     "x -2147483648 is outside -32768..32767"},
};

class BoundsTest : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(BoundsTest, RefusesWhatX11CannotTake) {
  const BoundsCase& c = GetParam();
  Arguments arguments({std::string("--position=") + c.position});
  const auto commandLine = CefCommandLine::createCommandLine();
  commandLine->initFromArgv(arguments.argc(), arguments.argv());
  LogRecorder recorder;

  const WindowLaunchOptions options = readWindowLaunchOptions(*commandLine);

  const std::array rect{options.x, options.y, options.width, options.height};
  if (!c.reason) {
    // An accepted rectangle must come through exactly as parsePosition reads it, with nothing
    // logged.
    EXPECT_EQ(rect, parsePosition(c.position));
    EXPECT_TRUE(recorder.lines("tarvexwindow::cefclient").empty());
    return;
  }
  // Any refusal replaces the whole rectangle with the default, not just the field that was out of
  // range.
  EXPECT_EQ(rect, (std::array{0, 0, 800, 600}));
  EXPECT_EQ(
      recorder.lines("tarvexwindow::cefclient"),
      std::vector<std::string>{std::string("512 invalid value \"") +
                               c.position + "\" of switch \"position\" (" +
                               c.reason + "); using the default 0,0,800,600"});
}

INSTANTIATE_TEST_SUITE_P(All, BoundsTest, ::testing::ValuesIn(kBoundsCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

TEST(FirstWindow, IsRegisteredBeforeItLoadsItsAddress) {
  // Clears the journal so the entries checked are only those openFirstWindow writes.
  standin::journal::clear();
  WindowLaunchOptions options;
  options.url = "https://example.org/";
  options.x = 10;
  options.y = 20;
  options.width = 640;
  options.height = 480;
  options.visible = false;

  openFirstWindow(options);

  // Keeps only entries with these prefixes, in journal order; any other entries are ignored.
  const auto entries = testing::journalEntriesStartingWith(
      {"generateWindowID", "WindowEventHandler",
       "NativeWindow::", "TarvexHandler::registerWindow"});
  // ASSERT stops the test here, so the indexing below never runs past the vector.
  ASSERT_EQ(entries.size(), 5u);
  // The first entry is "generateWindowID <id>"; the id after that prefix must reappear in the
  // later entries.
  const std::string id =
      entries[0].substr(std::string("generateWindowID ").size());
  EXPECT_EQ(entries[1], "WindowEventHandler");
  EXPECT_EQ(entries[2],
            "NativeWindow::makeNativeWindow " + id + " true false [] []");
  // Registration must come before newWindow, the entry that carries the address, rectangle and
  // visibility taken from options.
  EXPECT_EQ(entries[3], "TarvexHandler::registerWindow " + id + " " + id);
  EXPECT_EQ(entries[4], "NativeWindow::newWindow " + id +
                            " https://example.org/ 10,20,640,480 false "
                            "Standard [] false");
}

}  // namespace
}  // namespace tarvexwindow
