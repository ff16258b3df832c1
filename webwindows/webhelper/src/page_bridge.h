// A page's bridge to the product: window.tarvex in trusted pages, the
// messages they post through it and the clients' replies
// (page_bridge.cpp tells how the text travels and what is refused). The
// bridge keeps the page's trusted entries, which its scripts hold and the
// page's navigation rules read.
//
// Threading: the helper's GTK main thread only. Ownership: the WebPage owns
// its PageBridge. Each message waiting for a reply holds a reference to
// WebKit's reply and script context until it is settled, times out, or the
// page goes (rejectAll, which the page calls before it destroys its view).
// The content manager's signal and the time-outs carry this object as their
// data; the page disconnects the signal (disconnect) before it destroys its
// view, and rejectAll removes the time-outs.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "page_reports.h"
#include "windowrules/page_origins.h"

namespace webhelper {

// What a page may send through window.tarvex, well below a frame's 64 MiB:
// a larger message is refused (its promise rejected with the reason).
inline constexpr std::size_t kMaxPageMessageBytes = 1u << 20;
// How fast: a burst of kMessageBurst, then kMessagesPerSecond; and how many
// may wait for an answer at once. Beyond either, messages are refused.
inline constexpr int kMessageBurst = 100;
inline constexpr int kMessagesPerSecond = 50;
inline constexpr std::size_t kMaxWaitingMessages = 256;

// `text` as a JSON string, quotes included.
std::string jsonText(const std::string& text);

class PageBridge {
 public:
  // A bridge for pages at the entries `trust` holds.
  PageBridge(const PageReports& reports, pageorigins::TrustedOrigins trust);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Registers the bridge's handler in `content` (the page's, owned by its
  // view) and writes its scripts there.
  void installIn(WebKitUserContentManager* content);

  // The trusted entries; trust adds the entry `address` gives (or reports
  // an error to the clients), for the documents loaded from then on.
  const pageorigins::TrustedOrigins& trusted() const { return trust_; }
  void trust(const std::string& address);

  // A client's "reply" command: `arguments` is "<id> <text>".
  void answer(const std::string& arguments);

  // Rejects every message still waiting for a reply.
  void rejectAll();
  // The content manager's messages no longer reach the bridge; while the
  // page's view (which owns the content manager) is alive.
  void disconnect();

 private:
  void writeScripts();
  std::optional<std::string> refusalOf(const std::string& address,
                                       const std::string& text);
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* text,
                            WebKitScriptMessageReply* reply, void* self);
  static gboolean onTimeout(void* request);
  void settle(unsigned id, const std::string* answer);

  struct PendingMessage {
    WebKitScriptMessageReply* reply;  // referenced until settled
    JSCContext* context;              // referenced until settled
    unsigned timer;
  };

  const PageReports& reports_;
  pageorigins::TrustedOrigins trust_;
  WebKitUserContentManager* content_ = nullptr;  // owned by the page's view
  unsigned nextMessageId_ = 1;
  double messageBucket_ = kMessageBurst;
  std::chrono::steady_clock::time_point messageBucketTime_ =
      std::chrono::steady_clock::now();
  std::map<unsigned, PendingMessage> pendingMessages_;  // by request id
};

}  // namespace webhelper
