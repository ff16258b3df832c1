// Checks on the log lines the end-to-end tests read back.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tarvexwindow::testing {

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
