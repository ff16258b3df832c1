// The values a window takes: ranges at their edges, states, commands and
// file paths; and an envelope refused for its first bad value however many
// good ones travel with it.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "envelopes.h"
#include "windowrules/command_checks.h"

namespace {

using namespace rulestests;
using namespace std::string_literals;
using windowrules::checkCommands;

constexpr char kWindow[] = "window-812-1";

// Why checkCommands refuses `message`, or nothing when it takes it.
std::optional<std::string> refusal(const Envelope& message) {
  // Turns checkCommands' two outcomes, returning or throwing std::invalid_argument, into one value
  // the tests can compare: nullopt when the envelope is taken, the exception's text when it is
  // refused. An exception of any other type is not caught here and fails the test by itself.
  try {
    checkCommands(message);
    return std::nullopt;
  } catch (const std::invalid_argument& refused) {
    return std::string(refused.what());
  }
}

void expectTaken(const Envelope& message) {
  const auto why = refusal(message);
  // The streamed *why is evaluated only when the expectation fails, which is exactly when why
  // holds a reason, so the refusal text is printed without ever dereferencing an empty optional.
  EXPECT_FALSE(why) << *why;
}

// Refused, the reason naming `what`.
void expectRefused(const Envelope& message, const std::string& what) {
  const auto why = refusal(message);
  // ASSERT_TRUE returns from this helper on failure, so the find below never runs on an empty
  // optional. The expected text is matched as a substring, so the reason may carry more words
  // around it.
  ASSERT_TRUE(why) << "taken, but should be refused for " << what;
  EXPECT_NE(why->find(what), std::string::npos)
      << "\"" << *why << "\" does not name " << what;
}

// One bounded integer field: the inclusive range it must lie in, and a setter that writes the
// tested value into that field while filling its sibling fields with in-range numbers, so that a
// refusal can only come from the tested value.
struct Range {
  const char* what;  // as the reason names it
  int low;
  int high;
  std::function<void(Envelope&, int)> set;  // one value, the others good
};

// Sizes and widths start at 1, while coordinates may be negative; every upper edge is 32767 except
// zoom, whose percent lies in 25..500. Each what string is the words the reason must carry before
// the number.
const Range kRanges[] = {
    {"size width", 1, 32767,
     [](Envelope& m, int v) { setSize(m.mutable_size(), v, 600); }},
    {"size height", 1, 32767,
     [](Envelope& m, int v) { setSize(m.mutable_size(), 800, v); }},
    {"minimum size width", 1, 32767,
     [](Envelope& m, int v) { setSize(m.mutable_minsize(), v, 200); }},
    {"minimum size height", 1, 32767,
     [](Envelope& m, int v) { setSize(m.mutable_minsize(), 320, v); }},
    {"maximum size width", 1, 32767,
     [](Envelope& m, int v) { setSize(m.mutable_maxsize(), v, 2000); }},
    {"maximum size height", 1, 32767,
     [](Envelope& m, int v) { setSize(m.mutable_maxsize(), 3000, v); }},
    {"position x", -32768, 32767,
     [](Envelope& m, int v) {
       // The rectangle is given as x, y, width, height; v goes to x and 40, 720, 420 fill the
       // rest.
       setRectangle(m.mutable_position(), v, 40, 720, 420);
     }},
    {"position y", -32768, 32767,
     [](Envelope& m, int v) {
       setRectangle(m.mutable_position(), 40, v, 720, 420);
     }},
    {"position width", 1, 32767,
     [](Envelope& m, int v) {
       setRectangle(m.mutable_position(), 40, 40, v, 420);
     }},
    {"position height", 1, 32767,
     [](Envelope& m, int v) {
       setRectangle(m.mutable_position(), 40, 40, 720, v);
     }},
    {"outer position x", -32768, 32767,
     [](Envelope& m, int v) {
       setRectangle(m.mutable_outerposition(), v, 40, 720, 420);
     }},
    {"outer position y", -32768, 32767,
     [](Envelope& m, int v) {
       setRectangle(m.mutable_outerposition(), 40, v, 720, 420);
     }},
    {"outer position width", 1, 32767,
     [](Envelope& m, int v) {
       setRectangle(m.mutable_outerposition(), 40, 40, v, 420);
     }},
    {"outer position height", 1, 32767,
     [](Envelope& m, int v) {
       setRectangle(m.mutable_outerposition(), 40, 40, 720, v);
     }},
    {"zoom level", 25, 500,
     [](Envelope& m, int v) { m.mutable_zoomlevel()->set_zoomlevel(v); }},
};

TEST(CommandChecks, RangesHoldTheirEdgesAndNothingBeyond) {
  for (const Range& range : kRanges) {
    SCOPED_TRACE(range.what);
    // Both edges are inclusive and must be taken, so a check that used < where <= is meant fails
    // here at low or at high.
    for (const int taken : {range.low, range.high}) {
      Envelope message = addressed(kWindow);
      range.set(message, taken);
      expectTaken(message);
    }
    // The candidates lie just past each edge and at the int extremes; the last one is 0 for ranges
    // starting at 1 and -1 otherwise. high + 1 cannot overflow, because every high is at most
    // 32767.
    for (const int refused : {range.low - 1, range.high + 1, INT_MIN, INT_MAX,
                              range.low == 1 ? 0 : -1}) {
      // A candidate inside the range is skipped rather than expected refused. For position x
      // (-32768..32767) the extra -1 is inside, so it is passed over; for size width (1..32767)
      // the extra 0 is just low - 1 tried twice.
      if (refused >= range.low && refused <= range.high) continue;
      SCOPED_TRACE(refused);
      Envelope message = addressed(kWindow);
      range.set(message, refused);
      // The reason must spell out the value and the inclusive range. For example, width 0 gives
      // "size width 0 is outside 1..32767", and INT_MIN appears in full as -2147483648.
      expectRefused(message, std::string(range.what) + " " +
                                 std::to_string(refused) + " is outside " +
                                 std::to_string(range.low) + ".." +
                                 std::to_string(range.high));
    }
  }
}

// The six states are matched exactly. The refused list probes letter case, a leading or trailing
// space, a spelling variant, an unknown word and an embedded NUL.
TEST(CommandChecks, WindowStatesAreTheSixKnownOnes) {
  for (const char* state :
       {"normal", "minimized", "maximized", "fullscreen", "hidden", "shown"}) {
    SCOPED_TRACE(state);
    Envelope message = addressed(kWindow);
    message.mutable_windowstate()->set_state(state);
    expectTaken(message);
  }
  // The s suffix makes each literal a std::string of its full length, so "shown\0x" keeps its NUL
  // and the x after it. As a plain char pointer it would read as "shown" and be taken.
  for (const std::string& state : {""s, "Normal"s, "normal "s, " hidden"s,
                                   "maximised"s, "iconified"s, "shown\0x"s}) {
    SCOPED_TRACE(state);
    Envelope message = addressed(kWindow);
    message.mutable_windowstate()->set_state(state);
    expectRefused(message, "unknown window state");
  }
}

// A command is either its word alone or its word, one space and an argument. reply takes an id
// followed by any text, which may be empty or contain spaces. trust takes an origin, decide-close
// takes on or off, and the request numbers go up to 4294967295.
TEST(CommandChecks, CommandsAreTheKnownOnesAndWellFormedArguments) {
  for (const char* command :
       {"close", "reload", "stop", "back", "forward", "focus", "terminate",
        "reply 1 {\"ok\":true}", "reply 12 ", "reply 3 two words",
        "trust http://127.0.0.1:8000", "trust https://UI.example:443/app",
        "trust file:///opt/ui/", "trust file:///opt/ui/index.html",
        "trust tarvex://app", "decide-close on", "decide-close off",
        "keep-open 1", "allow-close 4294967295"}) {
    SCOPED_TRACE(command);
    expectTaken(withCommand(kWindow, command));
  }
  // The answers to a page's permission requests and notifications.
  for (const char* command :
       {"allow 1", "refuse 2", "allow 3 remember", "refuse 4294967295 remember",
        "notification-shown 5"}) {
    SCOPED_TRACE(command);
    expectTaken(withCommand(kWindow, command));
  }
  struct Refused {
    std::string command;
    const char* why;
  };
  // A bare "reply", "trust" or "decide-close" counts as an unknown command. With a space after the
  // word, the argument is judged instead, and the reason names what the argument should have been.
  // A bare "allow" is the exception: it is refused as not an answer to a request. 4294967295 is
  // taken as a request number while 12345678901, 0x1, -1 and a trailing space are refused.
  const Refused refused[] = {
      {"", "unknown command"},
      {"Close", "unknown command"},
      {"close ", "unknown command"},
      {" close", "unknown command"},
      {"close\0"s, "unknown command"},
      {"list", "unknown command"},    // the host's, not a window's
      {"closed", "unknown command"},  // an event, not a command
      {"error no such window", "unknown command"},
      {"reply", "unknown command"},
      {"replyx 1 ok", "unknown command"},
      {"replied 1", "unknown command"},
      {"trust", "unknown command"},
      {"trusty http://ui.example", "unknown command"},
      {"trust ", "not an origin to trust"},
      {"trust about:blank", "not an origin to trust"},
      {"trust data:text/html,<p>x", "not an origin to trust"},
      {"trust blob:http://ui.example/1", "not an origin to trust"},
      {"trust ui.example", "not an origin to trust"},
      {"trust file://elsewhere.example/opt/ui/", "not an origin to trust"},
      {"trust file:relative/ui/", "not an origin to trust"},
      {"try-close", "unknown command"},      // the host's, to its page
      {"close-allowed", "unknown command"},  // the page's, to its host
      {"close-requested 1", "unknown command"},
      {"decide-close", "unknown command"},
      {"decide-close ", "decide-close takes on or off"},
      {"decide-close On", "decide-close takes on or off"},
      {"keep-open ", "not a request number"},
      {"keep-open -1", "not a request number"},
      {"keep-open 1 ", "not a request number"},
      {"allow-close 0x1", "not a request number"},
      {"allow-close 12345678901", "not a request number"},
      {"allow", "not an answer to a request"},
      {"allow 0", "not an answer to a request"},
      {"refuse 1 forever", "not an answer to a request"},
      {"refuse remember", "not an answer to a request"},
      {"notification-shown 1 remember", "not an answer to a request"},
      {"allowx 1", "unknown command"},
      {"request 1 camera http://ui.example", "unknown command"},  // an event
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.command);
    expectRefused(withCommand(kWindow, r.command), r.why);
  }
}

// The answers to a page's print(): a number the window could have given, and
// for "print" a PDF target as printToPDF takes it.
TEST(CommandChecks, PrintAnswersNameAPrintNumberAndAPdfTarget) {
  // print takes a print number, an optional replace word and an absolute path that may hold
  // spaces; print-skip takes the number alone. 4294967295 is taken and 4294967296 is refused, so
  // the number's range ends where 32 unsigned bits do.
  for (const char* command :
       {"print 1 /tmp/page.pdf", "print 4294967295 replace /tmp/my page.pdf",
        "print-skip 7"}) {
    SCOPED_TRACE(command);
    expectTaken(withCommand(kWindow, command));
  }
  struct Refused {
    std::string command;
    const char* why;
  };
  // "print 1" has a number but no path, so it is refused for the path, while a bare "print" is not
  // known at all. The NUL case again needs the s suffix to keep ".txt" in the string.
  const Refused refused[] = {
      {"print", "unknown command"},
      {"print 1", "PDF file is not an absolute path"},
      {"print 1 page.pdf", "PDF file is not an absolute path"},
      {"print 1 replace page.pdf", "PDF file is not an absolute path"},
      {"print 1 /tmp/page.pdf\0.txt"s, "PDF file holds a NUL byte"},
      {"print 0 /tmp/page.pdf", "not a print number"},
      {"print -1 /tmp/page.pdf", "not a print number"},
      {"print 4294967296 /tmp/page.pdf", "not a print number"},
      {"print-skip 0", "not a print number"},
      {"print-skip 1 /tmp/page.pdf", "not a print number"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.command);
    expectRefused(withCommand(kWindow, r.command), r.why);
  }
}

// A field holding a file or folder path, with the words its refusal reason starts with.
struct PathField {
  const char* what;  // as the reason names it
  std::function<void(Envelope&, const std::string&)> set;
};

// The PDF text appears twice, once bare and once after "replace ", so both forms must reach the
// same absolute-path and NUL checks and give the same "PDF file" reason.
const PathField kPathFields[] = {
    {"icon file",
     [](Envelope& m, const std::string& p) { m.mutable_icon()->set_icon(p); }},
    {"screenshot file",
     [](Envelope& m, const std::string& p) {
       auto* shot = m.mutable_screenshotinfo();
       shot->set_text(p);
       // Both screenshot choices are set to 0, an allowed value, so only the path can get the
       // envelope refused.
       shot->set_value1(0);
       shot->set_value2(0);
     }},
    {"PDF file",
     [](Envelope& m, const std::string& p) {
       m.mutable_printtopdfinfo()->set_text(p);
     }},
    {"PDF file",
     [](Envelope& m, const std::string& p) {
       m.mutable_printtopdfinfo()->set_text("replace " + p);
     }},
    {"download folder",
     [](Envelope& m, const std::string& p) {
       m.mutable_downloaddir()->set_directory(p);
     }},
};

TEST(CommandChecks, FilePathsAreAbsolute) {
  for (const PathField& field : kPathFields) {
    SCOPED_TRACE(field.what);
    // Only the leading slash decides. The root alone, a path with spaces and a path with a ..
    // segment are all taken, so neither spaces nor .. segments are checked.
    for (const char* path :
         {"/tmp/page.png", "/", "/home/ann/my files/a b.pdf", "/a/../b"}) {
      SCOPED_TRACE(path);
      Envelope message = addressed(kWindow);
      field.set(message, path);
      expectTaken(message);
    }
    // The empty path, relative forms, a home-directory tilde, a leading space and a file URL are
    // all refused as not absolute.
    for (const char* path : {"", "page.png", "./page.png", "../page.png",
                             "~/page.png", " /tmp/page.png", "file:///tmp/x"}) {
      SCOPED_TRACE(path);
      Envelope message = addressed(kWindow);
      field.set(message, path);
      expectRefused(message,
                    std::string(field.what) + " is not an absolute path");
    }
  }
}

// A path goes to the file system as a C string, which ends at the first
// NUL: "/tmp/a.png\0.txt" would write /tmp/a.png, a file the client did not
// name.
TEST(CommandChecks, PathsHoldingANulByteAreRefused) {
  for (const PathField& field : kPathFields) {
    SCOPED_TRACE(field.what);
    // Each path starts with a slash and would pass the absolute-path check, so the NUL must be
    // caught by itself, wherever it sits, even right after the root.
    for (const std::string& path :
         {"/tmp/a.png\0.txt"s, "/tmp/\0"s, "/\0/etc/passwd"s}) {
      Envelope message = addressed(kWindow);
      field.set(message, path);
      expectRefused(message, std::string(field.what) + " holds a NUL byte");
    }
  }
}

// Addresses too reach the engine as C strings: "https://ui.example/\0.evil"
// would load something else than the client named, and a folder with a NUL
// in it names no folder to trust.
TEST(CommandChecks, AddressesHoldingANulByteAreRefused) {
  Envelope load = addressed(kWindow);
  // The address is checked for NUL bytes even though nothing else about it has a rule, as the last
  // test shows by taking "not even an address".
  load.mutable_url()->set_url("https://ui.example/a.html\0.evil"s);
  expectRefused(load, "address holds a NUL byte");
  // For trust, a NUL inside the origin gives the same reason as any other malformed origin, not a
  // NUL-specific one.
  expectRefused(withCommand(kWindow, "trust file:///opt/ui\0/a.html"s),
                "not an origin to trust");
  expectRefused(withCommand(kWindow, "trust https://ui.example\0.evil/"s),
                "not an origin to trust");
}

// The answer reaches the page's promise as a C string: "reply 3 a\0b"
// would hand the page "a" while the clients were told it was answered.
TEST(CommandChecks, AReplyHoldingANulByteIsRefused) {
  // A NUL is refused wherever it follows the id: inside the JSON text or directly after the
  // number.
  expectRefused(withCommand(kWindow, "reply 3 {\"a\":1}\0{\"b\":2}"s),
                "the reply holds a NUL byte");
  expectRefused(withCommand(kWindow, "reply 3\0 x"s),
                "the reply holds a NUL byte");
  // The escape here is six ordinary characters in the JSON text, not a NUL byte, so this reply is
  // taken.
  expectTaken(withCommand(kWindow, "reply 3 {\"a\":\"\\u0000\"}"));
}

TEST(CommandChecks, PdfTargetsOnlyTheFirstReplaceAsItsWord) {
  struct Case {
    const char* text;
    bool taken;
  };
  // Only the first word may be replace, and it must be followed by exactly one space and an
  // absolute path. A double space leaves " /tmp/page.pdf" and a second replace leaves "replace
  // /tmp/page.pdf", and neither is absolute. A path that merely contains the word replace is taken
  // whole.
  const Case cases[] = {
      {"replace /tmp/page.pdf", true},
      {"/tmp/replace /tmp/page.pdf", true},
      {"replace", false},
      {"replace ", false},
      {"replace page.pdf", false},
      {"replace  /tmp/page.pdf", false},
      {"replace replace /tmp/page.pdf", false},
      {"replace/tmp/page.pdf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Envelope message = addressed(kWindow);
    message.mutable_printtopdfinfo()->set_text(c.text);
    // refusal returns nullopt when the envelope is taken, so its negation is true exactly for the
    // taken texts.
    EXPECT_EQ(!refusal(message), c.taken);
  }
}

TEST(CommandChecks, ScreenshotChoicesAreZeroOrOne) {
  struct Case {
    int value1;              // 0 the visible part, 1 the whole document
    int value2;              // 0 keep an existing file, 1 replace it
    const char* refusedFor;  // null: taken
  };
  // Each refused case has one bad choice, and the reason names the field and the value as given,
  // with INT_MAX and INT_MIN written in full.
  const Case cases[] = {
      {0, 0, nullptr},
      {1, 1, nullptr},
      {0, 1, nullptr},
      {1, 0, nullptr},
      {0, 2, "screenshot value2 2"},
      {0, -1, "screenshot value2 -1"},
      {1, INT_MAX, "screenshot value2 2147483647"},
      {2, 0, "screenshot value1 2"},
      {-1, 1, "screenshot value1 -1"},
      {INT_MIN, 0, "screenshot value1 -2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value1) + ", " + std::to_string(c.value2));
    Envelope message = addressed(kWindow);
    auto* shot = message.mutable_screenshotinfo();
    // A valid absolute path, so only the two choices decide.
    shot->set_text("/tmp/page.png");
    shot->set_value1(c.value1);
    shot->set_value2(c.value2);
    if (c.refusedFor) {
      expectRefused(message, c.refusedFor);
    } else {
      expectTaken(message);
    }
  }
}

// Every kind of value a window checks, all good.
Envelope everyValueGood() {
  // Sets a valid value in every field that has a rule, plus a title, an address and a script,
  // which carry none. Each Breakage below spoils one field of a fresh copy.
  Envelope m = addressed(kWindow);
  m.mutable_title()->set_title("Editor");
  m.mutable_icon()->set_icon("/opt/ui/icon.png");
  setSize(m.mutable_size(), 800, 600);
  setRectangle(m.mutable_position(), 40, 40, 720, 420);
  m.mutable_windowstate()->set_state("maximized");
  m.mutable_url()->set_url("file:///opt/ui/index.html");
  setSize(m.mutable_maxsize(), 3000, 2000);
  setSize(m.mutable_minsize(), 320, 200);
  m.mutable_command()->set_command("reload");
  m.mutable_executejsinfo()->set_script("document.title");
  m.mutable_downloaddir()->set_directory("/home/ann/Downloads");
  auto* shot = m.mutable_screenshotinfo();
  shot->set_text("/tmp/page.png");
  shot->set_value1(1);
  shot->set_value2(0);
  m.mutable_zoomlevel()->set_zoomlevel(150);
  m.mutable_printtopdfinfo()->set_text("replace /tmp/page.pdf");
  setRectangle(m.mutable_outerposition(), 30, 10, 740, 450);
  return m;
}

// One way to spoil a single field of everyValueGood, with the words the reason must contain.
struct Breakage {
  const char* what;  // as the reason names it
  std::function<void(Envelope&)> breakIt;
};

// The entries follow the order in which fields are checked: size, minimum, maximum, position,
// outer position, zoom, state, command, then the files. The next test relies on that order, so a
// new entry must go where its field is checked.
const Breakage kBreakages[] = {
    {"size width 0", [](Envelope& m) { m.mutable_size()->set_width(0); }},
    {"minimum size height 32768",
     [](Envelope& m) { m.mutable_minsize()->set_height(32768); }},
    {"maximum size width -1",
     [](Envelope& m) { m.mutable_maxsize()->set_width(-1); }},
    {"position x -32769",
     [](Envelope& m) { m.mutable_position()->set_x(-32769); }},
    {"outer position height 0",
     [](Envelope& m) { m.mutable_outerposition()->set_height(0); }},
    {"zoom level 5000",
     [](Envelope& m) { m.mutable_zoomlevel()->set_zoomlevel(5000); }},
    {"unknown window state",
     [](Envelope& m) { m.mutable_windowstate()->set_state("iconified"); }},
    {"unknown command: reboot",
     [](Envelope& m) { m.mutable_command()->set_command("reboot"); }},
    {"icon file is not an absolute path",
     [](Envelope& m) { m.mutable_icon()->set_icon("icon.png"); }},
    {"screenshot file is not an absolute path",
     [](Envelope& m) { m.mutable_screenshotinfo()->set_text("page.png"); }},
    {"PDF file is not an absolute path",
     [](Envelope& m) { m.mutable_printtopdfinfo()->set_text("page.pdf"); }},
    {"download folder is not an absolute path",
     [](Envelope& m) { m.mutable_downloaddir()->set_directory("Downloads"); }},
};

TEST(CommandChecks, OneBadValueAmongGoodOnesRefusesTheEnvelope) {
  // The untouched envelope must be taken first, or the refusals below would prove nothing.
  expectTaken(everyValueGood());
  for (const Breakage& breakage : kBreakages) {
    SCOPED_TRACE(breakage.what);
    Envelope message = everyValueGood();
    breakage.breakIt(message);
    expectRefused(message, breakage.what);
  }
}

TEST(CommandChecks, SeveralBadValuesAreRefusedForTheFirst) {
  // Checked in one fixed order (the ranges, the state, the command, then
  // the files), so that one envelope is always refused for the same reason.
  for (std::size_t first = 0; first < std::size(kBreakages); ++first) {
    SCOPED_TRACE(kBreakages[first].what);
    Envelope message = everyValueGood();
    // Every entry from first to the end is applied, so entry first is the earliest bad value and
    // all later ones are bad too. For example, first = 6 breaks the state, the command and the
    // four paths, and the reason must still name the unknown window state.
    for (std::size_t i = first; i < std::size(kBreakages); ++i) {
      kBreakages[i].breakIt(message);
    }
    const auto why = refusal(message);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find(kBreakages[first].what), std::string::npos) << *why;
  }
}

TEST(CommandChecks, ValuesWithoutRulesPassAsTheyAre) {
  // The title, the address and the script are the page's business; a
  // request for the position is answered whatever it holds.
  Envelope message = addressed(kWindow);
  // A 65536-character title is taken, since no length rule applies to it.
  message.mutable_title()->set_title(std::string(1 << 16, 'x'));
  message.mutable_url()->set_url("not even an address");
  message.mutable_executejsinfo()->set_script("");
  // Zero width and height would be outside 1..32767 for a position being set, but a request for
  // the position is not range-checked.
  auto* asked = message.mutable_getpositioninfo();
  asked->set_x(0);
  asked->set_y(0);
  asked->set_width(0);
  asked->set_height(0);
  expectTaken(message);
  // An envelope carrying nothing but its id is taken too.
  expectTaken(addressed(kWindow));
}

}  // namespace
