// How a page and each of its parts report to the host: envelopes for the
// page's window, sent over the host link (host_link.h).
//
// Threading: the helper's GTK main thread only. Ownership: a WebPage owns
// its PageReports and every part of the page holds a reference to it, so it
// outlives them. Answers that may arrive after the page is gone (scripts,
// snapshots, printing) copy the window id and the sender instead.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "cefclient_messages.pb.h"
#include "windowrules/command_texts.h"

namespace webhelper {

using Envelope = cefclient_messages::windowMessage;
using SendToHost = std::function<void(const Envelope&)>;

// An envelope for `windowId` carrying an error text for the host.
inline Envelope errorEnvelope(const std::string& windowId,
                              const std::string& text) {
  Envelope message;
  message.set_windowid(windowId);
  message.mutable_command()->set_command(windowrules::texts::error(text));
  return message;
}

class PageReports {
 public:
  PageReports(std::string windowId, SendToHost send)
      : windowId_(std::move(windowId)), send_(std::move(send)) {}

  const std::string& windowId() const { return windowId_; }
  const SendToHost& sender() const { return send_; }

  // An envelope for the page's window, to be filled in and sent.
  Envelope event() const {
    Envelope message;
    message.set_windowid(windowId_);
    return message;
  }
  void send(const Envelope& message) const { send_(message); }
  // An error text for the window's clients.
  void error(const std::string& text) const {
    send_(errorEnvelope(windowId_, text));
  }

 private:
  std::string windowId_;
  SendToHost send_;
};

}  // namespace webhelper
