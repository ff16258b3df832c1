/*
 * Sets up the command endpoint: a fresh private folder, a CommandServer listening on a socket
 * inside it, a WindowCommands whose answers go out to every client, and a window-event observer
 * that also broadcasts. When the environment names a valid session, the socket path is published
 * under kCommandSocketKey; publishing failures are only logged. The destructor tears everything
 * down in reverse, clearing the observer first and removing the folder last.
 */
#include "command_endpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "diaglog/diaglog.h"
#include "nativewindow/native_window.h"

namespace browserclient_detail {
namespace {

// kInformation (8) and kError (512) are single severity bits; the log writes them as "info" and
// "error".
ostra::log::diagnostic_logger endpointChannel("browserclient::commands");
constexpr ostra::log::Severity kInformation = 8;
constexpr ostra::log::Severity kError = 512;

// Falls back to /tmp when XDG_RUNTIME_DIR is unset, empty or not a directory; mkdtemp replaces the
// XXXXXX in the string itself and makes the folder with mode 0700.
std::string makePrivateFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat status {};
  const std::string base = runtime && *runtime &&
                                   ::stat(runtime, &status) == 0 &&
                                   S_ISDIR(status.st_mode)
                               ? runtime
                               : "/tmp";
  std::string pattern = base + "/tarvex-commands-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    throw std::runtime_error("cannot make a folder for the command socket in " +
                             base);
  }
  return pattern;
}

// The product session's id, when the environment names a valid one.
std::string sessionId() {
  const char* value = std::getenv("TARVEX_SESSION_ID");
  static const std::regex uuid(
      "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-"
      "[0-9a-fA-F]{12}");
  // regex_match must cover the whole value, so only an exact 8-4-4-4-12 hex id is returned;
  // anything else, or an unset variable, gives an empty text and the endpoint stays unpublished.
  return value && std::regex_match(value, uuid) ? value : "";
}

}  // namespace

CommandEndpoint::CommandEndpoint()
    : folder_(makePrivateFolder()),
      commands_([this](const WindowCommands::Envelope& answer) {
        // Only reached from a client's envelope, which cannot arrive before server_ is made below.
        server_->broadcast(answer);
      }) {
  // If the server cannot be made, the folder made above is removed before the exception passes on;
  // the object never exists, so the destructor will not do it.
  try {
    server_ = std::make_unique<CommandServer>(
        folder_ + "/commands.sock",
        [this](const WindowCommands::Envelope& message) {
          commands_.handle(message);
        });
  } catch (...) {
    ::rmdir(folder_.c_str());
    throw;
  }
  // Set only once server_ exists, since the observer broadcasts through it; the destructor clears
  // it first for the same reason.
  NativeWindow::setEventObserver([this](const NativeWindow::Envelope& event) {
    server_->broadcast(event);
  });
  const std::string session = sessionId();
  if (session.empty()) {
    endpointChannel.write(kInformation,
                          "no product session: command socket not published, "
                          "it is at ",
                          socketPath());
    return;
  }
  // A publishing failure is logged and swallowed: the socket still works, it is just not
  // registered.
  try {
    publication_ = agent::vorn::endpointregistry::Endpoint::publish(
        socketPath(), kCommandSocketKey, session);
  } catch (const std::exception& failure) {
    endpointChannel.write(kError,
                          "command socket not published: ", failure.what());
  }
}

CommandEndpoint::~CommandEndpoint() {
  NativeWindow::setEventObserver(nullptr);
  // The publication is cleared before the server is reset, in the reverse order of setup.
  publication_ = {};
  // Resetting the server closes its clients and unlinks the socket file, which leaves the folder
  // empty so rmdir can remove it.
  server_.reset();
  ::rmdir(folder_.c_str());
}

}  // namespace browserclient_detail
