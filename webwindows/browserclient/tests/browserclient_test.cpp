/*
 * Checks how AppGetSettings turns the remote-debugging-port switch, as AppInitCommandLine was
 * given it, into the settings' port, and which records it writes on the settings channel. Each
 * table case runs with a port of 1234 set beforehand, so the expected 0 shows the field was
 * written and not left alone. Refused values must give exactly one record, whose text the test
 * rebuilds from the switch's value and the case's reason.
 */
#include "browserclient/browserclient.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "diaglog/diaglog.h"

namespace {

using ostra::log::local::admin;
using ostra::log::local::CapturedRecord;

// "<severity> <text>" of each record on the settings channel while it lives.
class SettingsRecords {
 public:
  SettingsRecords() {
    // The observer keeps only records of the settings channel and stores each as the decimal
    // severity, a space and the text, such as "512 invalid value ...". The lambda captures `this`,
    // so the observer must be removed before the object goes.
    id_ = admin::get()->addObserver([this](const CapturedRecord& record) {
      if (record.channel != "browserclient::settings") return;
      // The lock keeps the observer's push_back and lines() from touching lines_ at the same
      // moment.
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::to_string(record.severity) + " " + record.text);
    });
  }
  // Removing the observer by the id it was given ends the capture.
  ~SettingsRecords() { admin::get()->removeObserver(id_); }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller reads it without holding the lock.
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
  int id_ = 0;
};

// A remote-debugging-port switch and the port the settings get; a value
// that is refused gives 0 and one record naming it.
struct PortCase {
  const char* name;
  std::vector<std::string> switches;
  int port;
  const char* reason;  // nothing: no record
};

// gtest prints a failing parameter through PrintTo, so failures name the case and do not dump the
// struct's bytes.
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

// Whole decimal text with an optional single plus sign is read; spaces, letters, other bases,
// fractions, doubled signs and empty text are refused as not whole numbers. Numbers that parse but
// fall outside 0 to 65535 get the range reason.
const PortCase kPortCases[] = {
    {"Absent", {}, 0, nullptr},
    {"Port", {"--remote-debugging-port=9222"}, 9222, nullptr},
    {"PlusSign", {"--remote-debugging-port=+9222"}, 9222, nullptr},
    {"Zero", {"--remote-debugging-port=0"}, 0, nullptr},
    {"Highest", {"--remote-debugging-port=65535"}, 65535, nullptr},
    {"TrailingLetter",
     {"--remote-debugging-port=9222x"},
     0,
     "not a whole number"},
    {"LeadingSpace",
     {"--remote-debugging-port= 9222"},
     0,
     "not a whole number"},
    {"TrailingSpace",
     {"--remote-debugging-port=9222 "},
     0,
     "not a whole number"},
    {"Hexadecimal", {"--remote-debugging-port=0x10"}, 0, "not a whole number"},
    {"Decimal", {"--remote-debugging-port=92.5"}, 0, "not a whole number"},
    {"TwoSigns", {"--remote-debugging-port=+-5"}, 0, "not a whole number"},
    {"Empty", {"--remote-debugging-port="}, 0, "not a whole number"},
    {"AboveInt32",
     {"--remote-debugging-port=4294976518"},
     0,
     "not a whole number"},
    {"Negative",
     {"--remote-debugging-port=-1"},
     0,
     "not a port from 0 to 65535"},
    {"AbovePorts",
     {"--remote-debugging-port=65536"},
     0,
     "not a port from 0 to 65535"},
};

class PortTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortTest, IsReadWholeOrRefused) {
  const PortCase& c = GetParam();
  // The first argv entry stands for the program name; the switches follow it.
  std::vector<const char*> argv{"TARVEXWindow"};
  for (const auto& s : c.switches) argv.push_back(s.c_str());
  AppInitCommandLine(static_cast<int>(argv.size()), argv.data());
  // Created after AppInitCommandLine, so only records written from AppGetSettings on are compared.
  SettingsRecords records;
  CefSettings settings{};
  settings.remote_debugging_port = 1234;

  AppGetSettings(settings);

  EXPECT_EQ(settings.remote_debugging_port, c.port);
  std::vector<std::string> expected;
  if (c.reason) {
    // The refused value is the text after the '=', e.g. "9222x" for the TrailingLetter case.
    const std::string value = c.switches.front().substr(
        std::string("--remote-debugging-port=").size());
    expected.push_back("512 invalid value \"" + value +
                       "\" of switch \"remote-debugging-port\" (" + c.reason +
                       "); using 0");
  }
  EXPECT_EQ(records.lines(), expected);
}

// The case's name is the test's name, so names in kPortCases must be distinct and valid in a test
// name.
INSTANTIATE_TEST_SUITE_P(All, PortTest, ::testing::ValuesIn(kPortCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// Newline, carriage return and escape each appear in the record as a backslash, 'x' and two hex
// digits (\x0a, \x0d, \x1b), while the printable "[2J" is kept as it is.
TEST(PortSwitch, ControlCharactersInTheValueAreEscaped) {
  const char* argv[] = {"TARVEXWindow",
                        "--remote-debugging-port=1\n2\r\x1b[2J"};
  AppInitCommandLine(2, argv);
  SettingsRecords records;
  CefSettings settings{};

  AppGetSettings(settings);

  EXPECT_EQ(records.lines(),
            std::vector<std::string>{
                "512 invalid value \"1\\x0a2\\x0d\\x1b[2J\" of switch "
                "\"remote-debugging-port\" (not a whole number); using 0"});
}

}  // namespace
