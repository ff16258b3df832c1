/*
 * Acts as the source of one XDND drag of a text/uri-list onto a given window. dropUriList builds a
 * DragSource with an unmapped 1x1 window and then calls it in a fixed order. It checks the
 * target's XdndAware, takes a server time stamp, and owns XdndSelection. It then sends XdndEnter
 * and a few XdndPosition messages, and ends with XdndDrop when accepted or XdndLeave otherwise.
 * Every wait goes through waitFor, which answers the target's selection requests with the list, so
 * the target can fetch the data whenever it asks.
 */
#include "x11_drag_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <array>
#include <functional>

namespace tarvexwindow::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr long kXdndVersion = 5;
// Number of XdndPosition messages, each one pixel further right and down than the last.
constexpr long kMoves = 3;

struct Atoms {
  explicit Atoms(Display* display)
      : aware(XInternAtom(display, "XdndAware", False)),
        selection(XInternAtom(display, "XdndSelection", False)),
        enter(XInternAtom(display, "XdndEnter", False)),
        position(XInternAtom(display, "XdndPosition", False)),
        status(XInternAtom(display, "XdndStatus", False)),
        drop(XInternAtom(display, "XdndDrop", False)),
        finished(XInternAtom(display, "XdndFinished", False)),
        leave(XInternAtom(display, "XdndLeave", False)),
        copy(XInternAtom(display, "XdndActionCopy", False)),
        uriList(XInternAtom(display, "text/uri-list", False)) {}
  Atom aware, selection, enter, position, status, drop, finished, leave, copy,
      uriList;
};

// The source's side of one drag: its window, which owns the selection that
// carries the list, and the messages it exchanges with the target.
class DragSource {
 public:
  DragSource(Display* display, Window target, std::string uriList)
      : display_(display),
        atoms_(display),
        target_(target),
        uriList_(std::move(uriList)) {
    // Never mapped: it owns the selection, is named as source in each message, and receives the
    // property change that supplies the time stamp.
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0,
                                  1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
  }
  ~DragSource() { XDestroyWindow(display_, window_); }

  bool targetAware() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool aware =
        XGetWindowProperty(display_, target_, atoms_.aware, 0, 1, False,
                           AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        type != None && count > 0;
    if (data) XFree(data);
    return aware;
  }

  // A server time stamp, from a property change on our own window (the
  // selection and the drag messages must carry a real one).
  bool takeTimestamp(Clock::time_point deadline) {
    // Appending zero bytes leaves the property as it was, yet the server still sends
    // PropertyNotify carrying its current time, which becomes time_.
    XChangeProperty(display_, window_, XA_WM_NAME, XA_STRING, 8, PropModeAppend,
                    nullptr, 0);
    XFlush(display_);
    return waitFor(deadline, [&](const XEvent& event) {
      if (event.type != PropertyNotify) return false;
      time_ = event.xproperty.time;
      return true;
    });
  }

  void ownSelection() {
    // Must follow takeTimestamp, so the ownership carries the same real time later sent in
    // XdndPosition and XdndDrop.
    XSetSelectionOwner(display_, atoms_.selection, window_, time_);
  }

  // XdndEnter, then XdndPosition near the window's middle as the pointer
  // moves a few pixels, each time waiting for its XdndStatus (a page
  // decides on later moves); the last answer, if one came.
  std::optional<bool> hover(Clock::time_point deadline) {
    // Source window, the version in the top byte with bit 0 clear (no more than three types), then
    // uri-list as the only offered type.
    send(atoms_.enter, {static_cast<long>(window_), kXdndVersion << 24,
                        static_cast<long>(atoms_.uriList), None, None});
    std::optional<bool> accepted;
    const long middle = middleOfTarget();
    for (long step = 0; step < kMoves; ++step) {
      // x sits in the high 16 bits and y in the low ones, so adding (step << 16) + step moves both
      // by `step`. A middle of (330, 260) sends (330,260), (331,261) and (332,262).
      send(atoms_.position,
           {static_cast<long>(window_), 0, middle + (step << 16) + step,
            static_cast<long>(time_), static_cast<long>(atoms_.copy)});
      const bool answered = waitFor(deadline, [&](const XEvent& event) {
        if (!isMessage(event, atoms_.status)) return false;
        // Bit 0 of the second field says whether the target accepts. Each answer overwrites the
        // last, so the final move's answer is returned.
        accepted = (event.xclient.data.l[1] & 1) != 0;
        return true;
      });
      // A move left unanswered at the deadline ends the hover early, keeping the earlier answer or
      // nothing.
      if (!answered) break;
    }
    return accepted;
  }

  // XdndDrop; serves the list while the target asks for it, and gives the
  // XdndFinished answer, if one comes.
  std::optional<bool> drop(Clock::time_point deadline) {
    send(atoms_.drop,
         {static_cast<long>(window_), 0, static_cast<long>(time_), 0, 0});
    std::optional<bool> succeeded;
    // The target may request the list during this wait; waitFor serves it. Without an XdndFinished
    // before the deadline, `succeeded` stays empty.
    waitFor(deadline, [&](const XEvent& event) {
      if (!isMessage(event, atoms_.finished)) return false;
      succeeded = (event.xclient.data.l[1] & 1) != 0;
      return true;
    });
    return succeeded;
  }

  void leave() {
    send(atoms_.leave, {static_cast<long>(window_), 0, 0, 0, 0});
    // XSync, not XFlush, so the leave message reaches the server before the window is destroyed
    // and the display closed.
    XSync(display_, False);
  }

 private:
  long middleOfTarget() {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, target_, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, target_, DefaultRootWindow(display_),
                          attributes.width / 2, attributes.height / 2, &x, &y,
                          &child);
    // A 640x480 target at root (10, 20) gives x 330 and y 260, packed as 330 << 16 | 260.
    return (static_cast<long>(x) << 16) | (y & 0xffff);
  }

  void send(Atom type, const std::array<long, 5>& values) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target_;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (std::size_t i = 0; i < values.size(); ++i) {
      event.xclient.data.l[i] = values[i];
    }
    XSendEvent(display_, target_, False, NoEventMask, &event);
    XFlush(display_);
  }

  bool isMessage(const XEvent& event, Atom type) const {
    // A target's reply names the target window in its first data field, so a message from any
    // other window is not taken as an answer.
    return event.type == ClientMessage && event.xclient.message_type == type &&
           static_cast<Window>(event.xclient.data.l[0]) == target_;
  }

  // Gives the list to a target that asks for it as text/uri-list; refuses
  // any other form.
  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // A None property tells the requestor the conversion was refused. It is replaced by the
    // request's property only after the list has been written there.
    reply.xselection.property = None;
    if (request.selection == atoms_.selection &&
        request.target == atoms_.uriList && request.property != None) {
      XChangeProperty(display_, request.requestor, request.property,
                      atoms_.uriList, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(uriList_.data()),
                      static_cast<int>(uriList_.size()));
      reply.xselection.property = request.property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }

  // Handles events until `done` accepts one or `deadline` passes; selection
  // requests are answered on the way.
  bool waitFor(Clock::time_point deadline,
               const std::function<bool(const XEvent&)>& done) {
    // Queued events are handled before the deadline is checked, so a reply already received still
    // counts. Events that `done` rejects are discarded.
    for (;;) {
      while (XPending(display_)) {
        XEvent event{};
        XNextEvent(display_, &event);
        if (event.type == SelectionRequest) {
          answer(event.xselectionrequest);
        } else if (done(event)) {
          return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) return false;
      // Sleeps until the connection is readable or the time left runs out, then drains the queue
      // again.
      pollfd readable{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&readable, 1, static_cast<int>(left.count()));
    }
  }

  Display* display_;
  Atoms atoms_;
  Window target_;
  std::string uriList_;
  Window window_ = 0;
  Time time_ = CurrentTime;
};

}  // namespace

DropOutcome dropUriList(const std::string& displayName, unsigned long target,
                        const std::string& uriList,
                        std::chrono::seconds patience) {
  DropOutcome outcome;
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return outcome;
  {
    DragSource source(display, target, uriList);
    // Recorded only: the drag proceeds whether or not the target says it is aware.
    outcome.targetAware = source.targetAware();
    // Each step gets a full `patience` from its own start. Without a time stamp nothing is sent,
    // and only targetAware is filled in.
    if (source.takeTimestamp(Clock::now() + patience)) {
      source.ownSelection();
      outcome.accepted = source.hover(Clock::now() + patience);
      // No answer counts as refusal, so a silent target receives XdndLeave.
      if (outcome.accepted.value_or(false)) {
        outcome.succeeded = source.drop(Clock::now() + patience);
      } else {
        source.leave();
      }
    }
  }
  XCloseDisplay(display);
  return outcome;
}

}  // namespace tarvexwindow::testing
