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
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>

#include "host_link.h"
#include "web_page.h"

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
    if (message.has_command() && message.command().command() == "close") {
      pages_.erase(page);
      return;
    }
    page->second->apply(message);
  }

 private:
  webhelper::HostLink& link_;
  std::map<std::string, std::unique_ptr<webhelper::WebPage>> pages_;
};

}  // namespace

int main(int argc, char** argv) {
  // A write to a host that has gone ends the link, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() == 1) return 0;  // the host is already gone

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "tarvex-web-helper: cannot open the display\n");
    return 1;
  }
  std::unique_ptr<PageTable> pages;
  webhelper::HostLink link(
      STDIN_FILENO, STDOUT_FILENO,
      [&pages](Envelope message) { pages->dispatch(message); },
      [] { gtk_main_quit(); });
  pages = std::make_unique<PageTable>(link);
  gtk_main();
  pages.reset();
  return 0;
}
