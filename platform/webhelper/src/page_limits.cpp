// Pages that hang or eat memory. Every page's web process is held to a
// memory limit: past it the engine ends the process, the page reports
// renderProcessExit status 2 and is reloaded as after a crash. A page that
// stops answering (a script in an endless loop) is reported to the clients
// as setCommand "unresponsive", and "responsive" once it answers again;
// setCommand "terminate" ends its web process (renderProcessExit status 3)
// and the page is reloaded in a new one.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "web_page.h"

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

}  // namespace

WebKitWebContext* pageContext() {
  static WebKitWebContext* const context = makePageContext();  // never freed
  return context;
}

void WebPage::onResponsivenessChanged(GObject*, GParamSpec*, void* self) {
  auto* page = static_cast<WebPage*>(self);
  Envelope message = page->event();
  message.mutable_command()->set_command(
      webkit_web_view_get_is_web_process_responsive(page->view_)
          ? "responsive"
          : "unresponsive");
  page->send_(message);
}

void WebPage::terminateWebProcess() {
  webkit_web_view_terminate_web_process(view_);
}

}  // namespace webhelper
