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

// Answers to a page's permission request and to a notification (see
// permission_answers below): "allow <n>", "refuse <n>", either followed by
// " remember"; "notification-shown <n>".
inline constexpr std::string_view kAllowPrefix = "allow ";
inline constexpr std::string_view kRefusePrefix = "refuse ";
inline constexpr std::string_view kRememberSuffix = " remember";
inline constexpr std::string_view kNotificationShownPrefix =
    "notification-shown ";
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

// A page asks for a permission: "request <n> <kind> <origin>"; a page's
// notification waits to be shown: "notification <n> <origin> <json>".
inline constexpr std::string_view kPermissionRequestPrefix = "request ";
inline constexpr std::string_view kNotificationPrefix = "notification ";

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

// The request number `text` spells: decimal digits only, 1..4294967295;
// nothing otherwise.
inline std::optional<unsigned> requestNumber(std::string_view text) {
  unsigned long long number = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text.size() > 10 || text.front() < '1' ||
      text.front() > '9') {
    return std::nullopt;
  }
  const auto [stop, failure] = std::from_chars(text.data(), end, number);
  if (failure != std::errc() || stop != end || number > 0xffffffffull) {
    return std::nullopt;
  }
  return static_cast<unsigned>(number);
}

// A client's answer to permission request `id`.
struct PermissionAnswer {
  unsigned id = 0;
  bool allow = false;
  bool remember = false;  // for that origin and kind, from now on
};

// The permission answer `text` spells, or nothing when it is none
// (also when its number is malformed).
inline std::optional<PermissionAnswer> permissionAnswer(std::string_view text) {
  PermissionAnswer answer;
  if (text.substr(0, kAllowPrefix.size()) == kAllowPrefix) {
    answer.allow = true;
    text.remove_prefix(kAllowPrefix.size());
  } else if (text.substr(0, kRefusePrefix.size()) == kRefusePrefix) {
    text.remove_prefix(kRefusePrefix.size());
  } else {
    return std::nullopt;
  }
  if (text.size() > kRememberSuffix.size() &&
      text.substr(text.size() - kRememberSuffix.size()) == kRememberSuffix) {
    answer.remember = true;
    text.remove_suffix(kRememberSuffix.size());
  }
  const auto id = requestNumber(text);
  if (!id) return std::nullopt;
  answer.id = *id;
  return answer;
}

// The notification `text` ("notification-shown <n>") says the product has
// shown, or nothing when it is no such text.
inline std::optional<unsigned> shownNotification(std::string_view text) {
  if (text.substr(0, kNotificationShownPrefix.size()) !=
      kNotificationShownPrefix) {
    return std::nullopt;
  }
  return requestNumber(text.substr(kNotificationShownPrefix.size()));
}

inline std::string permissionRequest(unsigned id, std::string_view kind,
                                     std::string_view origin) {
  return std::string(kPermissionRequestPrefix) + std::to_string(id) + " " +
         std::string(kind) + " " + std::string(origin);
}

// A permission request event taken apart: its number, kind and origin.
struct PermissionRequest {
  unsigned id = 0;
  std::string kind;
  std::string origin;
};

inline std::optional<PermissionRequest> permissionRequestOf(
    std::string_view text) {
  if (text.substr(0, kPermissionRequestPrefix.size()) !=
      kPermissionRequestPrefix) {
    return std::nullopt;
  }
  text.remove_prefix(kPermissionRequestPrefix.size());
  const auto kindAt = text.find(' ');
  if (kindAt == std::string_view::npos) return std::nullopt;
  const auto originAt = text.find(' ', kindAt + 1);
  if (originAt == std::string_view::npos) return std::nullopt;
  const auto id = requestNumber(text.substr(0, kindAt));
  if (!id) return std::nullopt;
  return PermissionRequest{
      *id, std::string(text.substr(kindAt + 1, originAt - kindAt - 1)),
      std::string(text.substr(originAt + 1))};
}

// A remembered answer as the host hands it to a web helper it starts (one
// a line in the helper link's newWindow text3): "<allow|refuse> <kind>
// <origin>".
inline std::string rememberedAnswer(bool allow, std::string_view kind,
                                    std::string_view origin) {
  return std::string(allow ? "allow" : "refuse") + " " + std::string(kind) +
         " " + std::string(origin);
}

inline std::string notification(unsigned id, std::string_view origin,
                                std::string_view json) {
  return std::string(kNotificationPrefix) + std::to_string(id) + " " +
         std::string(origin) + " " + std::string(json);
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
