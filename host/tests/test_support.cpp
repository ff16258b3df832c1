/*
 * Test helpers for the host tests, each holding its change only for its own lifetime. LogRecorder
 * registers an observer with the log admin and keeps every captured record. ScopedMask and
 * ScopedEnvironment change a channel's enabled severities or an environment variable and reset
 * them when destroyed. Arguments builds an argc/argv pair and TemporaryDirectory a folder that is
 * deleted with it. fakeSystemCalls writes a journal entry for each system call the host makes, so
 * tests can compare that journal with an expected order.
 */
#include "test_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "journal/journal.h"

namespace tarvexwindow::testing {

using ostra::log::local::admin;
using ostra::log::local::CapturedRecord;

LogRecorder::LogRecorder() {
  // Records may arrive from other threads, so each one is appended under mutex_. The lambda
  // captures this, so the observer must be removed in the destructor before the recorder goes
  // away.
  id_ = admin::get()->addObserver([this](const CapturedRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
  });
}

LogRecorder::~LogRecorder() { admin::get()->removeObserver(id_); }

// Returns a copy taken under the lock, so callers can iterate while writers keep appending.
std::vector<CapturedRecord> LogRecorder::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::vector<std::string> LogRecorder::lines(const std::string& channel) const {
  std::vector<std::string> lines;
  for (const auto& record : records()) {
    if (record.channel == channel) {
      // Each line is the numeric severity, a space and the text. An information record
      // "AppInitialize done" with severity 4 becomes "4 AppInitialize done".
      lines.push_back(std::to_string(record.severity) + " " + record.text);
    }
  }
  return lines;
}

ScopedMask::ScopedMask(std::string channel, ostra::log::Severity mask)
    : channel_(std::move(channel)) {
  admin::get()->setEnabledSeverities(channel_, mask);
}

ScopedMask::~ScopedMask() {
  // Resets the channel to all severities rather than to the mask it had before.
  admin::get()->setEnabledSeverities(channel_, ostra::log::kAllSeverities);
}

std::optional<std::string> environmentValue(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

ScopedEnvironment::ScopedEnvironment(std::string name,
                                     std::optional<std::string> value)
    : name_(std::move(name)), previous_(environmentValue(name_)) {
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

Arguments::Arguments(std::vector<std::string> switches) {
  strings_.push_back("TARVEXWindow");
  for (auto& value : switches) strings_.push_back(std::move(value));
  // The pointers are taken only after every string has been added, so no later push_back can move
  // the strings and leave a pointer dangling. The trailing nullptr ends argv as the C convention
  // requires.
  for (auto& value : strings_) pointers_.push_back(value.data());
  pointers_.push_back(nullptr);
}

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tarvexwindow-test-XXXXXX")
          .string();
  // mkdtemp fills in the XXXXXX in place and returns null on failure.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

SystemCalls fakeSystemCalls(pid_t pid, int groupResult, uid_t uid) {
  SystemCalls system;
  system.processId = [pid] { return pid; };
  // Journals "setpgid <process> <group>" and returns groupResult as the result of setpgid.
  system.setProcessGroup = [groupResult](pid_t process, pid_t group) {
    standin::journal::record("setpgid " + std::to_string(process) + " " +
                             std::to_string(group));
    return groupResult;
  };
  system.effectiveUserId = [uid] { return uid; };
  system.initToolkit = [](int* argc, char***) {
    standin::journal::record("gtk_init " + std::to_string(*argc));
    return true;
  };
  system.endForToolkit = [](int*, char***) {
    standin::journal::record("gtk_init ends the process");
    // Throws in place of ending the process, so the test can catch ToolkitEndedProcess and
    // continue.
    throw ToolkitEndedProcess();
  };
  return system;
}

std::vector<std::string> journalEntriesStartingWith(
    const std::vector<std::string>& prefixes) {
  std::vector<std::string> matching;
  for (const auto& entry : standin::journal::entries()) {
    for (const auto& prefix : prefixes) {
      if (entry.rfind(prefix, 0) == 0) {
        matching.push_back(entry);
        // The break makes an entry that matches several prefixes appear only once.
        break;
      }
    }
  }
  return matching;
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened yields an empty string.
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace tarvexwindow::testing
