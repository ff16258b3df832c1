// One running tarvex-web-helper, seen from the host: the process, the pipe
// that carries envelopes to it and the one that carries its answers back.
//
// Writes never block the main loop: frames wait in an outgoing buffer that
// a main-loop watch drains as the helper reads. Incoming frames are decoded
// as they arrive and handed to the owner; the process's end is reported
// once, with its wait status.
//
// Threading: the GTK main thread only (every callback runs from the default
// main context). Ownership: the owner holds the object; destroying it closes
// the helper's input, waits a bounded time for it to exit and kills it
// otherwise, so no helper outlives its object.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "cefclient_messages.pb.h"
#include "windowframing/framing.h"

namespace nativewindow_detail {

class WebHelperProcess {
 public:
  using MessageHandler =
      std::function<void(const cefclient_messages::windowMessage&)>;
  // Gets the wait status; the object may be destroyed inside it.
  using ExitHandler = std::function<void(int status)>;

  // Starts `program` with `extraEnvironment` ("NAME=value" entries) added
  // to the host's. Throws std::runtime_error when it cannot be started.
  WebHelperProcess(const std::string& program,
                   const std::vector<std::string>& extraEnvironment,
                   MessageHandler onMessage, ExitHandler onExit);
  ~WebHelperProcess();
  WebHelperProcess(const WebHelperProcess&) = delete;
  WebHelperProcess& operator=(const WebHelperProcess&) = delete;

  void send(const cefclient_messages::windowMessage& message);
  pid_t pid() const { return pid_; }
  // Bytes sent but not yet taken by the helper.
  std::size_t queuedBytes() const { return pending_.size() - written_; }

 private:
  // The constructor's steps.
  void spawn(const std::string& program,
             const std::vector<std::string>& extraEnvironment);
  void keepPipesToThisProcess();
  void watchOutput();
  void watchExit();
  static int onOutputReadable(int fd, unsigned condition, void* self);
  static int onInputWritable(int fd, unsigned condition, void* self);
  static void onChildExit(int pid, int status, void* self);
  bool readOutput();
  bool flushInput();
  void stopReading();
  void closeInput();

  pid_t pid_ = -1;
  int inputFd_ = -1;   // the helper's standard input (we write)
  int outputFd_ = -1;  // the helper's standard output (we read)
  unsigned readWatch_ = 0;
  unsigned writeWatch_ = 0;
  unsigned childWatch_ = 0;
  // Framed envelopes; [written_, end) not yet written. Written bytes are
  // dropped from the front only once they are the larger part, so draining
  // costs time in proportion to what is sent, however much waits.
  std::string pending_;
  std::size_t written_ = 0;
  windowframing::FrameDecoder decoder_;
  MessageHandler onMessage_;
  ExitHandler onExit_;
};

}  // namespace nativewindow_detail
