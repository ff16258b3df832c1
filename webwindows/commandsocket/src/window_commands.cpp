/*
 * Routes each client envelope to an action, using a check of whether its window id names an open
 * window, and carries it out. Answers go to the asking client through `reply`, while a newly
 * opened window is announced to every client through the event sender. Any exception while
 * carrying it out becomes an error answer to the asker.
 */
#include "window_commands.h"

#include <stdexcept>

#include "nativewindow/native_window.h"

namespace commandsocket {
using windowrules::CommandAction;
using windowrules::CommandRoute;
using windowrules::errorReply;
using windowrules::openedReply;
using windowrules::routeCommand;
using windowrules::windowListReply;

namespace {

// Works for any generated rectangle message with x, y, width and height setters.
template <class Rectangle>
void fill(Rectangle* out, const CefRect& rect) {
  out->set_x(rect.x);
  out->set_y(rect.y);
  out->set_width(rect.width);
  out->set_height(rect.height);
}

}  // namespace

void WindowCommands::handle(const Envelope& message, const Sender& reply) {
  // The lambda lets the routing ask whether an id names an open window.
  const CommandRoute route = routeCommand(message, [](const std::string& id) {
    return NativeWindow::findOpen(id) != nullptr;
  });
  try {
    switch (route.action) {
      case CommandAction::OpenWindow:
        openWindow(message);
        return;
      case CommandAction::ListWindows:
        reply(windowListReply(NativeWindow::openWindowIds()));
        return;
      case CommandAction::TellScale:
        reply(windowrules::scaleReply(NativeWindow::scale()));
        return;
      case CommandAction::CommandWindow:
        commandWindow(message, reply);
        return;
      case CommandAction::Refuse:
        reply(errorReply(message.windowid(), route.reason));
        return;
    }
  } catch (const std::exception& failure) {
    // What only applying can find out (an icon file that cannot be read).
    reply(errorReply(message.windowid(), failure.what()));
  }
}

void WindowCommands::commandWindow(const Envelope& message,
                                   const Sender& reply) {
  const std::string& id = message.windowid();
  NativeWindow* window = NativeWindow::findOpen(id);
  window->apply(message);  // checks everything before changing anything
  // Built after apply, so the rectangles reflect geometry commands in the same envelope; without a
  // position request there is no answer.
  if (message.has_getpositioninfo() || message.has_getouterpositioninfo()) {
    Envelope answer;
    answer.set_windowid(id);
    if (message.has_getpositioninfo()) {
      fill(answer.mutable_getpositioninfo(), window->position());
    }
    if (message.has_getouterpositioninfo()) {
      fill(answer.mutable_getouterpositioninfo(), window->outerPosition());
    }
    reply(answer);
  }
}

void WindowCommands::openWindow(const Envelope& message) {
  // If open_ throws, handle's catch answers the asker alone with an error and nothing is
  // announced.
  send_(openedReply(message, open_(message)));
}

}  // namespace commandsocket
