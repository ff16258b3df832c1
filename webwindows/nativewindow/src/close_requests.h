// How a window the user closes (the window manager's close button, Alt+F4)
// closes. Its page is asked first, as a browser asks it: the page's
// beforeunload may keep it, in the page's own dialog. Once the page agrees,
// the product's clients are told ("close-requested <n>"). A window whose
// clients decide its closes ("decide-close on") waits for an answer,
// "keep-open <n>" or "allow-close <n>", and closes when none comes within
// kAnswerTimeoutSeconds; any other window closes at once. A page that does
// not answer (hung, or its helper gone) cannot keep a window open: a second
// close of the user's goes past it.
//
// A client's "close" command and the host's shutdown close windows without
// asking anyone.
//
// Threading: the GTK main thread only. Ownership: owned by its window; the
// hooks it is given must stay valid while it lives; destroying it cancels
// its timer.
#pragma once

#include <glib.h>

#include <functional>
#include <optional>
#include <string>

#include "cefclient_messages.pb.h"

namespace nativewindow_detail {

class CloseRequests {
 public:
  using Envelope = cefclient_messages::windowMessage;

  static constexpr unsigned kAnswerTimeoutSeconds = 10;

  struct Hooks {
    std::function<void(const Envelope&)> askPage;      // to the web helper
    std::function<void(const Envelope&)> tellClients;  // every client
    std::function<void()> close;                       // closes the window
  };

  CloseRequests(std::string windowId, Hooks hooks);
  ~CloseRequests();
  CloseRequests(const CloseRequests&) = delete;
  CloseRequests& operator=(const CloseRequests&) = delete;

  // The user asks to close the window.
  void userAsked();
  // The page agreed to close (its helper said "close-allowed").
  void pageAgreed();

  // Forgets what waits: the window has closed another way.
  void cancel();

  // Whether `command` is a client's answer or setting for closes. check()
  // throws std::invalid_argument for one that cannot apply (an answer
  // naming no waiting request) before anything of its envelope is applied;
  // apply() then carries it out.
  static bool isCloseCommand(const std::string& command);
  void check(const std::string& command) const;
  void apply(const std::string& command);

 private:
  static gboolean onAnswerTimeout(void* self);
  static gboolean onCloseDue(void* self);
  void askClients();
  void closeWindow();

  const std::string windowId_;
  const Hooks hooks_;
  bool clientsDecide_ = false;
  bool pageAsked_ = false;           // waiting for the page's agreement
  std::optional<unsigned> waiting_;  // the request the clients may answer
  unsigned lastRequest_ = 0;
  guint answerTimer_ = 0;
  guint closeSource_ = 0;  // a close due from the main loop
};

}  // namespace nativewindow_detail
