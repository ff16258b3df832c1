// The permission answers the product's clients asked to remember ("allow
// <n> remember", "refuse <n> remember"), kept by the host for its whole
// life. The web helper remembers them too, but only for its own life: a
// helper started anew (after a crash) is handed them with each page it
// opens, so a restart never asks the product again what it answered for
// good.
//
// Each window notes the requests its page asked the clients, so that an
// answer naming a request number can be tied to its kind and origin.
//
// Threading: the GTK main thread only. Ownership: one per window (the
// requests it waits on); the answers remembered are the process's.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace nativewindow_detail {

class RememberedPermissions {
 public:
  // The page's event `text`, when it is a permission request (or says that
  // one was refused for want of an answer).
  void noteRequest(const std::string& text);
  // A client's command `text` to the window, when it answers a request
  // noted and asks for the answer to be remembered.
  void noteAnswer(const std::string& text);
  // Every answer remembered in this process, one a line ("<allow|refuse>
  // <kind> <origin>").
  static std::string all();

 private:
  // Requests noted and not yet answered, the newest kRequestsKept at most
  // (a page can never have more waiting than its helper allows).
  static constexpr std::size_t kRequestsKept = 64;
  std::map<unsigned, std::pair<std::string, std::string>> asked_;
};

}  // namespace nativewindow_detail
