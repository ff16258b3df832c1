/*
 * Ties each window's permission requests to their answers and keeps the remembered answers for the
 * whole process. noteRequest stores a request's kind and origin under its number, or forgets one
 * the page reports timed out; noteAnswer finds that number, records the answer under origin and
 * kind when asked to remember, then forgets the request; all() lists what is recorded.
 */
#include "remembered_permissions.h"

#include "windowrules/command_texts.h"

namespace nativewindow_detail {
namespace {

// By origin and kind: the last answer remembered.
std::map<std::pair<std::string, std::string>, bool>& remembered() {
  static std::map<std::pair<std::string, std::string>, bool> answers;
  return answers;
}

}  // namespace

void RememberedPermissions::noteRequest(const std::string& text) {
  // A request refused for want of an answer is over: a late answer to it
  // decides nothing.
  static const std::string timedOut =
      windowrules::texts::error("no answer to request ");
  if (text.rfind(timedOut, 0) == 0) {
    // The number ends at the next space, or at the text's end when none follows.
    const auto number =
        windowrules::texts::requestNumber(std::string_view(text).substr(
            timedOut.size(),
            text.find(' ', timedOut.size()) - timedOut.size()));
    if (number) asked_.erase(*number);
    return;
  }
  const auto request = windowrules::texts::permissionRequestOf(text);
  if (!request) return;
  asked_[request->id] = {request->kind, request->origin};
  // Keyed by number, so this drops the lowest-numbered request.
  if (asked_.size() > kRequestsKept) asked_.erase(asked_.begin());
}

void RememberedPermissions::noteAnswer(const std::string& text) {
  const auto answer = windowrules::texts::permissionAnswer(text);
  if (!answer) return;
  const auto asked = asked_.find(answer->id);
  if (asked == asked_.end()) return;
  if (answer->remember) {
    // Stored as (kind, origin); the key swaps them, and a later answer overwrites.
    remembered()[{asked->second.second, asked->second.first}] = answer->allow;
  }
  asked_.erase(asked);
}

std::string RememberedPermissions::all() {
  std::string lines;
  for (const auto& [key, allow] : remembered()) {
    lines += windowrules::texts::rememberedAnswer(allow, key.second, key.first);
    lines += '\n';
  }
  return lines;
}

}  // namespace nativewindow_detail
