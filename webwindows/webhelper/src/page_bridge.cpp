// window.tarvex: the one object through which a page talks to the product.
//
// Only the top frame of a page whose address the window trusts (see
// page_origins.h) holds it. Its postMessage(text) sends the text to the
// host's clients as `setCommand` "message <id> <origin> <text>" and returns
// a promise; the first client answer, `setCommand` "reply <id> <text>" to
// the window, fulfils it with the text (and is acknowledged with
// "replied <id>"). Without an answer within kBridgeTimeoutSeconds it is
// rejected, and so is a message that is too large, one of too many in too
// short a time, or one of too many waiting at once.
//
// How the page's text reaches the helper: the script message handler is
// registered in an isolated script world, kBridgeWorld, where no script of
// the page and nothing in an iframe can reach it. A relay script in that
// world, in the top frame only, and the small window.tarvex script in the
// page's own world, in the top frame only, each check at document start
// (before any script of the page runs) that the document's address is
// trusted, and do nothing otherwise. Between the two worlds the text
// travels as DOM events on the document, which only the top document's own
// scripts (those of the trusted page) can send. The helper checks the
// sender's address once more before anything reaches the clients.
#include "page_bridge.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "callback_guard.h"
#include "windowrules/command_texts.h"

namespace webhelper {
namespace {

constexpr unsigned kBridgeTimeoutSeconds = 30;
constexpr char kHandlerName[] = "tarvex";
constexpr char kBridgeWorld[] = "tarvex-bridge";

// Shared by both scripts: whether the document's address is trusted,
// decided with the builtins as they are at document start.
constexpr char kTrustCheck[] = R"(
  const trusted = (() => {
    if (location.protocol === "file:") {
      let path;
      try { path = decodeURIComponent(location.pathname); } catch (e) {
        return false;
      }
      return @FOLDERS@.some((folder) => path.startsWith(folder));
    }
    return @ORIGINS@.includes(location.protocol + "//" + location.host);
  })();
  if (!trusted) return;
)";

// In the isolated world: passes the page's requests to the handler and its
// answers back.
constexpr char kRelayScript[] = R"(
  const handler = window.webkit.messageHandlers.tarvex;
  const doc = document;
  const answer = (id, ok, value) => doc.dispatchEvent(new CustomEvent(
      "tarvex-bridge-answer",
      { detail: JSON.stringify({ id: id, ok: ok, value: String(value) }) }));
  doc.addEventListener("tarvex-bridge-request", (event) => {
    let request;
    try { request = JSON.parse(String(event.detail)); } catch (e) { return; }
    if (!request || typeof request.id !== "number") return;
    const text = String(request.text);
    if (text.length > @LIMIT@) {
      answer(request.id, false, @TOO_LARGE@);
      return;
    }
    handler.postMessage([location.href, text]).then(
        (value) => answer(request.id, true, value),
        (error) => answer(request.id, false,
                          error && error.message ? error.message : error));
  });
)";

// In the page's world: the frozen window.tarvex.
constexpr char kPageScript[] = R"(
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Event = CustomEvent, Failure = Error, Later = Promise;
  const parse = JSON.parse, stringify = JSON.stringify;
  const waiting = Object.create(null);
  let next = 1;
  doc.addEventListener("tarvex-bridge-answer", (event) => {
    let answer;
    try { answer = parse(String(event.detail)); } catch (e) { return; }
    const settle = answer && waiting[answer.id];
    if (!settle) return;
    delete waiting[answer.id];
    if (answer.ok) settle[0](answer.value);
    else settle[1](new Failure(answer.value));
  });
  const post = (text) => new Later((resolve, reject) => {
    text = String(text);
    if (text.length > @LIMIT@) {
      reject(new Failure(@TOO_LARGE@));
      return;
    }
    const id = next++;
    waiting[id] = [resolve, reject];
    dispatch.call(doc, new Event("tarvex-bridge-request",
                                 { detail: stringify({ id: id, text: text }) }));
  });
  Object.defineProperty(window, "tarvex", {
    value: Object.freeze({ postMessage: post }),
    writable: false, configurable: false, enumerable: false,
  });
)";

}  // namespace

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || c == '<') {  // '<': never a closing tag
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

namespace {

std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    out += (out.size() > 1 ? ", " : "") + jsonText(item);
  }
  return out + "]";
}

std::string tooLargeText() {
  return "message refused: longer than " +
         std::to_string(kMaxPageMessageBytes) + " bytes";
}

// `body` as a script run once at document start, with the trusted entries
// and limits written in place of its @NAME@ marks (in one pass, so that
// nothing written in is read as a mark).
std::string bridgeScript(const char* body,
                         const pageorigins::TrustedOrigins& trust) {
  const std::string source =
      std::string("(() => {\n") + kTrustCheck + body + "})();\n";
  const std::map<std::string, std::string> values{
      {"FOLDERS", jsonList(trust.folders())},
      {"ORIGINS", jsonList(trust.origins())},
      {"LIMIT", std::to_string(kMaxPageMessageBytes)},
      {"TOO_LARGE", jsonText(tooLargeText())},
  };
  std::string script;
  std::size_t at = 0;
  for (auto mark = source.find('@'); mark != std::string::npos;
       mark = source.find('@', at)) {
    const auto end = source.find('@', mark + 1);
    const auto value = values.find(source.substr(mark + 1, end - mark - 1));
    if (end == std::string::npos || value == values.end()) {
      throw std::logic_error("bridge script with an unknown mark");
    }
    script += source.substr(at, mark - at) + value->second;
    at = end + 1;
  }
  return script + source.substr(at);
}

struct TimeoutContext {
  PageBridge* bridge;
  unsigned id;
};

// Element `index` of the array `value` as text, or nothing.
std::optional<std::string> textAt(JSCValue* value, unsigned index) {
  if (!jsc_value_is_array(value)) return std::nullopt;
  JSCValue* element = jsc_value_object_get_property_at_index(value, index);
  std::optional<std::string> text;
  if (jsc_value_is_string(element)) {
    char* chars = jsc_value_to_string(element);
    if (chars) text = chars;
    g_free(chars);
  }
  g_object_unref(element);
  return text;
}

}  // namespace

PageBridge::PageBridge(const PageReports& reports,
                       pageorigins::TrustedOrigins trust)
    : reports_(reports), trust_(std::move(trust)) {}

PageBridge::~PageBridge() { rejectAll(); }

void PageBridge::installIn(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, kHandlerName, kBridgeWorld);
  g_signal_connect(content, "script-message-with-reply-received::tarvex",
                   G_CALLBACK(guarded<&onMessage>), this);
  content_ = content;
  writeScripts();
}

// The scripts hold the trusted entries: written anew when those change,
// for the documents loaded from then on.
void PageBridge::writeScripts() {
  webkit_user_content_manager_remove_all_scripts(content_);
  const std::string relay = bridgeScript(kRelayScript, trust_);
  const std::string page = bridgeScript(kPageScript, trust_);
  WebKitUserScript* scripts[] = {
      webkit_user_script_new_for_world(
          relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr,
          nullptr),
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             nullptr, nullptr),
  };
  for (WebKitUserScript* script : scripts) {
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }
}

void PageBridge::trust(const std::string& address) {
  if (!trust_.add(address)) {
    reports_.error("not an origin to trust: " + address);
    return;
  }
  writeScripts();
}

// Why a message from the page at `address` cannot be taken now, or nothing.
std::optional<std::string> PageBridge::refusalOf(const std::string& address,
                                                 const std::string& text) {
  if (!trust_.contains(address)) {
    return "message refused: the page's origin is not trusted";
  }
  if (text.size() > kMaxPageMessageBytes) return tooLargeText();
  if (pendingMessages_.size() >= kMaxWaitingMessages) {
    return "message refused: " + std::to_string(kMaxWaitingMessages) +
           " messages already wait for an answer";
  }
  // A bucket of kMessageBurst messages, refilled at kMessagesPerSecond.
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::duration<double> passed = now - messageBucketTime_;
  messageBucket_ = std::min<double>(
      kMessageBurst, messageBucket_ + passed.count() * kMessagesPerSecond);
  messageBucketTime_ = now;
  if (messageBucket_ < 1) {
    return "message refused: more than " + std::to_string(kMessagesPerSecond) +
           " messages a second";
  }
  messageBucket_ -= 1;
  return std::nullopt;
}

gboolean PageBridge::onMessage(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, void* self) {
  auto* bridge = static_cast<PageBridge*>(self);
  const auto address = textAt(value, 0);
  const auto text = textAt(value, 1);
  if (!address || !text) {
    webkit_script_message_reply_return_error_message(
        reply, "message refused: not from window.tarvex");
    return TRUE;
  }
  if (const auto refusal = bridge->refusalOf(*address, *text)) {
    webkit_script_message_reply_return_error_message(reply, refusal->c_str());
    return TRUE;
  }
  const unsigned id = bridge->nextMessageId_++;
  auto* context = new TimeoutContext{bridge, id};
  const unsigned timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kBridgeTimeoutSeconds, guarded<&onTimeout>, context,
      [](void* data) { delete static_cast<TimeoutContext*>(data); });
  bridge->pendingMessages_[id] = PendingMessage{
      webkit_script_message_reply_ref(reply),
      JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), timer};

  Envelope event = bridge->reports_.event();
  event.mutable_command()->set_command("message " + std::to_string(id) + " " +
                                       pageorigins::originOf(*address) + " " +
                                       *text);
  bridge->reports_.send(event);
  return TRUE;  // answered later, by a client or the time-out
}

// `arguments` is "<id> <text>" from a client's "reply" command.
void PageBridge::answer(const std::string& arguments) {
  const auto space = arguments.find(' ');
  unsigned id = 0;
  try {
    id = static_cast<unsigned>(std::stoul(arguments.substr(0, space)));
  } catch (const std::exception&) {
    id = 0;
  }
  if (!pendingMessages_.count(id)) {
    reports_.error("no message waits for the reply " +
                   arguments.substr(0, space));
    return;
  }
  const std::string answer =
      space == std::string::npos ? "" : arguments.substr(space + 1);
  settle(id, &answer);
}

gboolean PageBridge::onTimeout(void* data) {
  auto* context = static_cast<TimeoutContext*>(data);
  auto found = context->bridge->pendingMessages_.find(context->id);
  if (found != context->bridge->pendingMessages_.end()) {
    found->second.timer = 0;  // this source ends by returning
    context->bridge->settle(context->id, nullptr);
  }
  return G_SOURCE_REMOVE;
}

void PageBridge::rejectAll() {
  while (!pendingMessages_.empty()) {
    settle(pendingMessages_.begin()->first, nullptr);
  }
}

void PageBridge::disconnect() {
  if (content_) g_signal_handlers_disconnect_by_data(content_, this);
}

// Fulfils request `id` with `answer`, or rejects it when there is none.
void PageBridge::settle(unsigned id, const std::string* answer) {
  auto found = pendingMessages_.find(id);
  if (found == pendingMessages_.end()) return;
  PendingMessage pending = found->second;
  pendingMessages_.erase(found);
  if (pending.timer) g_source_remove(pending.timer);
  if (answer) {
    JSCValue* value = jsc_value_new_string(pending.context, answer->c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
    Envelope replied = reports_.event();
    replied.mutable_command()->set_command(
        windowrules::texts::replied(std::to_string(id)));
    reports_.send(replied);
  } else {
    webkit_script_message_reply_return_error_message(
        pending.reply, "no answer from the product");
  }
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

}  // namespace webhelper
