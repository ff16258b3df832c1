#include "web_engine.h"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "diaglog/diaglog.h"
#include "journal/journal.h"
#include "web_sandbox.h"
#include "window_scale.h"
#include "windowrules/command_texts.h"

namespace nativewindow_detail {
namespace {

ostra::log::diagnostic_logger engineChannel("nativewindow::window");
constexpr ostra::log::Severity kInformation = 8;
constexpr ostra::log::Severity kError = 512;

// The pause before a helper that ended is started again.
constexpr unsigned kRestartDelayMs = 200;

constexpr char kHelperStoppedText[] =
    "This page cannot be shown: its web engine stopped too often.";

// Commands kept for a helper that is starting; more are refused, so a
// flood of commands while it starts cannot grow the host without bound.
constexpr std::size_t kMaxWaitingCommands = 4096;

// Bytes that may wait for one helper, sent to a helper that does not read
// (stopped, or busy) or kept for one that is starting; a command that would
// pass it is refused, so what waits cannot grow the host without bound.
// Above the largest frame, so any one command fits.
constexpr std::size_t kMaxWaitingBytes = 128u << 20;

std::string mebibytes(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

std::string helperProgram() {
  if (const char* configured = std::getenv("TARVEX_WEB_HELPER");
      configured && *configured) {
    return configured;
  }
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) return "tarvex-web-helper";
  path.resize(static_cast<std::size_t>(length));
  // The relative path from the executable's install folder to the helper's
  // (by default ../libexec/tarvex), set by the build from its install
  // folders; the build tree mirrors it.
  return path.substr(0, path.rfind('/')) + "/" TARVEX_WEB_HELPER_FROM_BINDIR
                                           "/tarvex-web-helper";
}

bool helperPerWindow() {
  const char* value = std::getenv("TARVEX_WEB_HELPER_PER_WINDOW");
  return value && std::string(value) == "1";
}

std::string statusText(int status) {
  if (WIFSIGNALED(status)) {
    return "signal " + std::to_string(WTERMSIG(status));
  }
  return "exit code " + std::to_string(WEXITSTATUS(status));
}

cefclient_messages::windowMessage closing(const PageSite& site) {
  cefclient_messages::windowMessage message;
  message.set_windowid(site.windowId());
  message.mutable_command()->set_command(
      std::string(windowrules::texts::kClose));
  return message;
}

}  // namespace

PageEngine& webEngine() {
  // Never destroyed: windows may close their pages during exit; stopAll()
  // ends the helpers in order before then.
  static WebEngine* engine = new WebEngine;
  return *engine;
}

void WebEngine::openPage(PageSite& site) {
  Helper& helper = helperFor(&site);
  helper.sites.push_back(&site);
  if (helper.process) {
    sendOpening(helper, &site);
  } else if (!helper.launchSource) {
    // Started from the main loop, once the host has finished configuring
    // it (the inspector port comes after the first window).
    // Default priority, so a busy loop cannot starve it as an idle could.
    helper.launchSource = g_timeout_add(0, &onLaunchDue, &helper);
  }
}

void WebEngine::closePage(PageSite& site) {
  pageless_.erase(&site);
  Helper* helper = servingHelper(&site);
  if (!helper) return;
  std::erase(helper->sites, &site);
  if (helper->sites.empty()) {
    remove(*helper);
  } else if (helper->process) {
    helper->process->send(closing(site));
  }
}

void WebEngine::refuse(PageSite& site, const std::string& reason) {
  cefclient_messages::windowMessage error;
  error.set_windowid(site.windowId());
  error.mutable_command()->set_command(windowrules::texts::error(reason));
  site.onPageEvent(error);
}

void WebEngine::applyToPage(PageSite& site, const Envelope& message) {
  if (const auto pageless = pageless_.find(&site);
      pageless != pageless_.end()) {
    if (!asksForPage(message)) {
      refuse(site, "the page cannot run: " + pageless->second +
                       "; setURL or reload opens it again");
      return;
    }
    reopen(&site);
  }
  Helper* helper = servingHelper(&site);
  if (!helper) return;
  const std::size_t size = message.ByteSizeLong();
  const std::size_t waiting =
      helper->process ? helper->process->queuedBytes() : helper->waitingBytes;
  if (waiting + size > kMaxWaitingBytes) {
    refuse(site, "the page's web engine is not taking commands: " +
                     mebibytes(waiting) + " already wait for it (at most " +
                     mebibytes(kMaxWaitingBytes) + ")");
  } else if (helper->process) {
    helper->process->send(message);
  } else if (helper->waiting.size() >= kMaxWaitingCommands) {
    refuse(site, "the page's web engine is starting and " +
                     std::to_string(kMaxWaitingCommands) +
                     " commands already wait for it");
  } else {
    // Starting or restarting: the command follows the page's reopening.
    helper->waiting.push_back(message);
    helper->waitingBytes += size;
  }
}

bool WebEngine::asksForPage(const cefclient_messages::windowMessage& message) {
  return message.has_url() ||
         (message.has_command() && message.command().command() == "reload");
}

// A window that showed the error text gets its page back: a fresh socket,
// and the page opened at its address (a setURL that asked for it follows).
void WebEngine::reopen(PageSite* site) {
  pageless_.erase(site);
  engineChannel.write(kInformation, site->windowId(),
                      " page asked for again; reopening it");
  site->restorePage();
  openPage(*site);
}

void WebEngine::stopAll() {
  while (!helpers_.empty()) remove(*helpers_.back());
}

WebEngine::Helper& WebEngine::helperFor(PageSite*) {
  if (helpers_.empty() || helperPerWindow()) {
    helpers_.push_back(std::make_unique<Helper>());
    helpers_.back()->engine = this;
    return *helpers_.back();
  }
  return *helpers_.front();
}

WebEngine::Helper* WebEngine::servingHelper(PageSite* site) {
  for (auto& helper : helpers_) {
    if (std::ranges::find(helper->sites, site) != helper->sites.end()) {
      return helper.get();
    }
  }
  return nullptr;
}

void WebEngine::start(Helper& helper) {
  // Never an unsandboxed page where the sandbox was asked for.
  if (const auto problem = pageOptions_.sandbox ? sandboxProblem() : "";
      !problem.empty()) {
    fail(helper, "the web sandbox cannot start: " + problem, kNoSandboxText);
    return;
  }
  std::vector<std::string> environment =
      helperEnvironment(pageOptions_, debuggingPort_);
  // The pages render at the windows' scale, however the host found it.
  environment.push_back("GDK_SCALE=" + std::to_string(windowScale()));
  try {
    helper.process = std::make_unique<WebHelperProcess>(
        helperProgram(), environment,
        [this, &helper](const cefclient_messages::windowMessage& message) {
          onMessage(helper, message);
        },
        [this, &helper](int status) { onExit(helper, status); });
  } catch (const std::exception& error) {
    fail(helper, error.what());
    return;
  }
  engineChannel.write(kInformation, "web helper started, process ",
                      helper.process->pid());
}

void WebEngine::sendOpening(Helper& helper, PageSite* site) {
  helper.process->send(site->pageOpening());
}

void WebEngine::onMessage(Helper& helper,
                          const cefclient_messages::windowMessage& message) {
  for (PageSite* site : helper.sites) {
    if (site->windowId() == message.windowid()) {
      site->onPageEvent(message);
      return;
    }
  }
}

void WebEngine::onExit(Helper& helper, int status) {
  engineChannel.write(kError, "web helper ended, ", statusText(status));
  // Whatever it had not answered yet never will be: say so to the clients
  // waiting for it.
  for (PageSite* site : helper.sites) {
    refuse(*site,
           "the page's web engine ended; commands in progress are not "
           "answered, and the page is reopened");
  }
  // Called from the process object's own callback: free it once that
  // callback has returned.
  g_idle_add(
      [](void* ended) {
        delete static_cast<WebHelperProcess*>(ended);
        return G_SOURCE_REMOVE;
      },
      helper.process.release());
  auto now = std::chrono::steady_clock::now();
  while (!helper.restarts.empty() &&
         now - helper.restarts.front() > std::chrono::minutes(1)) {
    helper.restarts.pop_front();
  }
  if (static_cast<int>(helper.restarts.size()) >= kMaxRestartsPerMinute) {
    fail(helper, "web helper ended too often; not restarted");
    return;
  }
  helper.restarts.push_back(now);
  helper.restarting = true;
  helper.launchSource = g_timeout_add(kRestartDelayMs, &onLaunchDue, &helper);
}

int WebEngine::onLaunchDue(void* data) {
  auto* helper = static_cast<Helper*>(data);
  helper->launchSource = 0;
  helper->engine->launch(*helper);
  return G_SOURCE_REMOVE;
}

void WebEngine::launch(Helper& helper) {
  start(helper);
  if (!helper.process) return;
  if (helper.restarting) {
    engineChannel.write(kInformation, "web helper restarted, pages reloaded: ",
                        helper.sites.size());
  }
  helper.restarting = false;
  for (PageSite* site : helper.sites) sendOpening(helper, site);
  sendWaiting(helper);
}

void WebEngine::sendWaiting(Helper& helper) {
  std::vector<cefclient_messages::windowMessage> waiting;
  waiting.swap(helper.waiting);
  helper.waitingBytes = 0;
  for (const auto& message : waiting) {
    // Only for windows still open (the page of one closed meanwhile was
    // never reopened).
    const bool open = std::ranges::any_of(helper.sites, [&](auto* site) {
      return site->windowId() == message.windowid();
    });
    if (open) helper.process->send(message);
  }
}

void WebEngine::fail(Helper& helper, const std::string& reason,
                     const char* shown) {
  engineChannel.write(kError, standin::journal::escapeForLog(reason));
  std::vector<cefclient_messages::windowMessage> waiting;
  waiting.swap(helper.waiting);
  helper.waitingBytes = 0;
  // The windows leave the helper: a later one, started for a new window,
  // must not open their pages where no one sees them (their sockets are
  // gone with the text shown).
  std::vector<PageSite*> sites;
  sites.swap(helper.sites);
  for (PageSite* site : sites) {
    pageless_[site] = shown ? reason : "its web engine stopped too often";
    site->showError(shown ? shown : kHelperStoppedText);
    const auto commands = std::ranges::count_if(waiting, [&](const auto& m) {
      return m.windowid() == site->windowId();
    });
    if (commands > 0) {
      refuse(*site, "the page cannot run: " + reason + "; " +
                        std::to_string(commands) +
                        " waiting commands not carried out");
    }
  }
}

void WebEngine::remove(Helper& helper) {
  if (helper.launchSource) g_source_remove(helper.launchSource);
  const auto found = std::ranges::find_if(
      helpers_, [&](const auto& entry) { return entry.get() == &helper; });
  // Erasing destroys the process object: input closed, exit awaited.
  if (found != helpers_.end()) helpers_.erase(found);
}

}  // namespace nativewindow_detail
