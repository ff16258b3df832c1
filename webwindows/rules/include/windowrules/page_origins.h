// Which addresses a window trusts: the origins whose pages may talk to the
// product (hold window.tarvex) and be navigated to by the page itself.
//
// An entry is either an origin, `scheme://host[:port]` (scheme and host in
// lower case, the scheme's default port left out), or, for local files, a
// folder, `file:///folder/` (percent-encoded as an address), which trusts
// every file in that folder and below it. The entry an address gives is its
// origin, or for a file:// address the folder the file is in.
//
// Plain C++ of its own arguments, used by the host (to check and keep what
// a client trusts) and by the web helper (to decide for each page), so that
// both read an entry alike. Threading: any thread; TrustedOrigins is a
// value with no locking of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pageorigins {

// The product's own origin, trusted by every window.
inline constexpr char kProductOrigin[] = "tarvex://app";

// The trust entry `address` gives (see above), or nothing when it has none
// (no scheme, no host, an address of a kind that names no origin such as
// about:, data: or blob:, or a file address that is not absolute).
std::optional<std::string> entryFor(const std::string& address);

// The origin named in a message from a page at `address`: its entry, or
// "null" when it has none. Never holds a space.
std::string originOf(const std::string& address);

class TrustedOrigins {
 public:
  // Holds kProductOrigin.
  TrustedOrigins();

  // Trusts the entry `address` gives; false (nothing changed) when it has
  // none.
  bool add(const std::string& address);

  // Whether the page at `address` is trusted.
  bool contains(const std::string& address) const;

  // The entries, in the order they were added (kProductOrigin first).
  const std::vector<std::string>& entries() const { return entries_; }

  // The origins (not folders), and the trusted folders as plain
  // (decoded) paths ending in '/', for the scripts that decide in the page.
  std::vector<std::string> origins() const;
  std::vector<std::string> folders() const;

 private:
  std::vector<std::string> entries_;
};

}  // namespace pageorigins
