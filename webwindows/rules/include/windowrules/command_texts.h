// The texts that travel in `setCommand` between the product's clients, the
// host and the web helper, spelled once: the clients' commands to a window,
// the answers to a page's bridge message, and the events a window sends
// back ("error <reason>", "closed", "replied <id>"). Every process that reads
// or writes one of them builds it or takes it apart with these functions,
// so a changed spelling changes everywhere at once; docs/window-protocol.md
// lists them for the clients.
//
// Header only (the web helper is built apart from the host's libraries).
// Threading: plain functions of their arguments; any thread.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace windowrules::texts {

// The one command of the host itself (window id "*"): the open windows.
inline constexpr std::string_view kList = "list";
// The host's other command: how many device pixels a logical pixel is,
// answered "scale <n>". Sizes and positions travel in logical pixels.
inline constexpr std::string_view kScale = "scale";
inline constexpr std::string_view kScalePrefix = "scale ";  // <n>

// Commands a client sends a window that take no argument.
inline constexpr std::string_view kClose = "close";
inline constexpr std::string_view kReload = "reload";
inline constexpr std::string_view kStop = "stop";
inline constexpr std::string_view kBack = "back";
inline constexpr std::string_view kForward = "forward";
inline constexpr std::string_view kFocus = "focus";
inline constexpr std::string_view kTerminate = "terminate";

// Commands with an argument: "<prefix><argument>".
inline constexpr std::string_view kReplyPrefix = "reply ";  // <id> <text>
inline constexpr std::string_view kTrustPrefix = "trust ";  // <origin>

// Answers to a close the user asks for: "keep-open <n>" keeps the window,
// "allow-close <n>" closes it now; "decide-close on" (or "off") says
// whether the clients decide such closes for that window.
inline constexpr std::string_view kKeepOpenPrefix = "keep-open ";
inline constexpr std::string_view kAllowClosePrefix = "allow-close ";
inline constexpr std::string_view kDecideClosePrefix = "decide-close ";

// A page's window.print() (see printAnswerOf): the window asks its clients
// "print <n>"; one answers "print <n> [replace ]<absolute PDF path>" or
// "print-skip <n>".
inline constexpr std::string_view kPrintPrefix = "print ";
inline constexpr std::string_view kPrintSkipPrefix = "print-skip ";

// Events a window sends its clients.
inline constexpr std::string_view kClosed = "closed";
inline constexpr std::string_view kErrorPrefix = "error ";      // <reason>
inline constexpr std::string_view kRepliedPrefix = "replied ";  // <id>
// The user asks to close the window; its page has agreed.
inline constexpr std::string_view kCloseRequestedPrefix =
    "close-requested ";  // <n>
// The window's state changed: normal, minimized, maximized, fullscreen
// (as the window manager applies them), shown or hidden.
inline constexpr std::string_view kStatePrefix = "state ";  // <state>
// The window gained or lost the keyboard.
inline constexpr std::string_view kFocusIn = "focus-in";
inline constexpr std::string_view kFocusOut = "focus-out";

// Between the host and the web helper only: ask the page whether it may
// close (its beforeunload decides), and its agreement.
inline constexpr std::string_view kTryClose = "try-close";
inline constexpr std::string_view kCloseAllowed = "close-allowed";

// An error event telling a client how many events it missed.
inline constexpr std::string_view kMissedPrefix = "missed ";  // <n> ...

// What follows `prefix` in `text`, or nothing when `text` does not start
// with it.
inline std::optional<std::string> argumentOf(std::string_view text,
                                             std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  return std::string(text.substr(prefix.size()));
}

inline bool isError(std::string_view text) {
  return text.substr(0, kErrorPrefix.size()) == kErrorPrefix;
}

inline std::string error(std::string_view reason) {
  return std::string(kErrorPrefix) + std::string(reason);
}

// The answer to the bridge message `requestId`.
inline std::string reply(std::string_view requestId, std::string_view text) {
  return std::string(kReplyPrefix) + std::string(requestId) + " " +
         std::string(text);
}

// The event that the bridge message `requestId` has its answer.
inline std::string replied(std::string_view requestId) {
  return std::string(kRepliedPrefix) + std::string(requestId);
}

inline std::string trust(std::string_view origin) {
  return std::string(kTrustPrefix) + std::string(origin);
}

// The question for the page's print() numbered `number`.
inline std::string printRequest(unsigned number) {
  return std::string(kPrintPrefix) + std::to_string(number);
}

// A print's number as a client writes it: decimal digits only, 1 to
// 4294967295; nothing for anything else.
inline std::optional<unsigned> printNumberOf(std::string_view text) {
  unsigned number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, number);
  if (text.empty() || text.front() == '+' || text.front() == '-' ||
      failure != std::errc() || stop != end || number == 0) {
    return std::nullopt;
  }
  return number;
}

// A client's answer to a print: its number, and the PDF target (as
// printToPDF's text) when the page is to be printed, none when skipped.
struct PrintAnswer {
  std::string number;  // as written; printNumberOf() checks it
  std::optional<std::string> target;
};

// The print answer `command` is, or nothing when it is none.
inline std::optional<PrintAnswer> printAnswerOf(std::string_view command) {
  if (auto number = argumentOf(command, kPrintSkipPrefix)) {
    return PrintAnswer{std::move(*number), std::nullopt};
  }
  const auto rest = argumentOf(command, kPrintPrefix);
  if (!rest) return std::nullopt;
  const auto space = rest->find(' ');
  if (space == std::string::npos) return PrintAnswer{*rest, std::string()};
  return PrintAnswer{rest->substr(0, space), rest->substr(space + 1)};
}

}  // namespace windowrules::texts
