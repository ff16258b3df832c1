#include "close_requests.h"

#include <stdexcept>

#include "windowrules/command_texts.h"

namespace nativewindow_detail {
namespace {

using namespace windowrules::texts;

CloseRequests::Envelope commandFor(const std::string& windowId,
                                   const std::string& text) {
  CloseRequests::Envelope message;
  message.set_windowid(windowId);
  message.mutable_command()->set_command(text);
  return message;
}

}  // namespace

CloseRequests::CloseRequests(std::string windowId, Hooks hooks)
    : windowId_(std::move(windowId)), hooks_(std::move(hooks)) {}

CloseRequests::~CloseRequests() { cancel(); }

void CloseRequests::cancel() {
  if (answerTimer_) g_source_remove(answerTimer_);
  answerTimer_ = 0;
  if (closeSource_) g_source_remove(closeSource_);
  closeSource_ = 0;
  waiting_.reset();
  pageAsked_ = false;
}

void CloseRequests::userAsked() {
  if (waiting_) return;  // the clients are deciding already
  if (pageAsked_) {
    // The page has not answered the last request (it hangs, or its helper
    // is gone): the user's second request is not left to it.
    pageAsked_ = false;
    askClients();
    return;
  }
  pageAsked_ = true;
  hooks_.askPage(commandFor(windowId_, std::string(kTryClose)));
}

void CloseRequests::pageAgreed() {
  // A page that asks to close by itself is not the user asking.
  if (!pageAsked_) return;
  pageAsked_ = false;
  askClients();
}

void CloseRequests::askClients() {
  const unsigned request = ++lastRequest_;
  hooks_.tellClients(commandFor(
      windowId_, std::string(kCloseRequestedPrefix) + std::to_string(request)));
  if (!clientsDecide_) {
    closeWindow();
    return;
  }
  waiting_ = request;
  answerTimer_ =
      g_timeout_add_seconds(kAnswerTimeoutSeconds, &onAnswerTimeout, this);
}

gboolean CloseRequests::onAnswerTimeout(void* self) {
  auto* requests = static_cast<CloseRequests*>(self);
  requests->answerTimer_ = 0;
  const unsigned request = *requests->waiting_;
  requests->waiting_.reset();
  requests->hooks_.tellClients(
      commandFor(requests->windowId_,
                 error("no answer to close request " + std::to_string(request) +
                       " within " + std::to_string(kAnswerTimeoutSeconds) +
                       " s; closing")));
  requests->closeWindow();
  return G_SOURCE_REMOVE;
}

// The window closes from the main loop, never inside the caller: the
// page's agreement arrives while the web helper's output is being read,
// and closing the last window ends that helper, output reader and all.
void CloseRequests::closeWindow() {
  if (!closeSource_) closeSource_ = g_idle_add(&onCloseDue, this);
}

// Closing the window may destroy this object: nothing of it is touched
// afterwards.
gboolean CloseRequests::onCloseDue(void* self) {
  auto* requests = static_cast<CloseRequests*>(self);
  requests->closeSource_ = 0;
  const auto close = requests->hooks_.close;
  close();
  return G_SOURCE_REMOVE;
}

bool CloseRequests::isCloseCommand(const std::string& command) {
  return argumentOf(command, kKeepOpenPrefix) ||
         argumentOf(command, kAllowClosePrefix) ||
         argumentOf(command, kDecideClosePrefix);
}

void CloseRequests::check(const std::string& command) const {
  if (argumentOf(command, kDecideClosePrefix)) return;  // on or off: checked
  const std::string request = *(argumentOf(command, kKeepOpenPrefix)
                                    ? argumentOf(command, kKeepOpenPrefix)
                                    : argumentOf(command, kAllowClosePrefix));
  if (!waiting_ || request != std::to_string(*waiting_)) {
    throw std::invalid_argument("no close request " + request + " waits");
  }
}

void CloseRequests::apply(const std::string& command) {
  check(command);
  if (const auto setting = argumentOf(command, kDecideClosePrefix)) {
    clientsDecide_ = *setting == "on";
    return;
  }
  const bool close = argumentOf(command, kAllowClosePrefix).has_value();
  if (answerTimer_) g_source_remove(answerTimer_);
  answerTimer_ = 0;
  waiting_.reset();
  if (close) closeWindow();
}

}  // namespace nativewindow_detail
