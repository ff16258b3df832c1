/*
 * Carries out one envelope from a client and answers through send_, which the endpoint broadcasts
 * to every client. A newwindowinfo opens a window whatever id it carries; the host id only takes
 * "list"; any other id must name an open window, which applies the envelope and, when asked,
 * reports its rectangles. Every std::exception thrown on the way becomes an "error <text>"
 * envelope addressed to the id the message carried.
 */
#include "window_commands.h"

#include <stdexcept>

#include "browserclient/tarvex_handler.h"
#include "browsercommon/browsercommon.h"
#include "nativewindow/native_window.h"

namespace browserclient_detail {
namespace {

// Copies a CefRect into any message type with set_x, set_y, set_width and set_height.
template <class Rectangle>
void fill(Rectangle* out, const CefRect& rect) {
  out->set_x(rect.x);
  out->set_y(rect.y);
  out->set_width(rect.width);
  out->set_height(rect.height);
}

}  // namespace

void WindowCommands::handle(const Envelope& message) {
  const std::string& id = message.windowid();
  try {
    // Tested before the id, so a request under any id opens a window.
    if (message.has_newwindowinfo()) {
      openWindow(message);
      return;
    }
    if (id == kHostAddress) {
      if (message.has_command() && message.command().command() == "list") {
        listWindows();
        return;
      }
      throw std::invalid_argument("the host takes only the command list");
    }
    NativeWindow* window = NativeWindow::findOpen(id);
    if (!window) throw std::invalid_argument("no such window");
    window->apply(message);  // checks everything before changing anything
    // One envelope may ask for both rectangles and gets both in one answer.
    if (message.has_getpositioninfo() || message.has_getouterpositioninfo()) {
      Envelope answer;
      answer.set_windowid(id);
      if (message.has_getpositioninfo()) {
        fill(answer.mutable_getpositioninfo(), window->position());
      }
      if (message.has_getouterpositioninfo()) {
        fill(answer.mutable_getouterpositioninfo(), window->outerPosition());
      }
      send_(answer);
    }
  } catch (const std::exception& failure) {
    error(id, failure.what());
  }
}

// Checks everything before opening the window; once the window exists, any further error is still
// answered, but the window remains.
void WindowCommands::openWindow(const Envelope& message) {
  const auto& info = message.newwindowinfo();
  if (info.text1().empty())
    throw std::invalid_argument("newWindow lacks an address");
  // The geometry is checked as a setPosition would be, before anything opens.
  Envelope check;
  check.set_windowid(message.windowid());
  auto* position = check.mutable_position();
  position->set_x(info.value1());
  position->set_y(info.value2());
  position->set_width(info.value3());
  position->set_height(info.value4());
  position->set_flag(false);
  position->set_value64(0);
  NativeWindow::checkCommands(check);

  // The window gets a freshly generated id, not the one the client sent.
  const std::string id = browsercommon::generateWindowID();
  scoped_refptr<WindowEventHandler> handler(new WindowEventHandler);
  handler->windowId = id;
  auto window =
      NativeWindow::makeNativeWindow(id, false, false, handler, "", "");
  window->newWindow(
      info.text1(),
      CefRect(info.value1(), info.value2(), info.value3(), info.value4()),
      info.flag1(), "Standard", "", false);
  if (!info.text2().empty()) {
    Envelope title;
    title.mutable_title()->set_title(info.text2());
    window->apply(title);
  }
  // Keeps the window and its handler until the window reports it has closed.
  client::tarvex_interface::getTarvexHandler()->registerWindow(window, handler);

  // The answer names the new window and carries the request back, its
  // text5 holding the id the client sent the request under.
  Envelope answer;
  answer.set_windowid(id);
  *answer.mutable_newwindowinfo() = info;
  // Example: a request sent under id "req-1" gets an answer whose windowid is the generated id and
  // whose text5 is "req-1".
  answer.mutable_newwindowinfo()->set_text5(message.windowid());
  send_(answer);
}

void WindowCommands::listWindows() {
  std::string ids;
  for (const std::string& id : NativeWindow::openWindowIds()) {
    // Ids are joined with single spaces: ids "a" and "b" give "windows a b"; with no windows open
    // the command is "windows " with a trailing space.
    ids += (ids.empty() ? "" : " ") + id;
  }
  Envelope answer;
  answer.set_windowid(kHostAddress);
  answer.mutable_command()->set_command("windows " + ids);
  send_(answer);
}

void WindowCommands::error(const std::string& windowId,
                           const std::string& text) {
  Envelope answer;
  answer.set_windowid(windowId);
  // Addressed to the id from the failed message, which may be empty or name no window.
  answer.mutable_command()->set_command("error " + text);
  send_(answer);
}

}  // namespace browserclient_detail
