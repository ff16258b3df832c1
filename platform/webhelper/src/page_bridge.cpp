// window.tarvex: the one object through which a page talks to the product.
// Its postMessage(text) sends the text to the host's clients as
// `setCommand` "message <id> <text>" and returns a promise; the first client
// answer, `setCommand` "reply <id> <text>" to the window, fulfils it with the
// text (and is acknowledged with "replied <id>"). Without an answer within
// kBridgeTimeoutSeconds it is rejected. The page reaches nothing else of the
// host through it.
#include <memory>

#include "web_page.h"

namespace webhelper {
namespace {

constexpr unsigned kBridgeTimeoutSeconds = 30;
constexpr char kHandlerName[] = "tarvex";

// Wraps the message handler so that the page sees one small, frozen object
// whose promise also ends when nobody answers.
constexpr char kBridgeScript[] = R"(
(() => {
  const handler = window.webkit.messageHandlers.tarvex;
  const post = (text) => handler.postMessage(String(text));
  Object.defineProperty(window, "tarvex", {
    value: Object.freeze({ postMessage: post }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)";

struct TimeoutContext {
  WebPage* page;
  unsigned id;
};

}  // namespace

void WebPage::installBridge(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, kHandlerName, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tarvex",
                   G_CALLBACK(&onBridgeMessage), this);
  WebKitUserScript* script = webkit_user_script_new(
      kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

gboolean WebPage::onBridgeMessage(WebKitUserContentManager*, JSCValue* text,
                                  WebKitScriptMessageReply* reply, void* self) {
  auto* page = static_cast<WebPage*>(self);
  const unsigned id = page->nextMessageId_++;
  char* value = jsc_value_to_string(text);
  const std::string message = value ? value : "";
  g_free(value);

  auto* context = new TimeoutContext{page, id};
  const unsigned timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kBridgeTimeoutSeconds, &onBridgeTimeout, context,
      [](void* data) { delete static_cast<TimeoutContext*>(data); });
  page->pendingMessages_[id] = PendingMessage{
      webkit_script_message_reply_ref(reply),
      JSC_CONTEXT(g_object_ref(jsc_value_get_context(text))), timer};

  Envelope event = page->event();
  event.mutable_command()->set_command("message " + std::to_string(id) + " " +
                                       message);
  page->send_(event);
  return TRUE;  // answered later, by a client or the time-out
}

// `arguments` is "<id> <text>" from a client's "reply" command.
void WebPage::answerBridgeMessage(const std::string& arguments) {
  const auto space = arguments.find(' ');
  unsigned id = 0;
  try {
    id = static_cast<unsigned>(std::stoul(arguments.substr(0, space)));
  } catch (const std::exception&) {
    id = 0;
  }
  if (!pendingMessages_.count(id)) {
    send_(errorEnvelope(windowId_, "no message waits for the reply " +
                                       arguments.substr(0, space)));
    return;
  }
  const std::string answer =
      space == std::string::npos ? "" : arguments.substr(space + 1);
  settle(id, &answer);
}

gboolean WebPage::onBridgeTimeout(void* data) {
  auto* context = static_cast<TimeoutContext*>(data);
  auto found = context->page->pendingMessages_.find(context->id);
  if (found != context->page->pendingMessages_.end()) {
    found->second.timer = 0;  // this source ends by returning
    context->page->settle(context->id, nullptr);
  }
  return G_SOURCE_REMOVE;
}

// Fulfils request `id` with `answer`, or rejects it when there is none.
void WebPage::settle(unsigned id, const std::string* answer) {
  auto found = pendingMessages_.find(id);
  if (found == pendingMessages_.end()) return;
  PendingMessage pending = found->second;
  pendingMessages_.erase(found);
  if (pending.timer) g_source_remove(pending.timer);
  if (answer) {
    JSCValue* value = jsc_value_new_string(pending.context, answer->c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
    Envelope replied = event();
    replied.mutable_command()->set_command("replied " + std::to_string(id));
    send_(replied);
  } else {
    webkit_script_message_reply_return_error_message(
        pending.reply, "no answer from the product");
  }
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

}  // namespace webhelper
