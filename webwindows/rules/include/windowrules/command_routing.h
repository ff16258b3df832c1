// What the command endpoint makes of one envelope a client sent, before
// anything happens: which action it asks for, or why it is refused; and the
// replies the endpoint sends back. Free of GTK and of the windows
// themselves (the caller says which ids are open), so that every decoded
// envelope can be checked alone, as the endpoint's fuzz target does.
//
// Threading: plain functions of their arguments; any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cefclient_messages.pb.h"

namespace windowrules {

using Envelope = cefclient_messages::windowMessage;

// The window id a client uses to address the host itself (list, scale).
inline constexpr char kHostAddress[] = "*";

enum class CommandAction {
  OpenWindow,     // newWindow: open one, answer with its id
  ListWindows,    // "*" list: answer with the open windows' ids
  TellScale,      // "*" scale: answer with the windows' scale
  CommandWindow,  // hand the envelope to the open window it names
  Refuse,         // answer with an error; nothing changes
};

struct CommandRoute {
  CommandAction action;
  std::string reason;  // why, when refused
};

// Decides what `message` asks for. `isOpen` tells whether an id names an
// open window. Every value a window would refuse is checked here, so a
// route other than Refuse applies whole. A newWindow and the host's list
// travel alone: an envelope carrying another command beside them is
// refused, not half done. Never throws for a bad envelope.
CommandRoute routeCommand(
    const Envelope& message,
    const std::function<bool(const std::string&)>& isOpen);

// An error about `windowId` (the protocol's "error <reason>").
Envelope errorReply(const std::string& windowId, const std::string& reason);

// The answer to "*" list: the ids in the order given.
Envelope windowListReply(const std::vector<std::string>& ids);

// The answer to "*" scale: how many device pixels a logical pixel is.
Envelope scaleReply(int scale);

// The answer to the newWindow `request`: the new window's id, and the
// request with its text5 holding the id the client sent it under.
Envelope openedReply(const Envelope& request, const std::string& windowId);

}  // namespace windowrules
