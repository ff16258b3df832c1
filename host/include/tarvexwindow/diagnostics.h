// The window host's diagnostics: its three log channels, the severities it
// writes at, and the hand-over of the diagnostic destination.
//
// Channels are process-wide loggers built during static initialisation and
// destroyed after main returns. Messages are written with the logger's
// write(severity, parts...): a message of severity S only when bit S is set
// in the channel's mask (the text is not even formatted otherwise) and the
// logging core is enabled.
//
// Thread-safety: the loggers may be used from any thread (see diaglog.h);
// the destination functions change the process environment and belong to
// the main thread's start-up. ErrorEcho may see records from any thread.
#pragma once

#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cef/command_line.h"
#include "diaglog/diaglog.h"

namespace tarvexwindow {

// "tarvexwindow::cefclient": process group, session id and endpoint.
extern ostra::log::diagnostic_logger cefclientChannel;
// "tarvexwindow::test": the browser process's start-up messages.
extern ostra::log::diagnostic_logger testChannel;
// "tarvexwindow::cefclientgtk": the child process's message.
extern ostra::log::diagnostic_logger cefclientGtkChannel;

namespace severity {
inline constexpr ostra::log::Severity kProgress = 4;
inline constexpr ostra::log::Severity kInformation = 8;
inline constexpr ostra::log::Severity kTraceEntry = 32;
inline constexpr ostra::log::Severity kTraceExit = 64;
inline constexpr ostra::log::Severity kTraceReturn = 128;
inline constexpr ostra::log::Severity kError = 512;
}  // namespace severity

// The environment variable and the switch naming the diagnostic
// destination.
inline constexpr char kDiagnosticDestVariable[] = "ORV_DIAGNOSTIC_DEST";
inline constexpr char16_t kDiagnosticDestVariable16[] = u"ORV_DIAGNOSTIC_DEST";
inline constexpr char kDiagnosticDestSwitch[] = "orvDiagnosticDest";

// Outside text (switch values, addresses, environment values, file names)
// as it may appear in a record: every control character (including NUL,
// newline, carriage return and escape) becomes \xNN and a backslash
// becomes \\, so one record is always one line and no input can forge one.
std::string escapeControlCharacters(std::string_view text);

// As escapeControlCharacters, and a double quote becomes \": for a value
// shown between double quotes.
std::string printable(std::string_view value);

// Start-up, every process: the destination from the environment. A
// non-empty variable is removed from the environment, so that processes
// started before the destination is applied do not inherit it.
std::u16string takeDiagnosticDestination();

// Browser process, after the browser framework is initialised: the switch
// replaces `diagnosticDest` when present (even when empty); a non-empty
// destination is handed to the log administration and written back to the
// environment. When the administration refuses the destination, one line
// saying why goes to standard error and start-up goes on: diagnostics must
// never stop the host.
void applyDiagnosticDestination(const CefCommandLine& commandLine,
                                std::u16string& diagnosticDest);

// Error records (severity 512) of every channel, copied to a stream
// (standard error) while the process has no diagnostic destination, so that
// a person who starts the host by hand sees why it did what it did. One line
// each: "TARVEXWindow: error: <channel>: <text>", control characters
// escaped. Until the destination is decided the lines are held; with a
// destination in use they are dropped and nothing is copied.
//
// Owned by whoever builds it; it watches the log administration from
// construction to destruction. Records may arrive on any thread.
class ErrorEcho {
 public:
  explicit ErrorEcho(std::ostream& out);
  ~ErrorEcho();
  ErrorEcho(const ErrorEcho&) = delete;
  ErrorEcho& operator=(const ErrorEcho&) = delete;

  // Once: writes the held lines and copies later errors when
  // `destinationInUse` is false; drops them and copies nothing otherwise.
  void destinationDecided(bool destinationInUse);

 private:
  enum class Mode { kHolding, kCopying, kSilent };
  void onRecord(const ostra::log::local::CapturedRecord& record);

  std::ostream& out_;  // written under mutex_
  std::mutex mutex_;
  Mode mode_ = Mode::kHolding;     // guarded by mutex_
  std::vector<std::string> held_;  // guarded by mutex_
  int observerId_ = 0;
};

// The log administration's destination is in use (false when it cannot be
// asked).
bool diagnosticDestinationInUse() noexcept;

}  // namespace tarvexwindow
