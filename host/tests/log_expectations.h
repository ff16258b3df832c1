// Checks on the log lines the end-to-end tests read back.
#pragma once

#include <gtest/gtest.h>

#include "process_support.h"

#include <sstream>
#include <string>
#include <vector>

namespace tarvexwindow::testing {

// "<channel> <severity> <name> <text>" of every line of the log at `path`,
// time and indentation removed.
inline std::vector<std::string> readLogLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream log(readFile(path));
  for (std::string line; std::getline(log, line);) {
    std::istringstream fields(line);
    std::string time, channel, severity, name;
    fields >> time >> channel >> severity >> name;
    std::string text;
    std::getline(fields >> std::ws, text);
    lines.push_back(channel + " " + severity + " " + name + " " + text);
  }
  return lines;
}

// Each expected line in order, each matched by its start.
inline void expectInOrder(const std::vector<std::string>& lines,
                          const std::vector<std::string>& expected) {
  std::size_t next = 0;
  for (const auto& line : lines) {
    if (next < expected.size() && line.rfind(expected[next], 0) == 0) ++next;
  }
  std::ostringstream all;
  for (const auto& line : lines) all << line << "\n";
  EXPECT_EQ(next, expected.size())
      << "missing or out of order: "
      << (next < expected.size() ? expected[next] : "") << "\nlog:\n"
      << all.str();
}

}  // namespace tarvexwindow::testing
