// tarvexctl: commands the windows of a running TARVEXWindow from the shell,
// through its command socket, as the product's components do.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "endpointregistry/endpoint.h"
#include "event_text.h"
#include "windowframing/framing.h"

namespace {

using Envelope = cefclient_messages::windowMessage;
using Clock = std::chrono::steady_clock;

// Each command: the arguments it needs (checked before the host is
// reached, so that a mistyped command is told as such even when no host
// runs, and an unquoted script or text is refused rather than cut at its
// first space), and its help.
struct CommandUsage {
  const char* name;
  std::vector<const char*> arguments;  // what each required one is
  const char* synopsis;                // what follows the name
  const char* help;                    // one line or more
};

const CommandUsage kCommands[] = {
    {"open",
     {"an address"},
     "URL [--geometry X,Y,W,H] [--hidden] [--title T]",
     "open a window; prints its id once its\npage is committed"},
    {"list", {}, "", "print the open windows' ids, one a line"},
    {"navigate",
     {"a window id", "an address"},
     "ID URL",
     "load URL; waits until it is committed"},
    {"eval",
     {"a window id", "a script"},
     "ID SCRIPT",
     "run SCRIPT in the page; prints its JSON result"},
    {"screenshot",
     {"a window id", "a file"},
     "ID FILE [--replace]",
     "write a PNG of the page to FILE; an\nexisting FILE is kept (an error) "
     "unless\n"
     "--replace is given"},
    {"pdf",
     {"a window id", "a file"},
     "ID FILE [--replace]",
     "print the page to the PDF file FILE; an\nexisting FILE is kept (an "
     "error) "
     "unless\n--replace is given"},
    {"terminate",
     {"a window id"},
     "ID",
     "end the page's web process (a page that\nhangs); the page loads again in "
     "a "
     "new one"},
    {"move",
     {"a window id", "X,Y,W,H"},
     "ID X,Y,W,H",
     "move and resize; prints the new rectangle"},
    {"position", {"a window id"}, "ID", "print the window's rectangle X,Y,W,H"},
    {"state",
     {"a window id", "a state"},
     "ID STATE",
     "normal, minimized, maximized, fullscreen,\nhidden or shown"},
    {"focus",
     {"a window id"},
     "ID",
     "bring the window forward with the keyboard\nin its page"},
    {"close", {"a window id"}, "ID", "close the window"},
    {"watch", {}, "[--json]", "print every event, one a line, until stopped"},
    {"reply",
     {"a window id", "a request id", "a text"},
     "ID REQUEST TEXT",
     "answer the page's window.tarvex.postMessage\nrequest REQUEST (shown by "
     "watch as\n\"message REQUEST ORIGIN <text>\") with TEXT"},
    {"trust",
     {"a window id", "an origin"},
     "ID ORIGIN",
     "let pages of ORIGIN (scheme://host[:port],\nor file:///folder/) in the "
     "window hold\nwindow.tarvex and be navigated to"},
    {"browse",
     {"an address"},
     "URL",
     "open the http or https address URL in the\nuser's browser (xdg-open), "
     "as for a\nrefused navigation (\"navigation-refused\")"},
};

constexpr char kUsageLine[] =
    "usage: tarvexctl [--session ID | --socket PATH] [--timeout SECONDS]\n";
constexpr char kUsageNotes[] =
    "The socket is found through the endpoint registry from --session or\n"
    "TARVEX_SESSION_ID, under the registry's folder rules; a socket served\n"
    "by another user is refused before anything is sent.\n"
    "Every wait ends after --timeout seconds (default 30).\n"
    "Exit status: 0 done, 1 the host refused or failed, 2 bad usage,\n"
    "3 no host reachable, 4 timed out.\n";

// `text`'s lines, each after `indent`.
std::string indented(const std::string& text, const std::string& indent) {
  std::string result;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    result += indent + line + "\n";
  }
  return result;
}

std::string usageText() {
  constexpr std::size_t kHelpColumn = 26;
  std::string text = std::string(kUsageLine) +
                     "                 COMMAND [ARGUMENTS]\n"
                     "Commands the windows of a running TARVEXWindow.\n"
                     "Each command tells more with --help.\n\ncommands:\n";
  for (const CommandUsage& command : kCommands) {
    std::string line = std::string("  ") + command.name;
    if (*command.synopsis) line += std::string(" ") + command.synopsis;
    std::string help = indented(command.help, std::string(kHelpColumn, ' '));
    if (line.size() < kHelpColumn) {
      help.replace(0, line.size(), line);
      text += help;
    } else {
      text += line + "\n" + help;
    }
  }
  return text + "\n" + kUsageNotes;
}

std::string commandUsageText(const CommandUsage& command) {
  std::string line = std::string("                 ") + command.name;
  if (*command.synopsis) line += std::string(" ") + command.synopsis;
  return kUsageLine + line + "\n" + indented(command.help, "  ") + "\n" +
         kUsageNotes;
}

const CommandUsage* findCommand(const std::string& name) {
  const auto* found = std::find_if(
      std::begin(kCommands), std::end(kCommands),
      [&](const CommandUsage& known) { return name == known.name; });
  return found == std::end(kCommands) ? nullptr : found;
}

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct Unreachable : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct TimedOut : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Options {
  std::string session;
  std::string socket;
  int timeoutSeconds = 30;
  std::vector<std::string> words;  // the command and its arguments
};

// Whole seconds, 1 to a day.
int parseTimeout(const std::string& text) {
  std::size_t used = 0;
  int seconds = 0;
  try {
    seconds = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || seconds < 1 || seconds > 86400) {
    throw UsageError("--timeout takes whole seconds from 1 to 86400, not \"" +
                     text + "\"");
  }
  return seconds;
}

Options parseOptions(int argc, char** argv) {
  Options options;
  if (const char* session = std::getenv("TARVEX_SESSION_ID")) {
    options.session = session;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "--help" || word == "-h") {
      const CommandUsage* command =
          options.words.empty() ? nullptr : findCommand(options.words[0]);
      std::cout << (command ? commandUsageText(*command) : usageText());
      std::exit(0);
    } else if (word == "--session" && hasValue && options.words.empty()) {
      options.session = argv[++i];
    } else if (word == "--socket" && hasValue && options.words.empty()) {
      options.socket = argv[++i];
    } else if (word == "--timeout" && hasValue && options.words.empty()) {
      options.timeoutSeconds = parseTimeout(argv[++i]);
    } else {
      options.words.push_back(word);
    }
  }
  if (options.words.empty()) throw UsageError("no command given");
  return options;
}

// The socket's path: given, or published for the session. The published
// file is read under the endpoint registry's folder rules, so a folder or
// file another local user planted (a fallback folder under /tmp made first
// by them, say) is refused rather than followed.
std::string socketPath(const Options& options) {
  if (!options.socket.empty()) return options.socket;
  if (options.session.empty()) {
    throw Unreachable(
        "no session: give --session, --socket or set "
        "TARVEX_SESSION_ID");
  }
  std::optional<std::string> published;
  try {
    published = agent::vorn::endpointregistry::readPublished(
        "TarvexWindowCommandSocket", options.session);
  } catch (const std::runtime_error& untrusted) {
    throw Unreachable(std::string(untrusted.what()) +
                      "; not trusted, nothing sent");
  }
  std::string path = published.value_or("");
  path = path.substr(0, path.find('\n'));
  if (path.empty()) {
    throw Unreachable(
        "no window host publishes a command socket for "
        "session " +
        options.session);
  }
  return path;
}

// Nothing is sent to a socket another user serves: the listener's
// credentials, as the kernel gives them, must be this user's.
void requireServedByThisUser(int fd, const std::string& path) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    throw Unreachable("cannot tell who serves " + path + ": " +
                      std::strerror(errno) + "; nothing sent");
  }
  if (credentials.uid != ::geteuid()) {
    throw Unreachable(
        "the command socket " + path + " is served by another user (uid " +
        std::to_string(credentials.uid) + ", process " +
        std::to_string(credentials.pid) + "); not trusted, nothing sent");
  }
}

// A connection to the host's command socket.
class Connection {
 public:
  Connection(const std::string& path, std::chrono::seconds timeout)
      : timeout_(timeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
      throw Unreachable("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address)) {
      const std::string reason = std::strerror(errno);
      if (fd_ >= 0) ::close(fd_);
      throw Unreachable("cannot connect to " + path + ": " + reason);
    }
    try {
      requireServedByThisUser(fd_, path);
    } catch (...) {
      ::close(fd_);
      throw;
    }
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  void send(const Envelope& message) {
    const std::string frame = windowframing::encodeFrame(message);
    std::size_t written = 0;
    while (written < frame.size()) {
      const ssize_t n = ::send(fd_, frame.data() + written,
                               frame.size() - written, MSG_NOSIGNAL);
      if (n <= 0) throw Unreachable("the host closed the connection");
      written += static_cast<std::size_t>(n);
    }
  }

  // The next envelope from the host; nothing when `deadline` passes first.
  std::optional<Envelope> next(Clock::time_point deadline) {
    for (;;) {
      if (auto message = decoder_.nextEnvelope()) return message;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[64 * 1024];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) throw Unreachable("the host closed the connection");
      decoder_.feed(buffer, static_cast<std::size_t>(n));
    }
  }

  // Waits for the first envelope `answers` accepts; an error about
  // `windowId` ends the wait with Refused.
  Envelope await(const std::string& windowId,
                 const std::function<bool(const Envelope&)>& answers) {
    const auto deadline = Clock::now() + timeout_;
    while (auto message = next(deadline)) {
      if (message->windowid() == windowId && message->has_command() &&
          message->command().command().rfind("error ", 0) == 0) {
        throw Refused(message->command().command().substr(6));
      }
      if (answers(*message)) return *message;
    }
    throw TimedOut("no answer within " + std::to_string(timeout_.count()) +
                   " s");
  }

 private:
  int fd_ = -1;
  std::chrono::seconds timeout_;
  windowframing::FrameDecoder decoder_;
};

std::vector<int> parseRectangle(const std::string& text) {
  std::vector<int> values;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    std::size_t used = 0;
    try {
      values.push_back(std::stoi(part, &used));
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != part.size()) break;
  }
  if (values.size() != 4) {
    throw UsageError("a rectangle is X,Y,W,H in whole numbers: " + text);
  }
  return values;
}

// `path` made absolute against this program's folder: the host, not this
// program, writes the file, and a relative path would name a file in the
// host's folder.
std::string absolutePath(const std::string& path) {
  return std::filesystem::absolute(path).string();
}

// Whether the command line ends with --replace (checked where it may).
bool replaceAsked(const Options& options) {
  return options.words.size() > 3 && options.words[3] == "--replace";
}

Envelope addressed(const std::string& id) {
  Envelope message;
  message.set_windowid(id);
  return message;
}

template <class Rectangle>
std::string rectangleText(const Rectangle& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + "," +
         std::to_string(r.width()) + "," + std::to_string(r.height());
}

bool isFor(const Envelope& m, const std::string& id) {
  return m.windowid() == id;
}

struct OpenArguments {
  std::string url;
  std::vector<int> rect{100, 100, 800, 600};
  bool visible = true;
  std::string title;
};

OpenArguments parseOpenArguments(const Options& options) {
  OpenArguments open;
  open.url = options.words[1];
  for (std::size_t i = 2; i < options.words.size(); ++i) {
    const std::string& word = options.words[i];
    if (word == "--hidden") {
      open.visible = false;
    } else if (word == "--geometry" && i + 1 < options.words.size()) {
      open.rect = parseRectangle(options.words[++i]);
    } else if (word == "--title" && i + 1 < options.words.size()) {
      open.title = options.words[++i];
    } else {
      throw UsageError("open: unknown argument " + word);
    }
  }
  return open;
}

// Once this has passed, every argument a command needs is there.
void checkUsage(const Options& options) {
  const std::string& command = options.words[0];
  const CommandUsage* usage = findCommand(command);
  if (!usage) throw UsageError("unknown command " + command);
  const std::size_t given = options.words.size() - 1;
  if (given < usage->arguments.size()) {
    throw UsageError(command + " needs " + usage->arguments[given]);
  }
  if (command == "open") {
    parseOpenArguments(options);
  } else if (command == "watch") {
    if (given > 1 || (given == 1 && options.words[1] != "--json")) {
      throw UsageError("watch takes only --json");
    }
  } else if (command == "screenshot" || command == "pdf") {
    if (given > 3 || (given == 3 && options.words[3] != "--replace")) {
      throw UsageError(command + " takes a window id, a file and --replace");
    }
  } else if (given > usage->arguments.size()) {
    throw UsageError(command + " takes " +
                     std::to_string(usage->arguments.size()) +
                     " arguments; quote a script or text with spaces");
  }
  if (command == "move") parseRectangle(options.words[2]);
}

int openWindow(const Options& options, Connection& host) {
  const OpenArguments open = parseOpenArguments(options);
  const std::string token = "tarvexctl-" + std::to_string(::getpid());
  Envelope request = addressed(token);
  auto* info = request.mutable_newwindowinfo();
  info->set_text1(open.url);
  info->set_value1(open.rect[0]);
  info->set_value2(open.rect[1]);
  info->set_value3(open.rect[2]);
  info->set_value4(open.rect[3]);
  info->set_value5(0);
  info->set_flag1(open.visible);
  info->set_text2(open.title);
  info->set_text3("");
  info->set_flag2(false);
  info->set_text4("");
  info->set_text5("");
  host.send(request);
  const std::string id = host.await(token,
                                    [&](const Envelope& m) {
                                      return m.has_newwindowinfo() &&
                                             m.newwindowinfo().text5() == token;
                                    })
                             .windowid();
  // Ready for scripts once its first page is committed.
  host.await(id, [&](const Envelope& m) {
    return isFor(m, id) && m.has_updateurlinfo();
  });
  std::cout << id << "\n";
  return 0;
}

// Hands `url` to the desktop's opener. Only web addresses: the address may
// come from a page, and a file or another scheme would be opened by
// whatever program the desktop has for it.
int browse(const std::string& url) {
  const std::string scheme = url.substr(0, url.find(':'));
  if (url.find(':') == std::string::npos ||
      (scheme != "http" && scheme != "https")) {
    throw UsageError("browse takes an http or https address, not \"" + url +
                     "\"");
  }
  const pid_t opener = ::fork();
  if (opener < 0) throw std::runtime_error("cannot start xdg-open");
  if (opener == 0) {
    ::execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
    std::perror("tarvexctl: xdg-open");
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(opener, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int run(const Options& options, Connection& host) {
  const std::string& command = options.words[0];
  if (command == "open") return openWindow(options, host);
  if (command == "list") {
    Envelope request = addressed("*");
    request.mutable_command()->set_command("list");
    host.send(request);
    const Envelope answer = host.await("*", [](const Envelope& m) {
      return m.windowid() == "*" && m.has_command() &&
             m.command().command().rfind("windows", 0) == 0;
    });
    std::stringstream ids(answer.command().command().substr(7));
    for (std::string id; ids >> id;) std::cout << id << "\n";
    return 0;
  }
  if (command == "watch") {
    const bool json = options.words.size() > 1;  // --json, checked
    // Answers go to their asker alone: the watcher asks for the window
    // list itself, which also shows that it is connected.
    Envelope list = addressed("*");
    list.mutable_command()->set_command("list");
    host.send(list);
    for (;;) {
      const auto event = host.next(Clock::time_point::max());
      if (!event) continue;
      std::cout << (json ? tarvexctl::eventJson(*event)
                         : tarvexctl::eventLine(*event))
                << std::endl;
    }
  }

  const std::string& id = options.words[1];
  Envelope request = addressed(id);
  if (command == "navigate") {
    request.mutable_url()->set_url(options.words[2]);
    host.send(request);
    host.await(id, [&](const Envelope& m) {
      return isFor(m, id) && m.has_updateurlinfo();
    });
    return 0;
  }
  if (command == "eval") {
    request.mutable_executejsinfo()->set_script(options.words[2]);
    host.send(request);
    const auto answer =
        host.await(id,
                   [&](const Envelope& m) {
                     return isFor(m, id) && m.has_javascriptreturninfo();
                   })
            .javascriptreturninfo();
    (answer.flag() ? std::cout : std::cerr) << answer.result() << "\n";
    return answer.flag() ? 0 : 1;
  }
  if (command == "screenshot") {
    auto* shot = request.mutable_screenshotinfo();
    shot->set_text(absolutePath(options.words[2]));
    shot->set_value1(0);
    shot->set_value2(replaceAsked(options) ? 1 : 0);
    host.send(request);
    host.await(id, [&](const Envelope& m) {
      return isFor(m, id) && m.has_screenshotinfo();
    });
    return 0;
  }
  if (command == "pdf") {
    request.mutable_printtopdfinfo()->set_text(
        (replaceAsked(options) ? "replace " : "") +
        absolutePath(options.words[2]));
    host.send(request);
    const bool written =
        host.await(id,
                   [&](const Envelope& m) {
                     return isFor(m, id) && m.has_pdfeventinfo();
                   })
            .pdfeventinfo()
            .flag();
    return written ? 0 : 1;
  }
  if (command == "move" || command == "position" || command == "state" ||
      command == "focus") {
    if (command == "focus") request.mutable_command()->set_command("focus");
    if (command == "move") {
      const auto rect = parseRectangle(options.words[2]);
      auto* position = request.mutable_position();
      position->set_x(rect[0]);
      position->set_y(rect[1]);
      position->set_width(rect[2]);
      position->set_height(rect[3]);
      position->set_flag(false);
      position->set_value64(0);
    }
    if (command == "state") {
      request.mutable_windowstate()->set_state(options.words[2]);
    }
    // The rectangle requested with the change answers for it.
    auto* get = request.mutable_getpositioninfo();
    get->set_x(0);
    get->set_y(0);
    get->set_width(0);
    get->set_height(0);
    host.send(request);
    const auto answer = host.await(id, [&](const Envelope& m) {
      return isFor(m, id) && m.has_getpositioninfo();
    });
    if (command == "move" || command == "position") {
      std::cout << rectangleText(answer.getpositioninfo()) << "\n";
    }
    return 0;
  }
  if (command == "reply") {
    const std::string& requestId = options.words[2];
    request.mutable_command()->set_command("reply " + requestId + " " +
                                           options.words[3]);
    host.send(request);
    host.await(id, [&](const Envelope& m) {
      return isFor(m, id) && m.has_command() &&
             m.command().command() == "replied " + requestId;
    });
    return 0;
  }
  if (command == "trust") {
    request.mutable_command()->set_command("trust " + options.words[2]);
    // Applied (or refused) before the position asked with it is answered.
    auto* get = request.mutable_getpositioninfo();
    get->set_x(0);
    get->set_y(0);
    get->set_width(0);
    get->set_height(0);
    host.send(request);
    host.await(id, [&](const Envelope& m) {
      return isFor(m, id) && m.has_getpositioninfo();
    });
    return 0;
  }
  if (command == "terminate") {
    request.mutable_command()->set_command("terminate");
    host.send(request);
    host.await(id, [&](const Envelope& m) {
      return isFor(m, id) && m.has_renderprocessexitinfo();
    });
    return 0;
  }
  if (command == "close") {
    request.mutable_command()->set_command("close");
    host.send(request);
    host.await(id, [&](const Envelope& m) {
      return isFor(m, id) && m.has_command() &&
             m.command().command() == "closed";
    });
    return 0;
  }
  throw std::logic_error("command " + command + " is checked but not run");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parseOptions(argc, argv);
    checkUsage(options);
    if (options.words[0] == "browse") return browse(options.words[1]);
    Connection host(socketPath(options),
                    std::chrono::seconds(options.timeoutSeconds));
    return run(options, host);
  } catch (const UsageError& error) {
    std::cerr << "tarvexctl: " << error.what() << "\n\n" << usageText();
    return 2;
  } catch (const Refused& error) {
    std::cerr << "tarvexctl: refused: " << error.what() << "\n";
    return 1;
  } catch (const Unreachable& error) {
    std::cerr << "tarvexctl: " << error.what() << "\n";
    return 3;
  } catch (const TimedOut& error) {
    std::cerr << "tarvexctl: " << error.what() << "\n";
    return 4;
  } catch (const std::exception& error) {
    std::cerr << "tarvexctl: " << error.what() << "\n";
    return 1;
  }
}
