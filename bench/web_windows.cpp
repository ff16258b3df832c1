// Cost of web windows: time from opening a window to its first rendered
// page, and the memory (PSS) of this process, the web helpers and WebKit's
// processes after each window. Run once per process model:
//   web_windows_bench                                 one helper per host
//   TARVEX_WEB_HELPER_PER_WINDOW=1 web_windows_bench  one helper per window
// Needs a display (scripts/bench.sh starts Xvfb) and TARVEX_WEB_HELPER.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nativewindow/native_window.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWindows = 3;
constexpr unsigned kPageColour = 0x1f6feb;

std::string writePage() {
  const std::string path =
      std::filesystem::temp_directory_path() / "tarvex-bench-page.html";
  std::ofstream(path) << "<html><head><title>bench</title><style>html,body{"
                         "margin:0;height:100%;background:#1f6feb}</style>"
                         "</head><body></body></html>\n";
  return "file://" + path;
}

unsigned screenColour(int x, int y) {
  GdkPixbuf* pixel = gdk_pixbuf_get_from_drawable(
      nullptr, gdk_get_default_root_window(), nullptr, x, y, 0, 0, 1, 1);
  if (!pixel) return 0;
  const guchar* p = gdk_pixbuf_get_pixels(pixel);
  const unsigned colour = (p[0] << 16) | (p[1] << 8) | p[2];
  g_object_unref(pixel);
  return colour;
}

// This process and every process below it.
std::set<pid_t> processTree() {
  std::set<pid_t> tree{::getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        continue;
      char state;
      int parent;
      if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %d", &state,
                      &parent) == 2 &&
          tree.count(parent) && tree.insert(std::stoi(line)).second) {
        grew = true;
      }
    }
  }
  return tree;
}

long pssKiB(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return 0;
}

long treePssKiB() {
  long total = 0;
  for (const pid_t pid : processTree()) total += pssKiB(pid);
  return total;
}

void pumpFor(std::chrono::milliseconds time) {
  const auto end = Clock::now() + time;
  while (Clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "web_windows_bench: no display\n");
    return 1;
  }
  const char* perWindow = std::getenv("TARVEX_WEB_HELPER_PER_WINDOW");
  std::printf("process model: one helper per %s\n",
              perWindow && std::string(perWindow) == "1" ? "window" : "host");
  std::printf("%-8s %16s %16s %14s\n", "window", "first paint ms",
              "PSS total MiB", "added MiB");
  const std::string url = writePage();
  std::vector<scoped_refptr<NativeWindow>> windows;
  long before = treePssKiB();
  for (int i = 0; i < kWindows; ++i) {
    const int x = 10 + 60 * i, y = 10 + 60 * i;
    auto window = NativeWindow::makeNativeWindow("bench-" + std::to_string(i),
                                                 false, false, nullptr, "", "");
    const auto start = Clock::now();
    window->newWindow(url, CefRect(x, y, 300, 200), true, "Standard", "",
                      false);
    // Looks at the screen every 5 ms: reading it is a round trip that the
    // X server serves instead of the page's paint.
    auto nextLook = start;
    for (;;) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (Clock::now() >= nextLook) {
        if (screenColour(x + 150, y + 100) == kPageColour) break;
        nextLook = Clock::now() + std::chrono::milliseconds(5);
      }
      if (Clock::now() - start > std::chrono::seconds(60)) {
        std::fprintf(stderr, "web_windows_bench: no page after 60 s\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double paintMs =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    pumpFor(std::chrono::milliseconds(1500));  // let the processes settle
    const long now = treePssKiB();
    std::printf("%-8d %16.0f %16.1f %14.1f\n", i + 1, paintMs, now / 1024.0,
                (now - before) / 1024.0);
    before = now;
    windows.push_back(window);
  }
  for (auto& window : windows) window->close();
  return 0;
}
