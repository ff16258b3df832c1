/*
 * Keeps the journal as one process-wide Journal behind a single mutex. record and recordQuietly
 * both go through store, which appends a cut copy, drops the oldest entry once the cap is passed,
 * and then calls the observer. record also writes the cut, escaped text to the log channel.
 * entries, clear and setObserver take the same lock, so they see whole entries only.
 */
#include "journal/journal.h"

#include <deque>
#include <mutex>

#include "diaglog/diaglog.h"

namespace standin::journal {
namespace {

ostra::log::diagnostic_logger journalChannel("platform::journal");

struct Journal {
  std::mutex mutex;
  std::deque<std::string> entries;                   // guarded by mutex
  std::function<void(const std::string&)> observer;  // guarded by mutex
};

Journal& theJournal() {
  // Never destroyed: stand-ins may record from static destructors.
  static Journal* const journal = new Journal;
  return *journal;
}

void store(const std::string& entry) {
  Journal& journal = theJournal();
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard<std::mutex> lock(journal.mutex);
    journal.entries.push_back(ostra::log::boundedText(entry, kMaxEntryText));
    // A push can take the size at most one over the cap, so one pop restores it: 10000 entries
    // plus a push makes 10001, and the pop brings it back to 10000.
    if (journal.entries.size() > kMaxEntries) journal.entries.pop_front();
    // The observer is copied under the lock and called after the lock is released, so a slow
    // observer never blocks other recorders, and setObserver may replace it meanwhile.
    observer = journal.observer;
  }
  if (observer) observer(entry);
}

}  // namespace

std::string escapeForLog(const std::string& entry) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(entry.size());
  for (const char c : entry) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes and DEL become four characters. For example, newline (0x0a) gives 0 from byte
    // >> 4 and 'a' from byte & 0xf, so it is written as \x0a. Bytes of 0x80 and above are copied
    // unchanged.
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      // Doubling the backslash keeps literal text such as "\x0a" apart from an escaped control
      // byte.
      if (c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

void record(const std::string& entry) {
  store(entry);
  // Entries carry outside text (addresses, paths, switch values); escaped,
  // one entry stays one log record on one line.
  journalChannel.write(kLogSeverity, escapeForLog(ostra::log::boundedText(
                                         entry, kMaxEntryText)));
}

void recordQuietly(const std::string& entry) { store(entry); }

std::vector<std::string> entries() {
  Journal& journal = theJournal();
  std::lock_guard<std::mutex> lock(journal.mutex);
  return {journal.entries.begin(), journal.entries.end()};
}

void clear() {
  Journal& journal = theJournal();
  std::lock_guard<std::mutex> lock(journal.mutex);
  // Only the entries go; any observer set earlier stays installed.
  journal.entries.clear();
}

void setObserver(std::function<void(const std::string&)> observer) {
  Journal& journal = theJournal();
  std::lock_guard<std::mutex> lock(journal.mutex);
  journal.observer = std::move(observer);
}

}  // namespace standin::journal
