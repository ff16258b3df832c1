// Pages that hang or eat memory. Every page's web process is held to a
// memory limit: past it the engine ends the process, the page reports
// renderProcessExit status 2 and is reloaded as after a crash. A page that
// stops answering (a script in an endless loop) for 5 s is reported to the
// clients as setCommand "unresponsive", and "responsive" once it answers
// again; setCommand "terminate" ends its web process (renderProcessExit
// status 3) and the page is reloaded in a new one.
#include "page_limits.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "callback_guard.h"

namespace webhelper {
namespace {

// A web process may use this much before it is ended, unless
// TARVEX_WEB_MEMORY_LIMIT_MB says otherwise (0: no limit).
constexpr unsigned kDefaultMemoryLimitMiB = 2048;
constexpr unsigned kMinMemoryLimitMiB = 64;
constexpr unsigned kMaxMemoryLimitMiB = 1024 * 1024;
// The process is ended once it uses the whole limit.
constexpr double kKillFractionOfLimit = 1.0;
// How often a web process measures itself; the engine's default (30 s)
// would let a fast-growing page take gigabytes more before it is ended.
constexpr double kMemoryPollSeconds = 2.0;

// A page is asked a trivial question this long after its last answer, and
// reported as not answering when it leaves one unanswered this long.
constexpr auto kPingEvery = std::chrono::seconds(2);
constexpr auto kUnansweredFor = std::chrono::seconds(5);
constexpr char kWatchWorld[] = "tarvex-watch";

// The limit in MiB from TARVEX_WEB_MEMORY_LIMIT_MB; 0 for none. A value
// that is not a whole number in range is reported and the default holds.
unsigned configuredMemoryLimitMiB() {
  const char* text = std::getenv("TARVEX_WEB_MEMORY_LIMIT_MB");
  if (!text || !*text) return kDefaultMemoryLimitMiB;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  const bool digitsOnly = *end == '\0' && text[0] >= '0' && text[0] <= '9';
  if (digitsOnly && (value == 0 || (value >= kMinMemoryLimitMiB &&
                                    value <= kMaxMemoryLimitMiB))) {
    return static_cast<unsigned>(value);
  }
  std::fprintf(stderr,
               "tarvex-web-helper: TARVEX_WEB_MEMORY_LIMIT_MB \"%s\" is not 0 "
               "or a whole number of MiB from %u to %u; using %u\n",
               text, kMinMemoryLimitMiB, kMaxMemoryLimitMiB,
               kDefaultMemoryLimitMiB);
  return kDefaultMemoryLimitMiB;
}

WebKitWebContext* makePageContext() {
  const unsigned limit = configuredMemoryLimitMiB();
  if (limit == 0) return webkit_web_context_new();
  WebKitMemoryPressureSettings* settings =
      webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit);
  webkit_memory_pressure_settings_set_kill_threshold(settings,
                                                     kKillFractionOfLimit);
  webkit_memory_pressure_settings_set_poll_interval(settings,
                                                    kMemoryPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(
      WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
  webkit_memory_pressure_settings_free(settings);
  return context;
}

// The watched pages, by view.
std::map<WebKitWebView*, PageWatch*>& watchedViews() {
  static std::map<WebKitWebView*, PageWatch*> views;
  return views;
}

}  // namespace

WebKitWebContext* pageContext() {
  static WebKitWebContext* const context = makePageContext();  // never freed
  return context;
}

PageWatch::PageWatch(const PageReports& reports) : reports_(reports) {}

PageWatch::~PageWatch() { stop(); }

void PageWatch::watch(WebKitWebView* view) {
  view_ = view;
  watchedViews()[view] = this;
  g_signal_connect(view, "notify::is-web-process-responsive",
                   G_CALLBACK(guarded<&onResponsivenessChanged>), this);
}

void PageWatch::tellResponsiveness(bool unresponsive) {
  if (unresponsive == unresponsive_) return;
  unresponsive_ = unresponsive;
  Envelope message = reports_.event();
  message.mutable_command()->set_command(unresponsive ? "unresponsive"
                                                      : "responsive");
  reports_.send(message);
}

// The engine's own view: it notices a page that leaves input unanswered.
void PageWatch::onResponsivenessChanged(GObject*, GParamSpec*, void* self) {
  auto* page = static_cast<PageWatch*>(self);
  const bool answers =
      webkit_web_view_get_is_web_process_responsive(page->view_);
  // Answering again counts once the page's own question is answered too.
  if (!answers || !page->ping_) page->tellResponsiveness(!answers);
}

void PageWatch::start() {
  lastAnswer_ = std::chrono::steady_clock::now();
  timer_ = g_timeout_add_seconds(1, guarded<&onTick>, this);
}

void PageWatch::stop() {
  std::erase_if(watchedViews(),
                [this](const auto& entry) { return entry.second == this; });
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  if (ping_) {
    // Its answer, still to come, sees the cancellation and leaves the page
    // alone: the page may be gone by then.
    g_cancellable_cancel(ping_);
    g_object_unref(ping_);
    ping_ = nullptr;
  }
}

// Every second: a page with no question in flight is asked one when the
// last was answered a while ago; one that leaves it unanswered too long is
// reported.
gboolean PageWatch::onTick(void* self) {
  auto* page = static_cast<PageWatch*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (page->ping_) {
    if (now - page->pingSent_ > kUnansweredFor) page->tellResponsiveness(true);
    return G_SOURCE_CONTINUE;
  }
  if (now - page->lastAnswer_ < kPingEvery) return G_SOURCE_CONTINUE;
  // In a world of its own, so the page's scripts never see it.
  page->ping_ = g_cancellable_new();
  page->pingSent_ = now;
  webkit_web_view_evaluate_javascript(
      page->view_, "0", -1, kWatchWorld, nullptr, page->ping_,
      guarded<&onPingAnswered>, g_object_ref(page->ping_));
  return G_SOURCE_CONTINUE;
}

// `ping` is the question's cancellable, referenced for this answer.
void PageWatch::onPingAnswered(GObject* view, GAsyncResult* result,
                               void* ping) {
  auto* cancellable = static_cast<GCancellable*>(ping);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(
      WEBKIT_WEB_VIEW(view), result, &error);
  const bool answered = value != nullptr;
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  // Cancelled: its page stopped watching and may be gone.
  const auto found = watchedViews().find(WEBKIT_WEB_VIEW(view));
  if (!g_cancellable_is_cancelled(cancellable) &&
      found != watchedViews().end() && found->second->ping_ == cancellable) {
    PageWatch* page = found->second;
    g_object_unref(page->ping_);
    page->ping_ = nullptr;
    // Not answered: the process ended with the question in flight; the
    // next question goes to its successor.
    if (answered) {
      page->lastAnswer_ = std::chrono::steady_clock::now();
      page->tellResponsiveness(false);
    }
  }
  g_object_unref(cancellable);
}

}  // namespace webhelper
