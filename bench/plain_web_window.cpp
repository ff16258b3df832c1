// A plain WebKitGTK window, the yardstick for pages in TARVEXWindow: one
// GTK 3 window holding one web view, nothing between them. It opens
// ADDRESS at the rectangle given and, once the page's title starts with
// "result ", prints the rest of it and ends (exit 1 after two minutes).
//   plain_web_window ADDRESS X,Y,WIDTH,HEIGHT
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

int status = 1;

void onTitle(WebKitWebView* view, GParamSpec*, void*) {
  const char* title = webkit_web_view_get_title(view);
  constexpr char kResult[] = "result ";
  if (!title || std::strncmp(title, kResult, sizeof kResult - 1) != 0) return;
  std::printf("%s\n", title + sizeof kResult - 1);
  status = 0;
  gtk_main_quit();
}

gboolean giveUp(void*) {
  std::fprintf(stderr, "plain_web_window: no result within two minutes\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");  // as the pages of TARVEXWindow
  int x = 0, y = 0, width = 0, height = 0;
  if (argc != 3 ||
      std::sscanf(argv[2], "%d,%d,%d,%d", &x, &y, &width, &height) != 4) {
    std::fprintf(stderr, "usage: plain_web_window ADDRESS X,Y,WIDTH,HEIGHT\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "plain_web_window: cannot open the display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_move(GTK_WINDOW(window), x, y);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "notify::title", G_CALLBACK(&onTitle), nullptr);
  g_timeout_add_seconds(120, &giveUp, nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return status;
}
