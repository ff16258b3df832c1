// What a window tells the product's clients without being asked: where it
// is and how large (as getPosition and getOuterPosition, coalesced so that a
// drag is a handful of reports), its state (normal, minimized, maximized,
// fullscreen, shown, hidden) and whether it has the keyboard.
//
// Threading: the GTK main thread only. Ownership: owned by its window; it
// watches the window's GTK widget, which must outlive it, and stops
// watching (signals and timer) when destroyed.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cef/app.h"
#include "cefclient_messages.pb.h"

namespace nativewindow_detail {

class WindowReports {
 public:
  using Envelope = cefclient_messages::windowMessage;
  using Send = std::function<void(const Envelope&)>;
  using Rectangle = std::function<CefRect()>;

  // How long geometry changes gather before one report: a drag of a
  // second gives about four.
  static constexpr unsigned kGeometryIntervalMs = 250;

  // Watches `toplevel`; reports go through `send` for window `windowId`,
  // its rectangles read through `inner` and `outer` when reported.
  WindowReports(std::string windowId, GtkWidget* toplevel, Rectangle inner,
                Rectangle outer, Send send);
  ~WindowReports();
  WindowReports(const WindowReports&) = delete;
  WindowReports& operator=(const WindowReports&) = delete;

 private:
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, void* self);
  static gboolean onStateChanged(GtkWidget*, GdkEventWindowState*, void* self);
  static void onShown(GtkWidget*, void* self);
  static void onHidden(GtkWidget*, void* self);
  static void onActiveChanged(GObject*, GParamSpec*, void* self);
  static gboolean onGeometryTimer(void* self);

  void scheduleGeometry();
  void reportGeometry();
  // Reports `state` unless `last` (the last of its kind reported) is it.
  void reportState(const std::string& state, std::string& last);
  void sendCommand(const std::string& text);

  const std::string windowId_;
  GtkWidget* const toplevel_;
  const Rectangle inner_;
  const Rectangle outer_;
  const Send send_;
  std::vector<gulong> handlers_;
  guint geometryTimer_ = 0;
  std::optional<CefRect> lastInner_;
  std::optional<CefRect> lastOuter_;
  std::string lastState_;       // as the window manager sets it
  std::string lastVisibility_;  // shown or hidden
  std::optional<bool> lastActive_;
};

}  // namespace nativewindow_detail
