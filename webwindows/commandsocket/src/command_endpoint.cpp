#include "command_endpoint.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "diaglog/diaglog.h"
#include "journal/journal.h"
#include "nativewindow/native_window.h"

namespace commandsocket {
namespace {

namespace fs = std::filesystem;
using standin::journal::escapeForLog;

ostra::log::diagnostic_logger endpointChannel("browserclient::commands");
constexpr ostra::log::Severity kInformation = 8;
constexpr ostra::log::Severity kError = 512;

// A folder made fresh for the socket in the user's runtime folder, for a
// host with no product session.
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
  return value && std::regex_match(value, uuid) ? value : "";
}

// Sockets in a session's folder carry their host's process id, so hosts of
// one session never take each other's; a killed host's socket is removed
// by the next host of the session.
std::string sessionSocketName(long pid) {
  return "commands." + std::to_string(pid) + ".sock";
}

void removeSocketsOfEndedHosts(const std::string& folder) {
  static const std::regex name(R"(commands\.([0-9]{1,7})\.sock)");
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::smatch match;
    const std::string file = entry.path().filename();
    if (!std::regex_match(file, match, name) || !entry.is_socket(error)) {
      continue;
    }
    const long pid = std::stol(match[1]);
    const bool ended =
        pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
    if (ended) ::unlink(entry.path().c_str());
  }
}

}  // namespace

CommandEndpoint::Place CommandEndpoint::choosePlace(
    const std::string& session) {
  if (session.empty()) return {makePrivateFolder(), "commands.sock", true};
  std::string folder;
  try {
    folder = agent::vorn::endpointregistry::sessionFolder(session);
  } catch (const std::runtime_error& refused) {
    // Another local user may have made the folder first (the fallback
    // under /tmp); nothing is put there, and the windows are still served
    // from a folder no one else can reach.
    const Place place{makePrivateFolder(), "commands.sock", true};
    endpointChannel.write(kError, "the session's endpoint folder is refused (",
                          escapeForLog(refused.what()),
                          "); listening for window commands in ", place.folder,
                          " instead");
    return place;
  }
  removeSocketsOfEndedHosts(folder);
  const std::string name = sessionSocketName(::getpid());
  if (!CommandServer::fitsSocketAddress(folder + "/" + name)) {
    // A socket's address holds 107 bytes; a deep endpoint folder is given
    // a socket in a fresh private folder instead, published all the same.
    const Place place{makePrivateFolder(), "commands.sock", true};
    endpointChannel.write(kInformation, "the session's folder ", folder,
                          " is too deep for a socket; listening in ",
                          place.folder);
    return place;
  }
  return {folder, name, false};
}

CommandEndpoint::CommandEndpoint(const std::string& session,
                                 WindowCommands::WindowOpener open)
    : place_(choosePlace(session)),
      commands_(std::move(open),
                [this](const WindowCommands::Envelope& answer) {
                  server_->broadcast(answer);
                }) {
  try {
    server_ = std::make_unique<CommandServer>(
        place_.folder + "/" + place_.socketName,
        [this](const WindowCommands::Envelope& message,
               CommandServer::ClientId from) {
          commands_.handle(message, [this, from](const auto& answer) {
            server_->sendTo(from, answer);
          });
        });
  } catch (...) {
    if (place_.ownsFolder) ::rmdir(place_.folder.c_str());
    throw;
  }
  NativeWindow::setEventObserver([this](const NativeWindow::Envelope& event) {
    server_->broadcast(event);
  });
  if (session.empty()) {
    endpointChannel.write(kInformation,
                          "no product session: command socket not published, "
                          "it is at ",
                          socketPath());
    return;
  }
  try {
    publication_ = agent::vorn::endpointregistry::Endpoint::publish(
        socketPath(), kCommandSocketKey, session);
  } catch (const std::exception& failure) {
    endpointChannel.write(kError,
                          "command socket not published: ", failure.what());
  }
}

CommandEndpoint::CommandEndpoint(WindowCommands::WindowOpener open)
    : CommandEndpoint(sessionId(), std::move(open)) {}

CommandEndpoint::~CommandEndpoint() {
  NativeWindow::setEventObserver(nullptr);
  // The socket goes first: releasing the publication removes the session's
  // folder once nothing is left in it.
  server_.reset();
  publication_ = {};
  if (place_.ownsFolder) ::rmdir(place_.folder.c_str());
}

}  // namespace commandsocket
