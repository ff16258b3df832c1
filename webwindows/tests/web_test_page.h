// A page of known colour and title that the web window tests open.
#pragma once

#include <fstream>
#include <string>

namespace tarvexwindow::testing {

inline constexpr unsigned kPageColour = 0x1f6feb;  // the body's background
inline constexpr char kPageTitle[] = "Known page";

// Writes the page into `folder`; its file:// address.
inline std::string writeTestPage(const std::string& folder) {
  const std::string path = folder + "/page.html";
  std::ofstream(path) << "<!DOCTYPE html><html><head><title>" << kPageTitle
                      << "</title><style>html,body{margin:0;height:100%;"
                         "background:#1f6feb}</style></head><body></body>"
                         "</html>\n";
  return "file://" + path;
}

}  // namespace tarvexwindow::testing
