/*
 * Makes outside text fit on one unambiguous log line, moves the diagnostic destination from the
 * environment into the log library, and decides where error records go. takeDiagnosticDestination
 * runs first. applyDiagnosticDestination runs once the command line is known. ErrorEcho then gets
 * destinationDecided with the result of diagnosticDestinationInUse: it either drops what it held
 * or writes it out and keeps copying. The three channel objects are written by the host's other
 * files.
 */
#include "tarvexwindow/diagnostics.h"

#include <iostream>
#include <stdexcept>

#include "textenv/i18n.h"

namespace tarvexwindow {

ostra::log::diagnostic_logger cefclientChannel("tarvexwindow::cefclient");
ostra::log::diagnostic_logger testChannel("tarvexwindow::test");
ostra::log::diagnostic_logger cefclientGtkChannel("tarvexwindow::cefclientgtk");

namespace {

// Control bytes below 0x20 and DEL become \xHH in lowercase hex. For example, a newline (0x0a) has
// high nibble 0 and low nibble 10, so it gives "\x0a". The backslash is doubled so a literal
// "\x0a" in the input cannot pass for an escaped byte. The double quote is escaped only when
// escapeQuotes is set. Bytes from 0x80 up pass unchanged, so UTF-8 stays readable.
void appendEscaped(std::string& out, char c, bool escapeQuotes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7f) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  } else if (c == '\\' || (escapeQuotes && c == '"')) {
    out += '\\';
    out += c;
  } else {
    out += c;
  }
}

// The catch-all keeps the noexcept promise: its callers are catch blocks, and the stream may
// throw. The reason is escaped because it can carry a path from the environment or the command
// line.
void reportUnusableDestination(const char* reason) noexcept {
  try {
    std::cerr << "TARVEXWindow: diagnostic destination not used: "
              << escapeControlCharacters(reason) << std::endl;
  } catch (...) {
    // Standard error is the last resort; nothing is left to tell.
  }
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) appendEscaped(out, c, false);
  return out;
}

std::string printable(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) appendEscaped(out, c, true);
  return out;
}

std::u16string takeDiagnosticDestination() {
  std::u16string diagnosticDest = lingo::i18n::getenv(kDiagnosticDestVariable);
  // An empty-but-set variable is left alone: there is nothing to hide.
  if (!diagnosticDest.empty()) lingo::i18n::unsetenv(kDiagnosticDestVariable);
  return diagnosticDest;
}

void applyDiagnosticDestination(const CefCommandLine& commandLine,
                                std::u16string& diagnosticDest) {
  // A switch that is present wins even with an empty value. That clears a destination taken from
  // the environment, the early return follows, and the variable stays removed.
  if (commandLine.hasSwitch(kDiagnosticDestSwitch)) {
    diagnosticDest =
        commandLine.getSwitchValue(kDiagnosticDestSwitch).toString16();
  }
  if (diagnosticDest.empty()) return;
  try {
    const auto admin = ostra::log::local::admin::get();
    admin->setDestination(lingo::i18n::to_string(diagnosticDest));
  } catch (const std::exception& error) {
    // Diagnostics must never stop the window host: a destination the log
    // library rejects leaves the logs where they were, and start-up goes
    // on. Nothing would show the loss otherwise, so say it once.
    reportUnusableDestination(error.what());
  } catch (...) {
    reportUnusableDestination("unknown error");
  }
  // Reached on success and on rejection alike, so the variable is put back with the value in
  // effect even when the log refused it.
  lingo::i18n::setenv(kDiagnosticDestVariable16, diagnosticDest, 1, false);
}

ErrorEcho::ErrorEcho(std::ostream& out) : out_(out) {
  observerId_ = ostra::log::local::admin::get()->addObserver(
      [this](const ostra::log::local::CapturedRecord& record) {
        onRecord(record);
      });
}

ErrorEcho::~ErrorEcho() {
  ostra::log::local::admin::get()->removeObserver(observerId_);
}

// Only error records are echoed. The line is built before the lock is taken, keeping the locked
// part short for records from other threads.
void ErrorEcho::onRecord(const ostra::log::local::CapturedRecord& record) {
  if (record.severity != severity::kError) return;
  std::string line = "TARVEXWindow: error: " + record.channel + ": " +
                     escapeControlCharacters(record.text) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode_ == Mode::kHolding) {
    held_.push_back(std::move(line));
  } else if (mode_ == Mode::kCopying) {
    out_ << line << std::flush;
  }
}

// Only a call made while holding has any effect; after it the mode is silent or copying and never
// returns to holding, so later calls return at once.
void ErrorEcho::destinationDecided(bool destinationInUse) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode_ != Mode::kHolding) return;
  mode_ = destinationInUse ? Mode::kSilent : Mode::kCopying;
  if (!destinationInUse) {
    for (const std::string& line : held_) out_ << line;
    out_ << std::flush;
  }
  held_.clear();
}

bool diagnosticDestinationInUse() noexcept {
  try {
    return !ostra::log::local::admin::get()->destination().empty();
  } catch (...) {
    return false;
  }
}

}  // namespace tarvexwindow
