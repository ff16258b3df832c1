/*
 * Cuts over-long record text without splitting a UTF-8 character, keeps a per-thread counter, and
 * builds a channel logger whose records carry channel, severity, nesting depth and a UTC time
 * stamp. The logger registers with the local administration once its attributes are in place and
 * unregisters when destroyed. openRecord sets the one shared severity attribute and opens the
 * record under an exclusive lock, so each record gets the severity its own caller passed.
 */
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/function.hpp>

#include "diaglog/diaglog.h"

namespace ostra::log {

std::string boundedText(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[keep] is the first byte dropped. If it continues a character, the kept part would end
  // halfway through it. Example: "abcdefg\xc3\xa9xyz" with limit 8 has a continuation byte at
  // index 8, so keep falls to 7.
  std::size_t keep = limit;
  // Back to the start of a UTF-8 character (continuation bytes are
  // 10xxxxxx), so the part kept stays valid text.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xc0) == 0x80) {
    --keep;
  }
  // The marker comes after the cut, so the result can exceed limit by the marker's length. The
  // count is the whole original size.
  return text.substr(0, keep) + " [cut: " + std::to_string(text.size()) +
         " bytes in all]";
}

int PerThreadCounter::value() const {
  const int* value = value_.get();
  // A thread that has never incremented or decremented reads 0 instead of dereferencing nothing.
  return value ? *value : 0;
}

void PerThreadCounter::increment() {
  // Created on this thread's first use, so a decrement before any increment gives -1.
  if (!value_.get()) value_.reset(new int(0));
  ++*value_;
}

void PerThreadCounter::decrement() {
  if (!value_.get()) value_.reset(new int(0));
  --*value_;
}

basic_diagnostic_logger<char>::basic_diagnostic_logger(
    const std::string& channel)
    : core(boost::log::core::get()), channel_(channel) {
  namespace attrs = boost::log::attributes;
  attributes.insert("Channel", attrs::constant<std::string>(channel_));
  attributes.insert("Severity", severity_);
  // Evaluated as each record opens, so it reads the depth of the thread that writes.
  attributes.insert("NestingDepth", attrs::make_function([this] {
                      return nestingDepth.value();
                    }));
  attributes.insert("TimeStamp", attrs::utc_clock());
  local::admin::get()->registerLogger(this);
}

basic_diagnostic_logger<char>::~basic_diagnostic_logger() {
  local::admin::get()->unregisterLogger(this);
}

boost::log::record basic_diagnostic_logger<char>::openRecord(
    Severity severity) {
  // With logging off, gives an empty record without taking the lock.
  if (!core->get_logging_enabled()) return boost::log::record();
  // severity_ is one value for all threads. Without this lock, another writer could set its
  // severity between these two steps and the record would carry it.
  boost::unique_lock<boost::shared_mutex> lock(writeLock);
  severity_.set_value(severity);
  return core->open_record(attributes);
}

}  // namespace ostra::log
