#include "windowrules/command_checks.h"

#include <set>
#include <stdexcept>
#include <string>

#include "windowrules/command_texts.h"
#include "windowrules/page_origins.h"

namespace windowrules {
namespace {

using Envelope = cefclient_messages::windowMessage;

// What X11 can take (16-bit coordinates, sizes 1..32767).
constexpr int kMinCoordinate = -32768;
constexpr int kMaxCoordinate = 32767;
constexpr int kMinSize = 1;
constexpr int kMaxSize = 32767;
constexpr int kMinZoomPercent = 25;
constexpr int kMaxZoomPercent = 500;

void requireWithin(int value, int low, int high, const std::string& what) {
  if (value < low || value > high) {
    throw std::invalid_argument(what + " " + std::to_string(value) +
                                " is outside " + std::to_string(low) + ".." +
                                std::to_string(high));
  }
}

template <class Rectangle>
void requireRectangle(const Rectangle& r, const std::string& what) {
  requireWithin(r.x(), kMinCoordinate, kMaxCoordinate, what + " x");
  requireWithin(r.y(), kMinCoordinate, kMaxCoordinate, what + " y");
  requireWithin(r.width(), kMinSize, kMaxSize, what + " width");
  requireWithin(r.height(), kMinSize, kMaxSize, what + " height");
}

template <class Size>
void requireSize(const Size& s, const std::string& what) {
  requireWithin(s.width(), kMinSize, kMaxSize, what + " width");
  requireWithin(s.height(), kMinSize, kMaxSize, what + " height");
}

const std::set<std::string>& windowStates() {
  static const std::set<std::string> states{
      "normal", "minimized", "maximized", "fullscreen", "hidden", "shown"};
  return states;
}

// A request number as the window gave it: decimal digits, no sign.
void requireRequestNumber(const std::string& text, const std::string& what) {
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    throw std::invalid_argument(what + ": not a request number: " + text);
  }
}

// The answers and setting of closes the user asks for; true when `command`
// is one of them.
bool checkCloseCommand(const std::string& command) {
  using namespace texts;
  if (const auto setting = argumentOf(command, kDecideClosePrefix)) {
    if (*setting == "on" || *setting == "off") return true;
    throw std::invalid_argument("decide-close takes on or off, not " +
                                *setting);
  }
  for (const auto prefix : {kKeepOpenPrefix, kAllowClosePrefix}) {
    if (const auto request = argumentOf(command, prefix)) {
      requireRequestNumber(*request,
                           std::string(prefix.substr(0, prefix.size() - 1)));
      return true;
    }
  }
  return false;
}

// The answers to a page's permission requests and notifications; true when
// `command` is one of them. A command that starts as one but is malformed
// is refused rather than reported as an unknown command.
bool checkPermissionAnswer(const std::string& command) {
  using namespace texts;
  if (permissionAnswer(command) || shownNotification(command)) return true;
  const std::string_view word =
      std::string_view(command).substr(0, command.find(' '));
  if (word == "allow" || word == "refuse" || word == "notification-shown") {
    throw std::invalid_argument(
        "not an answer to a request (allow <n>, refuse <n>, optionally "
        "followed by \" remember\"; notification-shown <n>; <n> 1.."
        "4294967295): " +
        command);
  }
  return false;
}

void requirePdfTarget(const std::string& text);

// An answer to a page's print(): a print number a window could have given,
// and for "print" a PDF target as printToPDF takes it.
void requirePrintAnswer(const texts::PrintAnswer& answer) {
  if (!texts::printNumberOf(answer.number)) {
    throw std::invalid_argument("not a print number (1 to 4294967295): " +
                                answer.number);
  }
  if (answer.target) requirePdfTarget(*answer.target);
}

// A command the page would refuse is refused here, before the envelope's
// other commands change the window.
void requireKnownCommand(const std::string& command) {
  using namespace texts;
  static const std::set<std::string_view> commands{
      kClose, kReload, kStop, kBack, kForward, kFocus, kTerminate};
  if (commands.count(command)) return;
  if (const auto answer = argumentOf(command, kReplyPrefix)) {
    // The page's promise takes the answer as a C string: it would get only
    // what comes before a NUL while the clients heard it was answered.
    if (answer->find('\0') != std::string::npos) {
      throw std::invalid_argument("the reply holds a NUL byte");
    }
    return;
  }
  if (checkCloseCommand(command)) return;
  if (checkPermissionAnswer(command)) return;
  if (const auto answer = printAnswerOf(command)) {
    requirePrintAnswer(*answer);
    return;
  }
  if (const auto origin = argumentOf(command, kTrustPrefix)) {
    if (pageorigins::entryFor(*origin)) return;
    throw std::invalid_argument(
        "not an origin to trust (scheme://host[:port], or file:///folder/): " +
        *origin);
  }
  throw std::invalid_argument("unknown command: " + command);
}

// Paths of files the host or the page reads or writes: absolute, since a
// relative one would resolve against whichever process uses it, not the
// client's folder; and free of NUL bytes, since the file system takes a path
// only up to the first one and would read or write a file the client did not
// name.
void requireAbsolutePath(const std::string& path, const std::string& what) {
  if (path.empty() || path.front() != '/') {
    throw std::invalid_argument(what + " is not an absolute path: " + path);
  }
  if (const auto nul = path.find('\0'); nul != std::string::npos) {
    throw std::invalid_argument(what + " holds a NUL byte after " +
                                path.substr(0, nul));
  }
}

// An address the page loads: the engine takes it as a C string, which
// ends at the first NUL, and would load another address than the one named.
void requireAddress(const std::string& address) {
  if (address.find('\0') != std::string::npos) {
    throw std::invalid_argument("the address holds a NUL byte");
  }
}

// A screenshot's value1 says which part of the page, its value2 whether an
// existing file may be replaced; the page knows no other choices.
void requireChoice(int value, const std::string& what, const char* zero,
                   const char* one) {
  if (value != 0 && value != 1) {
    throw std::invalid_argument(what + " " + std::to_string(value) +
                                " is neither 0 (" + zero + ") nor 1 (" + one +
                                ")");
  }
}

void requireScreenshot(const cefclient_messages::windowMessage_ScreenShot& s) {
  requireAbsolutePath(s.text(), "screenshot file");
  requireChoice(s.value1(), "screenshot value1", "the visible part",
                "the whole document");
  requireChoice(s.value2(), "screenshot value2", "keep an existing file",
                "replace it");
}

// A PDF's text is its path, after "replace " when an existing file may be
// replaced.
void requirePdfTarget(const std::string& text) {
  static const std::string replace = "replace ";
  requireAbsolutePath(
      text.rfind(replace, 0) == 0 ? text.substr(replace.size()) : text,
      "PDF file");
}

}  // namespace

void checkCommands(const Envelope& m) {
  if (m.has_size()) requireSize(m.size(), "size");
  if (m.has_minsize()) requireSize(m.minsize(), "minimum size");
  if (m.has_maxsize()) requireSize(m.maxsize(), "maximum size");
  if (m.has_position()) requireRectangle(m.position(), "position");
  if (m.has_outerposition()) {
    requireRectangle(m.outerposition(), "outer position");
  }
  if (m.has_zoomlevel()) {
    requireWithin(m.zoomlevel().zoomlevel(), kMinZoomPercent, kMaxZoomPercent,
                  "zoom level");
  }
  if (m.has_windowstate() && !windowStates().count(m.windowstate().state())) {
    throw std::invalid_argument("unknown window state \"" +
                                m.windowstate().state() + "\"");
  }
  if (m.has_url()) requireAddress(m.url().url());
  if (m.has_command()) requireKnownCommand(m.command().command());
  if (m.has_icon()) requireAbsolutePath(m.icon().icon(), "icon file");
  if (m.has_screenshotinfo()) requireScreenshot(m.screenshotinfo());
  if (m.has_printtopdfinfo()) requirePdfTarget(m.printtopdfinfo().text());
  if (m.has_downloaddir()) {
    requireAbsolutePath(m.downloaddir().directory(), "download folder");
  }
}

}  // namespace windowrules
