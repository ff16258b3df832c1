// The window's side of its page: the envelope that opens the page in a
// helper, what the page reports (logged, shown in the title, passed to the
// event observer), and what a page opened anew must still know.
#include "nativewindow/native_window.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "close_requests.h"
#include "diaglog/diaglog.h"
#include "journal/journal.h"
#include "remembered_permissions.h"
#include "windowrules/command_texts.h"
#include "windowrules/page_origins.h"

namespace {

using standin::journal::escapeForLog;

ostra::log::diagnostic_logger windowChannel("nativewindow::window");
constexpr ostra::log::Severity kInformation = 8;
constexpr ostra::log::Severity kError = 512;

}  // namespace

// What a page opened anew (by a restarted helper) must still know: the
// origins trusted, and whether the page may navigate by itself.
void NativeWindow::rememberForThePage(Envelope& message) {
  if (message.has_allownavigation()) {
    navigationAllowed_ = message.allownavigation().allow();
  }
  const auto origin =
      message.has_command()
          ? windowrules::texts::argumentOf(message.command().command(),
                                           windowrules::texts::kTrustPrefix)
          : std::nullopt;
  if (!origin) return;
  const std::string entry = pageorigins::entryFor(*origin).value();
  if (std::ranges::find(trustedOrigins_, entry) == trustedOrigins_.end()) {
    trustedOrigins_.push_back(entry);
  }
  message.mutable_command()->set_command(windowrules::texts::trust(entry));
}

NativeWindow::Envelope NativeWindow::pageOpening() const {
  Envelope message;
  message.set_windowid(id_);
  auto* info = message.mutable_newwindowinfo();
  info->set_text1(address_);
  info->set_value1(rect_.x);
  info->set_value2(rect_.y);
  info->set_value3(rect_.width);
  info->set_value4(rect_.height);
  info->set_value5(
      socket_ ? static_cast<int>(gtk_socket_get_id(GTK_SOCKET(socket_))) : 0);
  info->set_flag1(visible_);
  info->set_text2("");
  // The permission answers remembered, for a helper started anew.
  info->set_text3(nativewindow_detail::RememberedPermissions::all());
  info->set_flag2(!navigationAllowed_);
  std::string trusted;
  for (const auto& entry : trustedOrigins_) trusted += entry + "\n";
  info->set_text4(trusted);
  info->set_text5("");
  return message;
}

void NativeWindow::onPageEvent(const Envelope& event) {
  if (event.has_command() &&
      event.command().command() == windowrules::texts::kCloseAllowed) {
    if (closeRequests_) closeRequests_->pageAgreed();  // may close the window
    return;
  }
  if (event.has_command()) permissions_->noteRequest(event.command().command());
  if (event.has_title()) {
    pageTitle_ = event.title().title();
    updateTitle();
  }
  if (event.has_updateurlinfo()) {
    address_ = event.updateurlinfo().url();
    windowChannel.write(kInformation, id_, " page address ",
                        escapeForLog(address_));
  }
  if (event.has_popupwindowinfo()) {
    windowChannel.write(kInformation, id_, " pop-up requested for ",
                        escapeForLog(event.popupwindowinfo().text1()));
  }
  if (event.has_renderprocessexitinfo()) {
    windowChannel.write(kError, id_, " web process ended, status ",
                        event.renderprocessexitinfo().status());
  }
  if (event.has_command() &&
      windowrules::texts::isError(event.command().command())) {
    windowChannel.write(kError, id_, " ",
                        escapeForLog(event.command().command()));
  }
  report(event);
}

void NativeWindow::updateTitle() {
  if (!widget_) return;
  showTitle(pageTitle_.empty() ? address_ : pageTitle_);
}
