/*
 * Escapes outside text byte by byte: a backslash is doubled, newline, CR and tab become \n, \r and
 * \t, other control bytes and DEL become \xNN in lowercase hex, and every other byte, including
 * 0x80 and above, is copied.
 */
#include "record_text.h"

#include <cstdio>

namespace nativewindow_detail {

std::string escapedForRecord(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace nativewindow_detail
