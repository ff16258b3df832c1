// tarvex-web-helper: renders the pages of one window host's windows.
//
// The host starts it with pipes on its standard input and output and sends
// framed window messages (docs/window-protocol.md): a newWindow opens a page
// in the host window's XEmbed socket, later envelopes with that window id
// command it, and a setCommand "close" ends it. The helper answers and
// reports on its standard output. It exits when its input closes, so it
// never outlives its host, even one killed with SIGKILL.
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "host_link.h"
#include "web_context.h"
#include "web_page.h"
#include "windowrules/command_texts.h"
#include "x_errors.h"

namespace {

using webhelper::Envelope;

class PageTable {
 public:
  explicit PageTable(webhelper::HostLink& link) : link_(link) {}

  void dispatch(const Envelope& message) {
    const std::string& id = message.windowid();
    if (message.has_newwindowinfo()) {
      pages_[id] = std::make_unique<webhelper::WebPage>(
          id, message.newwindowinfo(),
          [this](const Envelope& event) { link_.send(event); });
    }
    const auto page = pages_.find(id);
    if (page == pages_.end()) {
      link_.send(webhelper::errorEnvelope(id, "no such window"));
      return;
    }
    if (message.has_command() &&
        message.command().command() == windowrules::texts::kClose) {
      pages_.erase(page);
      return;
    }
    page->second->apply(message);
  }

 private:
  webhelper::HostLink& link_;
  std::map<std::string, std::unique_ptr<webhelper::WebPage>> pages_;
};

// The processes WebKit started for this helper (network, web processes).
std::vector<pid_t> ownChildren() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold spaces, so count from ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
        parent == self) {
      children.push_back(std::stoi(line));
    }
  }
  return children;
}

// WebKit's processes end by themselves some seconds after their parent;
// end them now so that none outlives the host's shutdown.
void endWebKitProcesses() {
  const std::vector<pid_t> children = ownChildren();
  for (const pid_t child : children) ::kill(child, SIGTERM);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (const pid_t child : children) {
    while (::waitpid(child, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// TARVEX_WEB_PROXY (an http, https or socks address, such as
// http://proxy.example:3128) sends every page's requests through that proxy;
// without it the system's proxy settings hold. A proxy's login is asked of
// the product's clients (proxyAuth), never taken from the address.
void useConfiguredProxy() {
  const char* address = std::getenv("TARVEX_WEB_PROXY");
  if (!address || !*address) return;
  GUri* parsed = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr);
  const bool usable = parsed && g_uri_get_host(parsed) &&
                      *g_uri_get_host(parsed) && !g_uri_get_userinfo(parsed);
  if (parsed) g_uri_unref(parsed);
  if (!usable) {
    std::fprintf(stderr,
                 "tarvex-web-helper: TARVEX_WEB_PROXY is not a proxy address "
                 "without a login; the system's proxy settings hold\n");
    return;
  }
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(address, nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(webhelper::pageContext()),
      WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a host that has gone ends the link, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Before GTK and WebKit start anything that inherits the environment.
  const webhelper::HelperOptions options =
      webhelper::takeOptionsFromEnvironment();
  // Pages are plugged into the host's X windows, and plugs exist only on
  // X11: on a Wayland desktop GTK would take Wayland, where the host (on
  // XWayland) and its pages could not meet.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "tarvex-web-helper: cannot open the display\n");
    return 1;
  }
  webhelper::ignoreXErrors();
  useConfiguredProxy();
  webhelper::setUpWebContext(options);
  std::unique_ptr<PageTable> pages;
  webhelper::HostLink link(
      STDIN_FILENO, STDOUT_FILENO,
      [&pages](Envelope message) { pages->dispatch(message); },
      [] { gtk_main_quit(); });
  pages = std::make_unique<PageTable>(link);
  gtk_main();
  pages.reset();
  endWebKitProcesses();
  return 0;
}
