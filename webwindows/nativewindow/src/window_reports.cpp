/*
 * Sends one window's unsolicited reports through send_. Geometry changes start a single timer and
 * are reported once when it fires. State, visibility and focus are each compared with the last
 * value sent and are dropped when unchanged. The constructor connects the signal handlers with
 * this as user data, and the destructor disconnects them and removes a pending timer, so no
 * callback reaches a destroyed object.
 */
#include "window_reports.h"

#include "windowrules/command_texts.h"

namespace nativewindow_detail {
namespace {

// Field is any message with x, y, width and height setters; both position infos share this.
template <class Field>
void fill(Field* out, const CefRect& rect) {
  out->set_x(rect.x);
  out->set_y(rect.y);
  out->set_width(rect.width);
  out->set_height(rect.height);
}

// The state a window manager has put the window in, the strongest first.
std::string stateName(GdkWindowState state) {
  // Checked in this order, so a window both fullscreen and maximized reports "fullscreen".
  if (state & GDK_WINDOW_STATE_FULLSCREEN) return "fullscreen";
  if (state & GDK_WINDOW_STATE_MAXIMIZED) return "maximized";
  if (state & GDK_WINDOW_STATE_ICONIFIED) return "minimized";
  return "normal";
}

}  // namespace

// this is handed to GTK as user data, so the object must not move; copying is deleted for that
// reason.
WindowReports::WindowReports(std::string windowId, GtkWidget* toplevel,
                             Rectangle inner, Rectangle outer, Send send)
    : windowId_(std::move(windowId)),
      toplevel_(toplevel),
      inner_(std::move(inner)),
      outer_(std::move(outer)),
      send_(std::move(send)) {
  // Before GTK's own handlers, which end the emission of these events;
  // the rectangles are read when the report is due, well after.
  handlers_ = {
      g_signal_connect(toplevel_, "configure-event", G_CALLBACK(&onConfigure),
                       this),
      g_signal_connect(toplevel_, "window-state-event",
                       G_CALLBACK(&onStateChanged), this),
      g_signal_connect_after(toplevel_, "show", G_CALLBACK(&onShown), this),
      g_signal_connect_after(toplevel_, "hide", G_CALLBACK(&onHidden), this),
      g_signal_connect(toplevel_, "notify::is-active",
                       G_CALLBACK(&onActiveChanged), this),
  };
}

// Without these removals a later signal or timer would call back into freed memory.
WindowReports::~WindowReports() {
  for (const gulong handler : handlers_) {
    g_signal_handler_disconnect(toplevel_, handler);
  }
  if (geometryTimer_) g_source_remove(geometryTimer_);
}

// Returning FALSE lets the event go on to the other handlers.
gboolean WindowReports::onConfigure(GtkWidget*, GdkEventConfigure*,
                                    void* self) {
  static_cast<WindowReports*>(self)->scheduleGeometry();
  return FALSE;
}

gboolean WindowReports::onStateChanged(GtkWidget*, GdkEventWindowState* event,
                                       void* self) {
  auto* reports = static_cast<WindowReports*>(self);
  // lastState_ starts empty, so the first state event is always reported.
  reports->reportState(stateName(event->new_window_state), reports->lastState_);
  // Maximizing and the like move the frame without always sending the
  // window a configure event of its own.
  reports->scheduleGeometry();
  return FALSE;
}

void WindowReports::onShown(GtkWidget*, void* self) {
  auto* reports = static_cast<WindowReports*>(self);
  // Visibility has its own last value, so "shown" and a manager state such as "normal" never
  // suppress each other.
  reports->reportState("shown", reports->lastVisibility_);
}

void WindowReports::onHidden(GtkWidget*, void* self) {
  auto* reports = static_cast<WindowReports*>(self);
  reports->reportState("hidden", reports->lastVisibility_);
}

void WindowReports::onActiveChanged(GObject*, GParamSpec*, void* self) {
  auto* reports = static_cast<WindowReports*>(self);
  const bool active = gtk_window_is_active(GTK_WINDOW(reports->toplevel_));
  // lastActive_ starts empty, so the first notification always sends a focus command.
  if (reports->lastActive_ == active) return;
  reports->lastActive_ = active;
  reports->sendCommand(std::string(active ? windowrules::texts::kFocusIn
                                          : windowrules::texts::kFocusOut));
}

// Changes gather for one interval from the first; what the window is
// then is reported once.
void WindowReports::scheduleGeometry() {
  // While a timer is pending, further changes add nothing: changes at 0, 100 and 200 ms give one
  // report at 250 ms.
  if (geometryTimer_) return;
  geometryTimer_ = g_timeout_add(kGeometryIntervalMs, &onGeometryTimer, this);
}

gboolean WindowReports::onGeometryTimer(void* self) {
  auto* reports = static_cast<WindowReports*>(self);
  // The id is cleared before reporting, so a later change schedules a fresh timer; G_SOURCE_REMOVE
  // ends this source to match.
  reports->geometryTimer_ = 0;
  reports->reportGeometry();
  return G_SOURCE_REMOVE;
}

void WindowReports::reportGeometry() {
  // Both rectangles are read when the report is due, not taken from events; the optionals start
  // empty, so the first report is always sent, and an unchanged pair later sends nothing.
  const CefRect inner = inner_();
  const CefRect outer = outer_();
  if (lastInner_ == inner && lastOuter_ == outer) return;
  lastInner_ = inner;
  lastOuter_ = outer;
  Envelope report;
  report.set_windowid(windowId_);
  fill(report.mutable_getpositioninfo(), inner);
  fill(report.mutable_getouterpositioninfo(), outer);
  send_(report);
}

// last is the caller's member, updated in place.
void WindowReports::reportState(const std::string& state, std::string& last) {
  if (state == last) return;
  last = state;
  sendCommand(std::string(windowrules::texts::kStatePrefix) + state);
}

void WindowReports::sendCommand(const std::string& text) {
  Envelope report;
  report.set_windowid(windowId_);
  report.mutable_command()->set_command(text);
  send_(report);
}

}  // namespace nativewindow_detail
