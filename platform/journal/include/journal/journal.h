// Stand-in only: the journal every stand-in of this folder keeps, so that
// tests can check which outside calls a program made and in which order.
//
// Each stand-in records one entry per call it receives (its name, then the
// arguments that matter, separated by single spaces). The most recent
// kMaxEntries entries are kept in memory, each cut to at most
// kMaxEntryText bytes of text (marked as cut, as the log marks a record:
// ostra::log::boundedText), so a long-running process or outside text of
// any length cannot grow it without bound. Each is also written to the
// diagnostic log on channel "platform::journal" at severity 16, so a person
// reading the log sees the same order. In the log, control characters become
// \xNN and a backslash becomes \\ (escapeForLog), so an argument can never
// break an entry over lines or forge a record.
//
// Thread-safety: every function may be called from any thread. The
// observer runs on the recording thread, outside the journal's lock, after
// the entry has been stored; it must not record entries itself.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#define STANDIN_JOURNAL_EXPORT __attribute__((visibility("default")))

namespace standin::journal {

// Severity of the journal's own log records.
inline constexpr unsigned int kLogSeverity = 16;

// The entries kept (the oldest go first), and the most text of one.
inline constexpr std::size_t kMaxEntries = 10000;
inline constexpr std::size_t kMaxEntryText = 4096;

// `entry` as the log shows it (see above).
STANDIN_JOURNAL_EXPORT std::string escapeForLog(const std::string& entry);

// Stores `entry` and writes it, escaped, to the diagnostic log.
STANDIN_JOURNAL_EXPORT void record(const std::string& entry);

// Stores `entry` without writing it to the log (for stand-ins that log the
// call on a channel of their own).
STANDIN_JOURNAL_EXPORT void recordQuietly(const std::string& entry);

// The entries stored since the start or the last clear(), oldest first
// (at most the last kMaxEntries).
STANDIN_JOURNAL_EXPORT std::vector<std::string> entries();

STANDIN_JOURNAL_EXPORT void clear();

// Calls `observer` with each entry stored from now on (replacing any
// previous observer); an empty function removes it. Lets a test look at the
// process's state at the moment a given call is made.
STANDIN_JOURNAL_EXPORT void setObserver(
    std::function<void(const std::string&)> observer);

}  // namespace standin::journal
