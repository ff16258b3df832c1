// How tarvexctl prints the host's replies and events: one line each, as
// text for people or as JSON for scripts.
#pragma once

#include <string>

#include "cefclient_messages.pb.h"

namespace tarvexctl {

// "<window id> <kind> <values...>", control characters escaped.
std::string eventLine(const cefclient_messages::windowMessage& event);

// {"windowId": "...", "<kind>": {<fields>}, ...} on one line.
std::string eventJson(const cefclient_messages::windowMessage& event);

// `text` as a JSON string literal, quotes included.
std::string jsonString(const std::string& text);

}  // namespace tarvexctl
