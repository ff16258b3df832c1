#include "web_helper_process.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "web_sandbox.h"

namespace nativewindow_detail {
namespace {

// How long a helper whose input closed may take to exit before it is
// killed: long enough for WebKit to end its own processes in order.
constexpr auto kExitGrace = std::chrono::seconds(3);

std::vector<std::string> environmentWith(
    const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    if (!isWithheldFromHelper(*entry)) entries.emplace_back(*entry);
  }
  for (const std::string& added : extra) {
    const std::string name = added.substr(0, added.find('=') + 1);
    std::erase_if(entries, [&](const std::string& e) {
      return e.compare(0, name.size(), name) == 0;
    });
    entries.push_back(added);
  }
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reaps `pid`, killing it if it has not exited within the grace period.
void reap(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

WebHelperProcess::WebHelperProcess(
    const std::string& program,
    const std::vector<std::string>& extraEnvironment, MessageHandler onMessage,
    ExitHandler onExit)
    : onMessage_(std::move(onMessage)), onExit_(std::move(onExit)) {
  spawn(program, extraEnvironment);
  keepPipesToThisProcess();
  watchOutput();
  watchExit();
}

// Starts the helper with its standard input and output as our pipes; every
// other descriptor of the host is closed in the helper.
void WebHelperProcess::spawn(const std::string& program,
                             const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> argv{program};
  std::vector<std::string> envp = environmentWith(extraEnvironment);
  auto argvPointers = pointersTo(argv);
  auto envpPointers = pointersTo(envp);
  GError* error = nullptr;
  GPid pid = 0;
  if (!g_spawn_async_with_pipes(nullptr, argvPointers.data(),
                                envpPointers.data(), G_SPAWN_DO_NOT_REAP_CHILD,
                                nullptr, nullptr, &pid, &inputFd_, &outputFd_,
                                nullptr, &error)) {
    const std::string reason = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot start " + program + ": " + reason);
  }
  pid_ = pid;
}

// Our ends of the pipes never block the main loop, and no later child
// inherits them.
void WebHelperProcess::keepPipesToThisProcess() {
  setNonBlocking(inputFd_);
  setNonBlocking(outputFd_);
  ::fcntl(inputFd_, F_SETFD, FD_CLOEXEC);
  ::fcntl(outputFd_, F_SETFD, FD_CLOEXEC);
}

// The helper's answers are read as they arrive.
void WebHelperProcess::watchOutput() {
  readWatch_ = g_unix_fd_add(
      outputFd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      reinterpret_cast<GUnixFDSourceFunc>(&onOutputReadable), this);
}

// The helper's end is reported once, with its wait status.
void WebHelperProcess::watchExit() {
  childWatch_ = g_child_watch_add(pid_, &onChildExit, this);
}

WebHelperProcess::~WebHelperProcess() {
  stopReading();
  closeInput();
  if (childWatch_) {
    g_source_remove(childWatch_);
    reap(pid_);
  }
}

void WebHelperProcess::send(const cefclient_messages::windowMessage& message) {
  if (inputFd_ < 0) return;
  windowframing::appendFrame(pending_, message);
  if (!writeWatch_ && !flushInput()) closeInput();
}

int WebHelperProcess::onInputWritable(int, unsigned, void* self) {
  auto* helper = static_cast<WebHelperProcess*>(self);
  if (helper->flushInput() && !helper->pending_.empty()) {
    return G_SOURCE_CONTINUE;
  }
  helper->writeWatch_ = 0;
  if (helper->inputFd_ >= 0 && !helper->pending_.empty()) helper->closeInput();
  return G_SOURCE_REMOVE;
}

// Writes what the pipe takes now; false when the helper no longer reads.
bool WebHelperProcess::flushInput() {
  while (written_ < pending_.size()) {
    const ssize_t n = ::write(inputFd_, pending_.data() + written_,
                              pending_.size() - written_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) return false;
    written_ += static_cast<std::size_t>(n);
  }
  if (written_ == pending_.size()) {
    // Emptied: the room a burst took is given back.
    std::string().swap(pending_);
    written_ = 0;
  } else if (written_ > pending_.size() / 2) {
    pending_.erase(0, written_);
    written_ = 0;
  }
  if (!pending_.empty() && !writeWatch_) {
    writeWatch_ = g_unix_fd_add(
        inputFd_, G_IO_OUT,
        reinterpret_cast<GUnixFDSourceFunc>(&onInputWritable), this);
  }
  return true;
}

int WebHelperProcess::onOutputReadable(int, unsigned, void* self) {
  auto* helper = static_cast<WebHelperProcess*>(self);
  if (helper->readOutput()) return G_SOURCE_CONTINUE;
  helper->readWatch_ = 0;
  helper->stopReading();
  return G_SOURCE_REMOVE;
}

// Hands over every complete envelope; false once the output has ended or
// carried something unreadable (the exit watch then reports the end).
bool WebHelperProcess::readOutput() {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(outputFd_, buffer, sizeof buffer);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    decoder_.feed(buffer, static_cast<std::size_t>(n));
    try {
      while (auto message = decoder_.nextEnvelope()) onMessage_(*message);
    } catch (const windowframing::FrameError&) {
      ::kill(pid_, SIGKILL);  // a helper that garbles its output is broken
      return false;
    }
  }
}

void WebHelperProcess::stopReading() {
  if (readWatch_) g_source_remove(readWatch_);
  readWatch_ = 0;
  if (outputFd_ >= 0) ::close(outputFd_);
  outputFd_ = -1;
}

void WebHelperProcess::closeInput() {
  if (writeWatch_) g_source_remove(writeWatch_);
  writeWatch_ = 0;
  if (inputFd_ >= 0) ::close(inputFd_);
  inputFd_ = -1;
  pending_.clear();
  written_ = 0;
}

void WebHelperProcess::onChildExit(int pid, int status, void* self) {
  auto* helper = static_cast<WebHelperProcess*>(self);
  g_spawn_close_pid(pid);
  helper->childWatch_ = 0;
  // What the helper wrote before it ended still counts.
  if (helper->outputFd_ >= 0) helper->readOutput();
  helper->stopReading();
  helper->closeInput();
  helper->onExit_(status);  // may destroy the helper
}

}  // namespace nativewindow_detail
