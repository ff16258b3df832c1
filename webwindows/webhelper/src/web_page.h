// One host window's page inside the helper: a WebKit web view in a GtkPlug
// embedded (XEmbed) into the host window's socket. It carries out the
// content commands the host forwards and reports what happens to the page.
//
// Threading: the GTK main thread only. Ownership: the helper's page table
// owns each WebPage; the page owns its plug and view and destroys them with
// itself. Answers to asynchronous commands (scripts, snapshots, printing)
// hold only the window id and the sender, so they stay safe after the page
// is gone.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "cefclient_messages.pb.h"
#include "windowrules/page_origins.h"

namespace webhelper {

using Envelope = cefclient_messages::windowMessage;
using SendToHost = std::function<void(const Envelope&)>;

// What a page may send through window.tarvex, well below a frame's 64 MiB:
// a larger message is refused (its promise rejected with the reason).
inline constexpr std::size_t kMaxPageMessageBytes = 1u << 20;
// How fast: a burst of kMessageBurst, then kMessagesPerSecond; and how many
// may wait for an answer at once. Beyond either, messages are refused.
inline constexpr int kMessageBurst = 100;
inline constexpr int kMessagesPerSecond = 50;
inline constexpr std::size_t kMaxWaitingMessages = 256;
// The largest script result sent back (as JSON text); a larger one is
// answered as a failed script.
inline constexpr std::size_t kMaxScriptResultBytes = 8u << 20;

// An envelope for `windowId` carrying an error text for the host.
Envelope errorEnvelope(const std::string& windowId, const std::string& text);

class WebPage;
class PageDialogs;

// The pages whose views are alive, by view (main thread only).
std::map<WebKitWebView*, WebPage*>& livePages();

// The web context every page runs in (page_limits.cpp), made on first use
// (main thread only): its web processes are held to the memory limit
// TARVEX_WEB_MEMORY_LIMIT_MB gives, so a page that eats memory has its
// process ended (renderProcessExit status 2) rather than the machine's
// memory. Anything configured for the pages (proxy, schemes) goes here.
WebKitWebContext* pageContext();

class WebPage {
 public:
  // Opens the page described by `info` (see docs/window-protocol.md) in the
  // host socket it names.
  WebPage(std::string windowId,
          const cefclient_messages::windowMessage_newWindow& info,
          SendToHost send);
  ~WebPage();
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  // Carries out every content command present in `message`.
  void apply(const Envelope& message);

  // Whether the host's socket has gone (the plug was destroyed with it).
  bool isGone() const { return plug_ == nullptr; }

 private:
  void navigate(const std::string& url);
  void executeScript(const std::string& script);
  void takeScreenshot(const cefclient_messages::windowMessage_ScreenShot& shot);
  void printToPdf(const std::string& text);  // ["replace "] path
  void runCommand(const std::string& command);
  void setZoomPercent(int percent);
  Envelope event() const;

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, void* self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri,
                               GError* error, void* self);
  static void onTitleChanged(GObject*, GParamSpec*, void* self);
  static void onWebProcessTerminated(WebKitWebView*,
                                     WebKitWebProcessTerminationReason,
                                     void* self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*,
                             void* self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*,
                                 WebKitPolicyDecisionType, void* self);
  // Navigations the product decides (page_navigation.cpp).
  bool noteNavigation(WebKitNavigationAction* action);
  bool refusesResponse(WebKitResponsePolicyDecision* decision);
  void noteMainLoad(WebKitLoadEvent event);
  static void onPlugDestroyed(GtkWidget*, void* self);

  // A page that stops answering (page_limits.cpp): the clients hear when
  // it does and when it answers again, and may end its web process. The
  // engine notices only when input goes unanswered, so the page is also
  // asked a trivial question now and then.
  static void onResponsivenessChanged(GObject*, GParamSpec*, void* self);
  void terminateWebProcess();
  void startWatch();
  void stopWatch();
  static gboolean onWatchTick(void* self);
  static void onPingAnswered(GObject* view, GAsyncResult* result, void* ping);
  void tellResponsiveness(bool unresponsive);

  // Downloads (page_downloads.cpp): where this page's go, if anywhere.
  void setDownloadFolder(const std::string& folder);
  static void watchDownloads(WebKitWebContext* context);
  static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download,
                                void*);
  static gboolean onDecideDestination(WebKitDownload* download,
                                      const char* suggestedName, void*);
  static void onDownloadFinished(WebKitDownload* download, void*);
  static void onDownloadFailed(WebKitDownload* download, GError* error, void*);
  static WebPage* pageOf(WebKitDownload* download);

  // Decisions the product's clients make for the page (page_decisions.cpp):
  // a certificate the engine does not trust, and a proxy's login.
  static gboolean onTlsErrors(WebKitWebView*, const char* uri,
                              GTlsCertificate* certificate,
                              GTlsCertificateFlags errors, void* self);
  static gboolean onAuthenticate(WebKitWebView*,
                                 WebKitAuthenticationRequest* request,
                                 void* self);
  void decideCertificate(const std::string& answer);
  void decideProxyLogin(const std::string& first, const std::string& password);
  static gboolean onDecisionTimeout(void* request);
  void endDecision(unsigned id);

  struct PendingCertificate {
    std::string uri;
    std::string host;
    GTlsCertificate* certificate;  // referenced until decided
  };
  struct PendingDecision {
    unsigned timer = 0;
    std::optional<PendingCertificate> certificate;
    WebKitAuthenticationRequest* login = nullptr;  // referenced until decided
  };

  // The page's bridge to the product (window.tarvex, see page_bridge.cpp).
  void installBridge(WebKitUserContentManager* content);
  void writeBridgeScripts();
  void trust(const std::string& address);
  std::optional<std::string> refusalOf(const std::string& address,
                                       const std::string& text);
  static gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* text,
                                  WebKitScriptMessageReply* reply, void* self);
  void answerBridgeMessage(const std::string& arguments);
  static gboolean onBridgeTimeout(void* request);
  void settle(unsigned id, const std::string* answer);

  struct PendingMessage {
    WebKitScriptMessageReply* reply;  // referenced until settled
    JSCContext* context;              // referenced until settled
    unsigned timer;
  };

  std::string windowId_;
  SendToHost send_;
  GtkWidget* plug_ = nullptr;                    // null once destroyed
  WebKitWebView* view_ = nullptr;                // owned by plug_
  WebKitUserContentManager* content_ = nullptr;  // owned by view_
  pageorigins::TrustedOrigins trust_;
  bool allowNavigation_ = true;
  // The host asked for a load whose navigation has not started yet; the
  // addresses of the host's loads (and their redirects) whose response is
  // still to come, which go through whatever they are; the top frame's last
  // load was refused here (so its end is no failure to report).
  bool hostLoadPending_ = false;
  std::set<std::string> hostAddresses_;
  bool lastNavigationByHost_ = false;  // the latest that was no redirect
  bool refusedMainLoad_ = false;
  // Whether a user's gesture caused the latest navigation to each address
  // (bounded; read when its response is decided).
  std::map<std::string, bool> navigationGestures_;
  std::deque<std::chrono::steady_clock::time_point> reloadsAfterCrash_;
  std::string downloadFolder_;  // empty: downloads are refused
  unsigned nextDecisionId_ = 1;
  std::map<unsigned, PendingDecision> pendingDecisions_;  // by request id
  unsigned nextMessageId_ = 1;
  double messageBucket_ = kMessageBurst;
  std::chrono::steady_clock::time_point messageBucketTime_ =
      std::chrono::steady_clock::now();
  std::map<unsigned, PendingMessage> pendingMessages_;  // by request id
  unsigned watchTimer_ = 0;
  GCancellable* ping_ = nullptr;  // the question in flight, if any
  std::chrono::steady_clock::time_point pingSent_;
  std::chrono::steady_clock::time_point lastAnswer_;
  bool unresponsive_ = false;  // as last told to the clients
  // Its file chooser and print() (page_dialogs.h); gone with the plug.
  std::unique_ptr<PageDialogs> dialogs_;
};

}  // namespace webhelper
