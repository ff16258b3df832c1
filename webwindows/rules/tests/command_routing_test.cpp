// What the command endpoint makes of a client's envelope (open, list,
// command a window, or refuse with a reason), and the replies it sends,
// read back as a client reads them.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "envelopes.h"
#include "windowrules/command_routing.h"
#include "windowrules/command_texts.h"

namespace {

using namespace rulestests;
using windowrules::CommandAction;
using windowrules::CommandRoute;
using windowrules::routeCommand;

// kOpen is in the set that route treats as open and kClosed is not, so that difference alone
// decides "no such window".
constexpr char kOpen[] = "window-812-1";
constexpr char kClosed[] = "window-812-9";

// Routes against a fixed set of two open ids. The lambda is the only way routeCommand is told
// which windows exist.
CommandRoute route(const Envelope& message) {
  const std::set<std::string> open{kOpen, "window-812-2"};
  return routeCommand(
      message, [&open](const std::string& id) { return open.count(id) > 0; });
}

// Names the action so that a mismatch prints readable words. "?" covers a value outside the enum,
// which the switch, having no default, lets fall through.
const char* nameOf(CommandAction action) {
  switch (action) {
    case CommandAction::OpenWindow:
      return "OpenWindow";
    case CommandAction::ListWindows:
      return "ListWindows";
    case CommandAction::TellScale:
      return "TellScale";
    case CommandAction::CommandWindow:
      return "CommandWindow";
    case CommandAction::Refuse:
      return "Refuse";
  }
  return "?";
}

// Takes the envelope by value and returns the changed copy, so calls nest, as in
// withZoom(withSize(addressed(kOpen), 1, 1), 25).
Envelope withSize(Envelope message, int width, int height) {
  setSize(message.mutable_size(), width, height);
  return message;
}

Envelope withZoom(Envelope message, int percent) {
  message.mutable_zoomlevel()->set_zoomlevel(percent);
  return message;
}

TEST(CommandRouting, EachRequestGoesWhereItAsks) {
  struct Case {
    const char* name;
    Envelope message;
    CommandAction action;
  };
  // The openRequest numbers are x, y, width and height. The two edge cases put each of them at
  // both ends of its range: -32768..32767 for x and y, and 1..32767 for width and height. An open
  // window's envelope with nothing in it is still routed to that window rather than refused.
  const Case cases[] = {
      {"newWindow", openRequest("tarvexctl-4711", "file:///opt/ui/a.html"),
       CommandAction::OpenWindow},
      {"newWindow at the rectangle's edges",
       openRequest("r", "about:blank", -32768, 32767, 32767, 1),
       CommandAction::OpenWindow},
      {"newWindow the other edges",
       openRequest("r", "about:blank", 32767, -32768, 1, 32767),
       CommandAction::OpenWindow},
      {"list", withCommand("*", "list"), CommandAction::ListWindows},
      {"scale", withCommand("*", "scale"), CommandAction::TellScale},
      {"a command to an open window", withCommand(kOpen, "reload"),
       CommandAction::CommandWindow},
      {"values to an open window",
       withZoom(withSize(addressed(kOpen), 1, 1), 25),
       CommandAction::CommandWindow},
      {"a window's envelope with nothing to do", addressed(kOpen),
       CommandAction::CommandWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandRoute routed = route(c.message);
    EXPECT_STREQ(nameOf(routed.action), nameOf(c.action)) << routed.reason;
    // A route that is not a refusal carries an empty reason.
    EXPECT_EQ(routed.reason, "");
  }
}

// Lets a case clear one field of an otherwise complete request inline.
Envelope withoutField(Envelope message,
                      const std::function<void(Envelope&)>& take) {
  take(message);
  return message;
}

// Builds a valid host request and lets the case add one more field beside it.
Envelope listAnd(const std::function<void(Envelope&)>& add) {
  Envelope message = withCommand("*", "list");
  add(message);
  return message;
}

Envelope openAnd(const std::function<void(Envelope&)>& add) {
  Envelope message = openRequest("tarvexctl-4711", "file:///opt/ui/a.html");
  add(message);
  return message;
}

struct Refusal {
  const char* name;
  Envelope message;
  const char* reason;  // what the reason says
};

TEST(CommandRouting, RefusalsSayWhy) {
  Envelope unaddressed;
  setSize(unaddressed.mutable_size(), 800, 600);
  Envelope halfSize = addressed(kOpen);
  halfSize.mutable_size()->set_width(800);
  // Anything on "*" other than list is refused as taking only list, while scale with an argument
  // or with a field beside it is refused in a reason that names scale too. The unknown window
  // given zoom 1 is refused as no such window rather than for its zoom. The newWindow range
  // reasons name width, height, x or y without a "size" or "position" prefix.
  const Refusal refusals[] = {
      {"no window id", unaddressed, "lacks required fields"},
      {"half a setSize", halfSize, "lacks required fields"},
      {"newWindow without its text5",
       withoutField(
           openRequest("r", "about:blank"),
           [](Envelope& m) { m.mutable_newwindowinfo()->clear_text5(); }),
       "lacks required fields"},
      {"newWindow without its height",
       withoutField(
           openRequest("r", "about:blank"),
           [](Envelope& m) { m.mutable_newwindowinfo()->clear_value4(); }),
       "lacks required fields"},
      {"newWindow without an address", openRequest("r", ""),
       "newWindow lacks an address"},
      {"newWindow at an address holding a NUL byte",
       openRequest("r", std::string("file:///opt/ui/a.html\0.x", 25)),
       "address holds a NUL byte"},
      {"newWindow 0 wide", openRequest("r", "about:blank", 0, 0, 0, 600),
       "width 0 is outside 1..32767"},
      {"newWindow too high", openRequest("r", "about:blank", 0, 0, 800, 32768),
       "height 32768 is outside 1..32767"},
      {"newWindow too far left",
       openRequest("r", "about:blank", -32769, 0, 800, 600),
       "x -32769 is outside -32768..32767"},
      {"newWindow too far down",
       openRequest("r", "about:blank", 0, 32768, 800, 600),
       "y 32768 is outside -32768..32767"},
      {"the host closed", withCommand("*", "close"),
       "the host takes only the command list"},
      {"the host without a command", addressed("*"),
       "the host takes only the command list"},
      {"the host listed in capitals", withCommand("*", "List"),
       "the host takes only the command list"},
      {"the host listed with a word more", withCommand("*", "list all"),
       "the host takes only the command list"},
      {"the host scaled with a value", withCommand("*", "scale 2"),
       "the host takes only the command list or scale"},
      {"the host's scale with a size beside it",
       withSize(withCommand("*", "scale"), 800, 600),
       "the host takes only the command list or scale"},
      {"the host sized", withSize(addressed("*"), 800, 600),
       "the host takes only the command list"},
      {"an unknown window", withCommand(kClosed, "reload"), "no such window"},
      {"an unknown window given bad values too",
       withZoom(addressed(kClosed), 1), "no such window"},
      {"a window zoomed too far", withZoom(addressed(kOpen), 501),
       "zoom level 501 is outside 25..500"},
      {"a window sized to nothing", withSize(addressed(kOpen), 800, 0),
       "size height 0 is outside 1..32767"},
      {"a window given an unknown command", withCommand(kOpen, "reboot"),
       "unknown command: reboot"},
      {"a window told to trust nothing", withCommand(kOpen, "trust about:"),
       "not an origin to trust"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const CommandRoute routed = route(r.message);
    EXPECT_STREQ(nameOf(routed.action), "Refuse");
    EXPECT_NE(routed.reason.find(r.reason), std::string::npos)
        << "\"" << routed.reason << "\"";
  }
}

// The host answers "*" list and nothing else: a command travelling with it
// would be dropped while the client is told nothing. Likewise a newWindow
// opens a window and does no more, so a command beside it is refused rather
// than forgotten (a zoom of 5000 would otherwise open a window and never be
// refused).
TEST(CommandRouting, CommandsBesideListOrNewWindowAreRefusedNotDropped) {
  // A list or newWindow with any known field beside it is refused, whether that field is valid (a
  // title, close) or out of range (zoom 5000).
  const Refusal refusals[] = {
      {"list and a size",
       listAnd([](Envelope& m) { setSize(m.mutable_size(), 800, 600); }),
       "the host takes only the command list"},
      {"list and a zoom out of range",
       listAnd([](Envelope& m) { m.mutable_zoomlevel()->set_zoomlevel(5000); }),
       "the host takes only the command list"},
      {"list and a dropped file",
       listAnd([](Envelope& m) { m.add_droppedfiles()->set_file("/a"); }),
       "the host takes only the command list"},
      {"newWindow and a zoom out of range",
       openAnd([](Envelope& m) { m.mutable_zoomlevel()->set_zoomlevel(5000); }),
       "newWindow takes no other command"},
      {"newWindow and a good title",
       openAnd([](Envelope& m) { m.mutable_title()->set_title("Plots"); }),
       "newWindow takes no other command"},
      {"newWindow and close",
       openAnd([](Envelope& m) { m.mutable_command()->set_command("close"); }),
       "newWindow takes no other command"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const CommandRoute routed = route(r.message);
    EXPECT_STREQ(nameOf(routed.action), "Refuse");
    EXPECT_NE(routed.reason.find(r.reason), std::string::npos)
        << "\"" << routed.reason << "\"";
  }
}

TEST(CommandRouting, FieldsOfNewerClientsDoNotStopListOrNewWindow) {
  // Fields this schema does not know are kept and passed on, not refused.
  const std::string field36 = "\xa2\x02\x01x";  // field 36, one byte
  Envelope list = withCommand("*", "list");
  list.mutable_unknown_fields()->append(field36);
  // route(list) runs a second time only to print the reason when the expectation fails.
  EXPECT_STREQ(nameOf(route(list).action), "ListWindows") << route(list).reason;
  Envelope open = openRequest("r", "about:blank");
  open.mutable_unknown_fields()->append(field36);
  EXPECT_STREQ(nameOf(route(open).action), "OpenWindow") << route(open).reason;
}

TEST(CommandRouting, TheOpenWindowsAreAskedOnlyAboutTheAddressedId) {
  std::vector<std::string> asked;
  // Records each id it is asked about and reports every id as open.
  const auto isOpen = [&asked](const std::string& id) {
    asked.push_back(id);
    return true;
  };
  routeCommand(withCommand("*", "list"), isOpen);
  routeCommand(openRequest("window-812-1", "about:blank"), isOpen);
  // Neither host request consults the open set; only the window-addressed stop does, once, with
  // its own id.
  EXPECT_TRUE(asked.empty()) << "list and newWindow name no open window";
  EXPECT_EQ(routeCommand(withCommand("window-812-5", "stop"), isOpen).action,
            CommandAction::CommandWindow);
  EXPECT_EQ(asked, std::vector<std::string>{"window-812-5"});
}

TEST(CommandReplies, AnErrorCarriesItsWindowAndReason) {
  // "*" and the empty id are echoed like any other, so a refusal can be answered even for an
  // envelope that named no window.
  for (const char* windowId : {kOpen, "*", "tarvexctl-4711", ""}) {
    SCOPED_TRACE(windowId);
    const std::string reason = "zoom level 5000 is outside 25..500";
    const Envelope answer = decoded(windowrules::errorReply(windowId, reason));
    EXPECT_EQ(answer.windowid(), windowId);
    ASSERT_TRUE(answer.has_command());
    EXPECT_TRUE(windowrules::texts::isError(answer.command().command()));
    // argumentOf with kErrorPrefix must give back the reason unchanged, so the error text can be
    // split by the same prefix a client uses.
    EXPECT_EQ(windowrules::texts::argumentOf(answer.command().command(),
                                             windowrules::texts::kErrorPrefix),
              reason);
  }
}

TEST(CommandReplies, EveryRefusalIsAnsweredWithItsReason) {
  const Envelope refused = withZoom(addressed(kOpen), 5000);
  const CommandRoute routed = route(refused);
  ASSERT_EQ(routed.action, CommandAction::Refuse);
  const Envelope answer =
      decoded(windowrules::errorReply(refused.windowid(), routed.reason));
  EXPECT_EQ(answer.windowid(), kOpen);
  // The reply's command text is "error " followed by the route's reason, word for word.
  EXPECT_EQ(answer.command().command(), "error " + routed.reason);
}

// The words after "windows", as a client splits them.
std::vector<std::string> listedIds(const Envelope& answer) {
  const std::string& text = answer.command().command();
  // rfind at position 0 tests whether the text starts with "windows". substr(7) drops those seven
  // letters, and splitting on whitespace turns the bare "windows" of an empty list into no ids.
  EXPECT_EQ(text.rfind("windows", 0), 0u) << text;
  std::istringstream words(text.substr(7));
  std::vector<std::string> ids;
  for (std::string id; words >> id;) ids.push_back(id);
  return ids;
}

TEST(CommandReplies, TheListNamesTheOpenWindowsInTheirOrder) {
  // The ids come back in the order given, not sorted: window-812-10, then window-812-2, then
  // window-812-1.
  for (const std::vector<std::string>& ids :
       {std::vector<std::string>{},
        {"window-812-1"},
        {"window-812-10", "window-812-2", "window-812-1"}}) {
    SCOPED_TRACE(ids.size());
    const Envelope answer = decoded(windowrules::windowListReply(ids));
    EXPECT_EQ(answer.windowid(), "*");
    ASSERT_TRUE(answer.has_command());
    EXPECT_FALSE(windowrules::texts::isError(answer.command().command()));
    EXPECT_EQ(listedIds(answer), ids);
  }
  // The exact text is the word followed by the ids, each after one space, with nothing trailing.
  EXPECT_EQ(windowrules::windowListReply({"window-812-1", "window-812-2"})
                .command()
                .command(),
            "windows window-812-1 window-812-2");
}

TEST(CommandReplies, OpenedCarriesTheRequestUnderTheNewId) {
  // A negative x, flag1 set false and a text2 are given, so the reply is checked for values other
  // than the helper's.
  Envelope request =
      openRequest("tarvexctl-4711", "file:///opt/ui/a.html", -40, 30, 720, 420);
  auto* info = request.mutable_newwindowinfo();
  info->set_flag1(false);
  info->set_text2("Plots");
  const Envelope answer =
      decoded(windowrules::openedReply(request, "window-812-3"));
  EXPECT_EQ(answer.windowid(), "window-812-3");
  ASSERT_TRUE(answer.has_newwindowinfo());
  const auto& opened = answer.newwindowinfo();
  EXPECT_EQ(opened.text5(), "tarvexctl-4711");
  EXPECT_EQ(opened.text1(), "file:///opt/ui/a.html");
  EXPECT_EQ(opened.value1(), -40);
  EXPECT_EQ(opened.value2(), 30);
  EXPECT_EQ(opened.value3(), 720);
  EXPECT_EQ(opened.value4(), 420);
  EXPECT_FALSE(opened.flag1());
  EXPECT_EQ(opened.text2(), "Plots");
  // Everything else of the request, as it came.
  Envelope expected = request;
  expected.set_windowid("window-812-3");
  expected.mutable_newwindowinfo()->set_text5("tarvexctl-4711");
  EXPECT_EQ(answer.SerializeAsString(), expected.SerializeAsString());
}

}  // namespace
