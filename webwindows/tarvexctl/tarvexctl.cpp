// tarvexctl: commands the windows of a running TARVEXWindow from the shell,
// through its command socket, as the product's components do.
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
#include "windowclient/command_client.h"
#include "windowrules/command_texts.h"

namespace {

using windowclient::CommandClient;
using windowclient::Envelope;
namespace texts = windowrules::texts;

struct UsageError : std::runtime_error {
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

// Whether the command line ends with --remember (checked where it may).
bool rememberAsked(const Options& options) {
  return options.words.size() > 3 && options.words[3] == "--remember";
}

// Whether the command line ends with --replace (checked where it may).
bool replaceAsked(const Options& options) {
  return options.words.size() > 3 && options.words[3] == "--replace";
}

Envelope addressed(const std::string& id) {
  return windowclient::addressedTo(id);
}

template <class Rectangle>
std::string rectangleText(const Rectangle& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + "," +
         std::to_string(r.width()) + "," + std::to_string(r.height());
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
// How long each wait for the host lasts.
std::chrono::seconds patience(const Options& options) {
  return std::chrono::seconds(options.timeoutSeconds);
}

// The envelope to window `id`, asking besides for its rectangle: the
// rectangle is answered once everything else in the envelope has been
// applied (or refused), so it answers for the whole envelope.
Envelope withPositionAsked(const std::string& id) {
  return windowclient::positionRequestTo(id);
}

// "allow" or "refuse" (`prefix`) for request words[2] of window words[1],
// remembered when asked.
Envelope permissionAnswer(const Options& options, std::string_view prefix) {
  Envelope request = withPositionAsked(options.words[1]);
  request.mutable_command()->set_command(
      std::string(prefix) + options.words[2] +
      (rememberAsked(options) ? std::string(texts::kRememberSuffix) : ""));
  return request;
}

// How a command that makes one exchange with the host is carried out, the
// command line already checked.
struct Exchange {
  // The envelope sent; error events about its window refuse the command.
  Envelope (*request)(const Options& options);
  // Whether an envelope about that window is the answer waited for.
  bool (*answers)(const Envelope& m, const Options& options);
  // Prints what the command shows of the answer; the exit status.
  int (*finish)(const Envelope& answer, const Options& options);
};

int done(const Envelope&, const Options&) { return 0; }

int printRectangle(const Envelope& answer, const Options&) {
  std::cout << rectangleText(answer.getpositioninfo()) << "\n";
  return 0;
}

bool isPositionAnswer(const Envelope& m, const Options&) {
  return m.has_getpositioninfo();
}

// Each command: the arguments it needs (checked before the host is
// reached, so that a mistyped command is told as such even when no host
// runs, and an unquoted script or text is refused rather than cut at its
// first space), its help, and how it is carried out: one exchange with
// the host, or a course of its own (`run`), or without a host at all
// (`runAlone`).
struct Command {
  const char* name;
  std::vector<const char*> arguments;  // what each required one is
  const char* synopsis;                // what follows the name
  const char* help;                    // one line or more
  Exchange exchange{};
  int (*run)(const Options& options, CommandClient& host) = nullptr;
  int (*runAlone)(const Options& options) = nullptr;
};

int openWindow(const Options& options, CommandClient& host);
int watch(const Options& options, CommandClient& host);
int browse(const Options& options);

const Command kCommands[] = {
    {.name = "open",
     .arguments = {"an address"},
     .synopsis = "URL [--geometry X,Y,W,H] [--hidden] [--title T]",
     .help = "open a window; prints its id once its\npage is committed",
     .run = openWindow},
    {.name = "list",
     .arguments = {},
     .synopsis = "",
     .help = "print the open windows' ids, one a line",
     .exchange = {[](const Options&) {
                    return windowclient::commandTo(
                        std::string(windowclient::kHostId), texts::kList);
                  },
                  [](const Envelope& m, const Options&) {
                    return windowclient::isWindowList(m);
                  },
                  [](const Envelope& answer, const Options&) {
                    for (const auto& id : windowclient::listedWindows(answer)) {
                      std::cout << id << "\n";
                    }
                    return 0;
                  }}},
    {.name = "scale",
     .arguments = {},
     .synopsis = "",
     .help = "print how many device pixels a logical\npixel is (sizes and "
             "positions are logical)",
     .exchange = {[](const Options&) {
                    return windowclient::commandTo(
                        std::string(windowclient::kHostId), texts::kScale);
                  },
                  [](const Envelope& m, const Options&) {
                    return m.windowid() == windowclient::kHostId &&
                           m.has_command() &&
                           texts::argumentOf(m.command().command(),
                                             texts::kScalePrefix);
                  },
                  [](const Envelope& answer, const Options&) {
                    std::cout << *texts::argumentOf(answer.command().command(),
                                                    texts::kScalePrefix)
                              << "\n";
                    return 0;
                  }}},
    {.name = "navigate",
     .arguments = {"a window id", "an address"},
     .synopsis = "ID URL",
     .help = "load URL; waits until it is committed",
     .exchange = {[](const Options& options) {
                    Envelope request = addressed(options.words[1]);
                    request.mutable_url()->set_url(options.words[2]);
                    return request;
                  },
                  [](const Envelope& m, const Options&) {
                    return m.has_updateurlinfo();
                  },
                  done}},
    {.name = "eval",
     .arguments = {"a window id", "a script"},
     .synopsis = "ID SCRIPT",
     .help = "run SCRIPT in the page; prints its JSON result",
     .exchange = {
         [](const Options& options) {
           Envelope request = addressed(options.words[1]);
           request.mutable_executejsinfo()->set_script(options.words[2]);
           return request;
         },
         [](const Envelope& m, const Options&) {
           return m.has_javascriptreturninfo();
         },
         [](const Envelope& answer, const Options&) {
           const auto& result = answer.javascriptreturninfo();
           (result.flag() ? std::cout : std::cerr) << result.result() << "\n";
           return result.flag() ? 0 : 1;
         }}},
    {.name = "screenshot",
     .arguments = {"a window id", "a file"},
     .synopsis = "ID FILE [--replace]",
     .help = "write a PNG of the page to FILE; an\nexisting FILE is kept (an "
             "error) unless\n--replace is given",
     .exchange = {[](const Options& options) {
                    Envelope request = addressed(options.words[1]);
                    auto* shot = request.mutable_screenshotinfo();
                    shot->set_text(absolutePath(options.words[2]));
                    shot->set_value1(0);
                    shot->set_value2(replaceAsked(options) ? 1 : 0);
                    return request;
                  },
                  [](const Envelope& m, const Options&) {
                    return m.has_screenshotinfo();
                  },
                  done}},
    {.name = "pdf",
     .arguments = {"a window id", "a file"},
     .synopsis = "ID FILE [--replace]",
     .help = "print the page to the PDF file FILE; an\nexisting FILE is kept "
             "(an error) unless\n--replace is given",
     .exchange = {
         [](const Options& options) {
           Envelope request = addressed(options.words[1]);
           request.mutable_printtopdfinfo()->set_text(
               (replaceAsked(options) ? "replace " : "") +
               absolutePath(options.words[2]));
           return request;
         },
         [](const Envelope& m, const Options&) { return m.has_pdfeventinfo(); },
         [](const Envelope& answer, const Options&) {
           return answer.pdfeventinfo().flag() ? 0 : 1;
         }}},
    {.name = "terminate",
     .arguments = {"a window id"},
     .synopsis = "ID",
     .help = "end the page's web process (a page that\nhangs); the page loads "
             "again in a new one",
     .exchange = {[](const Options& options) {
                    return windowclient::commandTo(options.words[1],
                                                   texts::kTerminate);
                  },
                  [](const Envelope& m, const Options&) {
                    return m.has_renderprocessexitinfo();
                  },
                  done}},
    {.name = "move",
     .arguments = {"a window id", "X,Y,W,H"},
     .synopsis = "ID X,Y,W,H",
     .help = "move and resize; prints the new rectangle",
     .exchange = {[](const Options& options) {
                    Envelope request = withPositionAsked(options.words[1]);
                    const auto rect = parseRectangle(options.words[2]);
                    auto* position = request.mutable_position();
                    position->set_x(rect[0]);
                    position->set_y(rect[1]);
                    position->set_width(rect[2]);
                    position->set_height(rect[3]);
                    position->set_flag(false);
                    position->set_value64(0);
                    return request;
                  },
                  isPositionAnswer, printRectangle}},
    {.name = "position",
     .arguments = {"a window id"},
     .synopsis = "ID",
     .help = "print the window's rectangle X,Y,W,H",
     .exchange = {[](const Options& options) {
                    return withPositionAsked(options.words[1]);
                  },
                  isPositionAnswer, printRectangle}},
    {.name = "state",
     .arguments = {"a window id", "a state"},
     .synopsis = "ID STATE",
     .help = "normal, minimized, maximized, fullscreen,\nhidden or shown",
     .exchange = {[](const Options& options) {
                    Envelope request = withPositionAsked(options.words[1]);
                    request.mutable_windowstate()->set_state(options.words[2]);
                    return request;
                  },
                  isPositionAnswer, done}},
    {.name = "focus",
     .arguments = {"a window id"},
     .synopsis = "ID",
     .help = "bring the window forward with the keyboard\nin its page",
     .exchange = {[](const Options& options) {
                    Envelope request = withPositionAsked(options.words[1]);
                    request.mutable_command()->set_command(
                        std::string(texts::kFocus));
                    return request;
                  },
                  isPositionAnswer, done}},
    {.name = "close",
     .arguments = {"a window id"},
     .synopsis = "ID",
     .help = "close the window",
     .exchange = {[](const Options& options) {
                    return windowclient::commandTo(options.words[1],
                                                   texts::kClose);
                  },
                  [](const Envelope& m, const Options& options) {
                    return windowclient::isClosedEvent(m, options.words[1]);
                  },
                  done}},
    {.name = "decide-close",
     .arguments = {"a window id", "on or off"},
     .synopsis = "ID on|off",
     .help = "on: the user's closes of the window wait\nfor keep-open or "
             "allow-close (watch shows\n\"close-requested N\"); off: they "
             "close at once",
     .exchange = {[](const Options& options) {
                    Envelope request = withPositionAsked(options.words[1]);
                    request.mutable_command()->set_command(
                        std::string(texts::kDecideClosePrefix) +
                        options.words[2]);
                    return request;
                  },
                  isPositionAnswer, done}},
    {.name = "keep-open",
     .arguments = {"a window id", "a close request"},
     .synopsis = "ID REQUEST",
     .help = "keep the window open that the user asked\nto close "
             "(\"close-requested REQUEST\")",
     .exchange = {[](const Options& options) {
                    Envelope request = withPositionAsked(options.words[1]);
                    request.mutable_command()->set_command(
                        std::string(texts::kKeepOpenPrefix) + options.words[2]);
                    return request;
                  },
                  isPositionAnswer, done}},
    {.name = "allow-close",
     .arguments = {"a window id", "a close request"},
     .synopsis = "ID REQUEST",
     .help = "close now the window the user asked to\nclose "
             "(\"close-requested REQUEST\")",
     .exchange = {[](const Options& options) {
                    return windowclient::commandTo(
                        options.words[1],
                        std::string(texts::kAllowClosePrefix) +
                            options.words[2]);
                  },
                  [](const Envelope& m, const Options& options) {
                    return windowclient::isClosedEvent(m, options.words[1]);
                  },
                  done}},
    {.name = "allow",
     .arguments = {"a window id", "a request"},
     .synopsis = "ID REQUEST [--remember]",
     .help =
         "allow what the page asked for (watch shows\n\"request REQUEST "
         "KIND ORIGIN\"); --remember:\nfor that origin and kind from now on",
     .exchange = {[](const Options& options) {
                    return permissionAnswer(options, texts::kAllowPrefix);
                  },
                  isPositionAnswer, done}},
    {.name = "refuse",
     .arguments = {"a window id", "a request"},
     .synopsis = "ID REQUEST [--remember]",
     .help = "refuse what the page asked for; --remember:\nfor that origin "
             "and kind from now on",
     .exchange = {[](const Options& options) {
                    return permissionAnswer(options, texts::kRefusePrefix);
                  },
                  isPositionAnswer, done}},
    {.name = "notification-shown",
     .arguments = {"a window id", "a notification"},
     .synopsis = "ID NOTIFICATION",
     .help = "say the product showed the page's\nnotification itself (else the "
             "desktop shows it)",
     .exchange = {[](const Options& options) {
                    Envelope request = withPositionAsked(options.words[1]);
                    request.mutable_command()->set_command(
                        std::string(texts::kNotificationShownPrefix) +
                        options.words[2]);
                    return request;
                  },
                  isPositionAnswer, done}},
    {.name = "watch",
     .arguments = {},
     .synopsis = "[--json]",
     .help = "print every event, one a line, until stopped",
     .run = watch},
    {.name = "reply",
     .arguments = {"a window id", "a request id", "a text"},
     .synopsis = "ID REQUEST TEXT",
     .help = "answer the page's window.tarvex.postMessage\nrequest REQUEST "
             "(shown by watch as\n\"message REQUEST ORIGIN <text>\") with TEXT",
     .exchange = {[](const Options& options) {
                    return windowclient::commandTo(
                        options.words[1],
                        texts::reply(options.words[2], options.words[3]));
                  },
                  [](const Envelope& m, const Options& options) {
                    return windowclient::isRepliedEvent(m, options.words[1],
                                                        options.words[2]);
                  },
                  done}},
    {.name = "trust",
     .arguments = {"a window id", "an origin"},
     .synopsis = "ID ORIGIN",
     .help = "let pages of ORIGIN (scheme://host[:port],\nor file:///folder/) "
             "in the window hold\nwindow.tarvex and be navigated to",
     .exchange = {[](const Options& options) {
                    Envelope request = withPositionAsked(options.words[1]);
                    request.mutable_command()->set_command(
                        texts::trust(options.words[2]));
                    return request;
                  },
                  isPositionAnswer, done}},
    {.name = "browse",
     .arguments = {"an address"},
     .synopsis = "URL",
     .help =
         "open the http or https address URL in the\nuser's browser "
         "(xdg-open), as for a\nrefused navigation (\"navigation-refused\")",
     .runAlone = browse},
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
  for (const Command& command : kCommands) {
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

std::string commandUsageText(const Command& command) {
  std::string line = std::string("                 ") + command.name;
  if (*command.synopsis) line += std::string(" ") + command.synopsis;
  return kUsageLine + line + "\n" + indented(command.help, "  ") + "\n" +
         kUsageNotes;
}

const Command* findCommand(const std::string& name) {
  const auto* found =
      std::find_if(std::begin(kCommands), std::end(kCommands),
                   [&](const Command& known) { return name == known.name; });
  return found == std::end(kCommands) ? nullptr : found;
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
      const Command* command =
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
    throw windowclient::Unreachable(
        "no session: give --session, --socket or set "
        "TARVEX_SESSION_ID");
  }
  std::optional<std::string> published;
  try {
    published = agent::vorn::endpointregistry::readPublished(
        "TarvexWindowCommandSocket", options.session);
  } catch (const std::runtime_error& untrusted) {
    throw windowclient::Unreachable(std::string(untrusted.what()) +
                                    "; not trusted, nothing sent");
  }
  std::string path = published.value_or("");
  path = path.substr(0, path.find('\n'));
  if (path.empty()) {
    throw windowclient::Unreachable(
        "no window host publishes a command socket for "
        "session " +
        options.session);
  }
  return path;
}

// Nothing is sent to a socket another user serves: the listener's
// credentials, as the kernel gives them, must be this user's.

void checkUsage(const Options& options) {
  const std::string& command = options.words[0];
  const Command* usage = findCommand(command);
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
  } else if (command == "allow" || command == "refuse") {
    if (given > 3 || (given == 3 && options.words[3] != "--remember")) {
      throw UsageError(command +
                       " takes a window id, a request and --remember");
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

int openWindow(const Options& options, CommandClient& host) {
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
  const std::string id = host.awaitAnswer(
                                 token,
                                 [&](const Envelope& m) {
                                   return m.has_newwindowinfo() &&
                                          m.newwindowinfo().text5() == token;
                                 },
                                 patience(options))
                             .windowid();
  // Ready for scripts once its first page is committed.
  host.awaitAnswer(
      id,
      [&](const Envelope& m) {
        return m.windowid() == id && m.has_updateurlinfo();
      },
      patience(options));
  std::cout << id << "\n";
  return 0;
}

// Hands `url` to the desktop's opener. Only web addresses: the address may
// come from a page, and a file or another scheme would be opened by
// whatever program the desktop has for it.
int browse(const Options& options) {
  const std::string& url = options.words[1];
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

int watch(const Options& options, CommandClient& host) {
  const bool json = options.words.size() > 1;  // --json, checked
  // Answers go to their asker alone: the watcher asks for the window
  // list itself, which also shows that it is connected.
  host.send(windowclient::commandTo(std::string(windowclient::kHostId),
                                    texts::kList));
  for (;;) {
    const auto event = host.next(windowclient::Clock::time_point::max());
    if (!event) continue;
    std::cout << (json ? tarvexctl::eventJson(*event)
                       : tarvexctl::eventLine(*event))
              << std::endl;
  }
}

// The one exchange of `command`: its request sent, its answer awaited and
// shown.
int exchange(const Command& command, const Options& options,
             CommandClient& host) {
  const Envelope request = command.exchange.request(options);
  host.send(request);
  const Envelope answer = host.awaitAnswer(
      request.windowid(),
      [&](const Envelope& m) {
        return m.windowid() == request.windowid() &&
               command.exchange.answers(m, options);
      },
      patience(options));
  return command.exchange.finish(answer, options);
}

// Carries out the checked command line `options`.
int run(const Options& options) {
  const Command& command = *findCommand(options.words[0]);
  if (command.runAlone) return command.runAlone(options);
  CommandClient host(socketPath(options));
  return command.run ? command.run(options, host)
                     : exchange(command, options, host);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parseOptions(argc, argv);
    checkUsage(options);
    return run(options);
  } catch (const UsageError& error) {
    std::cerr << "tarvexctl: " << error.what() << "\n\n" << usageText();
    return 2;
  } catch (const windowclient::Refused& error) {
    std::cerr << "tarvexctl: refused: " << error.what() << "\n";
    return 1;
  } catch (const windowclient::Unreachable& error) {
    std::cerr << "tarvexctl: " << error.what() << "\n";
    return 3;
  } catch (const windowclient::ConnectionClosed& error) {
    std::cerr << "tarvexctl: " << error.what() << "\n";
    return 3;
  } catch (const windowclient::TimedOut& error) {
    std::cerr << "tarvexctl: " << error.what() << "\n";
    return 4;
  } catch (const std::exception& error) {
    std::cerr << "tarvexctl: " << error.what() << "\n";
    return 1;
  }
}
