#include "windowrules/command_routing.h"

#include <stdexcept>

#include "windowrules/command_checks.h"
#include "windowrules/command_texts.h"

namespace windowrules {
namespace {

// Refuses a newWindow that could not open: no address, one a setURL would
// refuse, or a rectangle a setPosition would refuse.
void checkOpening(const Envelope& message) {
  const auto& info = message.newwindowinfo();
  if (info.text1().empty()) {
    throw std::invalid_argument("newWindow lacks an address");
  }
  Envelope check;
  check.set_windowid(message.windowid());
  check.mutable_url()->set_url(info.text1());
  auto* position = check.mutable_position();
  position->set_x(info.value1());
  position->set_y(info.value2());
  position->set_width(info.value3());
  position->set_height(info.value4());
  position->set_flag(false);
  position->set_value64(0);
  checkCommands(check);
}

// Refuses `message` for `reason` unless it carries nothing but its id, the
// one field `keep` copies into an envelope, and fields this schema does not
// know (a newer client's, passed on rather than refused). The host answers
// "*" list and does nothing else, and a newWindow only opens its window: a
// command travelling with either would be dropped while the client heard
// nothing of it. Each known field present adds at least its tag and length,
// so equal sizes mean nothing else is there.
void requireAlone(const Envelope& message,
                  const std::function<void(Envelope&)>& keep,
                  const char* reason) {
  Envelope only;
  only.set_windowid(message.windowid());
  keep(only);
  *only.mutable_unknown_fields() = message.unknown_fields();
  if (only.ByteSizeLong() != message.ByteSizeLong()) {
    throw std::invalid_argument(reason);
  }
}

// The host's own commands, each alone in its envelope.
CommandAction hostActionFor(const Envelope& message) {
  constexpr char kHostTakes[] =
      "the host takes only the command list or scale";
  const std::string command =
      message.has_command() ? message.command().command() : "";
  if (command != texts::kList && command != texts::kScale) {
    throw std::invalid_argument(kHostTakes);
  }
  requireAlone(
      message,
      [&](Envelope& only) { *only.mutable_command() = message.command(); },
      kHostTakes);
  return command == texts::kList ? CommandAction::ListWindows
                                 : CommandAction::TellScale;
}

CommandAction actionFor(const Envelope& message,
                        const std::function<bool(const std::string&)>& isOpen) {
  if (!message.IsInitialized()) {
    throw std::invalid_argument("the envelope lacks required fields");
  }
  if (message.has_newwindowinfo()) {
    requireAlone(
        message,
        [&](Envelope& only) {
          *only.mutable_newwindowinfo() = message.newwindowinfo();
        },
        "newWindow takes no other command in its envelope");
    checkOpening(message);
    return CommandAction::OpenWindow;
  }
  if (message.windowid() == kHostAddress) return hostActionFor(message);
  if (!isOpen(message.windowid())) {
    throw std::invalid_argument("no such window");
  }
  checkCommands(message);
  return CommandAction::CommandWindow;
}

}  // namespace

CommandRoute routeCommand(
    const Envelope& message,
    const std::function<bool(const std::string&)>& isOpen) {
  try {
    return {actionFor(message, isOpen), {}};
  } catch (const std::invalid_argument& refusal) {
    return {CommandAction::Refuse, refusal.what()};
  }
}

Envelope errorReply(const std::string& windowId, const std::string& reason) {
  Envelope answer;
  answer.set_windowid(windowId);
  answer.mutable_command()->set_command(windowrules::texts::error(reason));
  return answer;
}

Envelope windowListReply(const std::vector<std::string>& ids) {
  std::string text = "windows ";
  for (const std::string& id : ids) {
    text += (&id == ids.data() ? "" : " ") + id;
  }
  Envelope answer;
  answer.set_windowid(kHostAddress);
  answer.mutable_command()->set_command(text);
  return answer;
}

Envelope scaleReply(int scale) {
  Envelope answer;
  answer.set_windowid(kHostAddress);
  answer.mutable_command()->set_command(std::string(texts::kScalePrefix) +
                                        std::to_string(scale));
  return answer;
}

Envelope openedReply(const Envelope& request, const std::string& windowId) {
  Envelope answer;
  answer.set_windowid(windowId);
  *answer.mutable_newwindowinfo() = request.newwindowinfo();
  answer.mutable_newwindowinfo()->set_text5(request.windowid());
  return answer;
}

}  // namespace windowrules
