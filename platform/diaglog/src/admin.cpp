#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "diaglog/diaglog.h"

namespace ostra::log::local {
namespace {

constexpr std::size_t kMaxBufferedRecords = 10000;

CapturedRecord capture(const boost::log::record_view& record) {
  namespace logging = boost::log;
  CapturedRecord captured;
  captured.channel = logging::extract_or_default<std::string>("Channel", record,
                                                              std::string());
  captured.severity =
      logging::extract_or_default<Severity>("Severity", record, 0u);
  captured.nestingDepth =
      logging::extract_or_default<int>("NestingDepth", record, 0);
  captured.text = boundedText(logging::extract_or_default<std::string>(
      logging::aux::default_attribute_names::message(), record, std::string()));
  return captured;
}

// A record's text on its line: a control character (a newline, a carriage
// return, an escape, a NUL that would end the write early) becomes \xNN,
// so one record is always one line whatever a writer put into it.
void appendOnOneLine(std::string& line, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xf];
    } else {
      line += c;
    }
  }
}

std::string describeFileType(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

// Opens `destination` for appending without ever blocking (a FIFO without
// a reader would block open() for ever) and without following a final
// symbolic link; creates it with mode 0600 when missing. Only a regular
// file is taken. Throws std::runtime_error saying why otherwise.
std::FILE* openDestination(const std::string& destination) {
  const int fd = ::open(destination.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK |
                            O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                        0600);
  if (fd < 0) {
    const int error = errno;
    throw std::runtime_error(
        "cannot open diagnostic destination " + destination + ": " +
        (error == ELOOP ? std::string("it is a symbolic link")
         : error == ENXIO
             ? std::string("it is a FIFO or socket without a reader")
             : std::string(std::strerror(error))));
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    const std::string type = describeFileType(status.st_mode);
    ::close(fd);
    throw std::runtime_error("cannot use diagnostic destination " +
                             destination + ": it is " + type +
                             ", not a regular file");
  }
  // Writes to a regular file go on as usual.
  ::fcntl(fd, F_SETFL, O_APPEND);
  std::FILE* file = ::fdopen(fd, "a");
  if (!file) {
    const int error = errno;
    ::close(fd);
    throw std::runtime_error("cannot open diagnostic destination " +
                             destination + ": " + std::strerror(error));
  }
  return file;
}

// The name written beside a severity's number, so that a person reading
// the log needs no table. A value that is not one of these bits is "other".
const char* severityName(Severity severity) {
  switch (severity) {
    case 1:
      return "debug";
    case 2:
      return "detail";
    case 4:
      return "progress";
    case 8:
      return "info";
    case 16:
      return "call";
    case 32:
      return "entry";
    case 64:
      return "exit";
    case 128:
      return "return";
    case 256:
      return "warning";
    case 512:
      return "error";
    default:
      return "other";
  }
}

std::string formatLine(const boost::log::record_view& record,
                       const CapturedRecord& captured) {
  const auto time = boost::log::extract_or_default<boost::posix_time::ptime>(
      "TimeStamp", record, boost::posix_time::microsec_clock::universal_time());
  // The time stamp is taken on the UTC clock, and says so.
  std::string line = boost::posix_time::to_iso_extended_string(time);
  line += "Z ";
  line += captured.channel;
  line += ' ';
  line += std::to_string(captured.severity);
  line += ' ';
  line += severityName(captured.severity);
  line += ' ';
  line.append(2 * static_cast<std::size_t>(std::max(0, captured.nestingDepth)),
              ' ');
  appendOnOneLine(line, captured.text);
  line += '\n';
  return line;
}

}  // namespace

struct admin::State {
  mutable std::mutex mutex;
  std::string destination;           // guarded by mutex
  std::FILE* file = nullptr;         // guarded by mutex
  std::deque<std::string> buffered;  // guarded by mutex
  std::map<int, std::function<void(const CapturedRecord&)>>
      observers;                                     // guarded by mutex
  int nextObserverId = 1;                            // guarded by mutex
  std::set<basic_diagnostic_logger<char>*> loggers;  // guarded by mutex
  std::map<std::string, Severity> masks;             // guarded by mutex

  ~State() {
    if (file) std::fclose(file);
  }

  void consume(const boost::log::record_view& record) {
    const CapturedRecord captured = capture(record);
    std::string line = formatLine(record, captured);
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [id, observer] : observers) observer(captured);
    if (file) {
      std::fputs(line.c_str(), file);
      std::fflush(file);
      return;
    }
    buffered.push_back(std::move(line));
    if (buffered.size() > kMaxBufferedRecords) buffered.pop_front();
  }
};

namespace {

// Hands every record of the core to the administration.
class AdminBackend : public boost::log::sinks::basic_sink_backend<
                         boost::log::sinks::concurrent_feeding> {
 public:
  explicit AdminBackend(std::shared_ptr<admin::State> state)
      : state_(std::move(state)) {}
  void consume(const boost::log::record_view& record) {
    state_->consume(record);
  }

 private:
  // Shared with the administration, so that a record pushed by the core
  // while the process exits never reaches freed state.
  std::shared_ptr<admin::State> state_;
};

}  // namespace

admin::admin() : state_(std::make_shared<State>()) {}

admin::~admin() = default;

boost::shared_ptr<admin> admin::get() {
  // Built on first use (often during another library's static
  // initialisation) and kept until exit, after every logger built later.
  static const boost::shared_ptr<admin> instance = [] {
    auto created = boost::make_shared<admin>();
    using Sink = boost::log::sinks::synchronous_sink<AdminBackend>;
    auto sink = boost::make_shared<Sink>(
        boost::make_shared<AdminBackend>(created->state_));
    boost::log::core::get()->add_sink(sink);
    return created;
  }();
  return instance;
}

void admin::setDestination(const std::string& destination) {
  if (destination.empty()) {
    throw std::invalid_argument("diagnostic destination is empty");
  }
  std::FILE* file = openDestination(destination);
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->file) std::fclose(state_->file);
  state_->file = file;
  state_->destination = destination;
  for (const std::string& line : state_->buffered)
    std::fputs(line.c_str(), file);
  state_->buffered.clear();
  std::fflush(file);
}

std::string admin::destination() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->destination;
}

void admin::setEnabledSeverities(const std::string& channel, Severity mask) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->masks[channel] = mask;
  for (auto* logger : state_->loggers) {
    if (logger->channel() == channel) logger->enabledSeverities.store(mask);
  }
}

int admin::addObserver(std::function<void(const CapturedRecord&)> observer) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const int id = state_->nextObserverId++;
  state_->observers.emplace(id, std::move(observer));
  return id;
}

void admin::removeObserver(int id) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->observers.erase(id);
}

void admin::registerLogger(basic_diagnostic_logger<char>* logger) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->loggers.insert(logger);
  const auto mask = state_->masks.find(logger->channel());
  if (mask != state_->masks.end()) logger->enabledSeverities = mask->second;
}

void admin::unregisterLogger(basic_diagnostic_logger<char>* logger) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->loggers.erase(logger);
}

}  // namespace ostra::log::local
