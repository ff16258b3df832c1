#include "windowrules/page_origins.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace pageorigins {
namespace {

// Every folder entry starts with this and no origin entry does, since only the file scheme yields
// one; isFolderEntry tells the two kinds apart by it.
constexpr char kFilePrefix[] = "file://";

struct Parsed {
  std::string scheme;
  std::string authority;  // empty when the address has none
  std::string path;       // up to the query or fragment, still encoded
};

std::string lowered(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

std::optional<Parsed> split(const std::string& address) {
  const auto colon = address.find(':');
  if (colon == std::string::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(address[0]))) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(address[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  Parsed parsed{lowered(address.substr(0, colon)), {}, {}};
  std::string rest = address.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.rfind("//", 0) == 0) {
    const auto slash = rest.find('/', 2);
    parsed.authority = rest.substr(
        2, slash == std::string::npos ? std::string::npos : slash - 2);
    parsed.path = slash == std::string::npos ? "" : rest.substr(slash);
  } else {
    parsed.path = rest;
  }
  return parsed;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The path with %XX decoded; nothing when that would hide a '/' (an encoded
// separator is not a folder boundary), when it holds a NUL, raw or encoded
// (no path does), or when a % is malformed.
std::optional<std::string> decoded(const std::string& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\0') return std::nullopt;
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    const int high = i + 1 < path.size() ? hexValue(path[i + 1]) : -1;
    const int low = i + 2 < path.size() ? hexValue(path[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    // Two hex digits make the byte. "%2F" gives 2*16+15 = 47, a '/', which is refused, while "%20"
    // gives a space.
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '/' || byte == '\0') return std::nullopt;
    out += byte;
    i += 2;
  }
  return out;
}

// An absolute path with its "." and ".." segments resolved, as a browser
// resolves them before it loads the address.
std::string withoutDotSegments(const std::string& path) {
  std::vector<std::string> segments;
  // Starts past the leading '/', so the path must be absolute, which filePath checks before
  // calling.
  std::size_t start = 1;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      // A final ".." or "." leaves an empty last segment, so the result ends in '/'. "/a/b/.."
      // becomes "/a/", which stays a folder rather than becoming the file "/a".
      if (end == path.size()) segments.emplace_back();
    } else if (segment == ".") {
      if (end == path.size()) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out.empty() ? "/" : out;
}

// The plain path of a local file address, or nothing.
std::optional<std::string> filePath(const Parsed& parsed) {
  if (parsed.scheme != "file") return std::nullopt;
  // An authority of "localhost", in any case, counts as none; any other host means the address
  // names no local file.
  if (!parsed.authority.empty() && lowered(parsed.authority) != "localhost") {
    return std::nullopt;  // another host's file
  }
  if (parsed.path.empty() || parsed.path[0] != '/') return std::nullopt;
  const auto plain = decoded(parsed.path);
  if (!plain) return std::nullopt;
  return withoutDotSegments(*plain);
}

std::string encodedPath(const std::string& path) {
  // Keeps letters, digits, '/' and these marks as they are and writes every other byte as %XX in
  // upper-case hex, so decoded() turns an entry back into the same path: a space (0x20) becomes
  // "%20".
  static constexpr char kKept[] = "-._~/!$&'()*+,;=:@";
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) ||
        std::string_view(kKept).find(c) != std::string_view::npos) {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

int defaultPort(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}

bool hostCharacter(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("-._~!$&'()*+,;=").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

// "scheme://host[:port]" of an address with an authority, or nothing.
std::optional<std::string> networkOrigin(const Parsed& parsed) {
  static const std::string kOpaque[] = {"about", "data", "blob", "javascript",
                                        "filesystem"};
  if (std::ranges::find(kOpaque, parsed.scheme) != std::end(kOpaque)) {
    return std::nullopt;
  }
  std::string authority = parsed.authority;
  // Everything up to the last '@' is a login and is dropped.
  if (const auto at = authority.rfind('@'); at != std::string::npos) {
    authority = authority.substr(at + 1);  // a login is no part of an origin
  }
  std::string host, port;
  // A bracketed IPv6 host keeps its brackets; after ']' only nothing or ":port" may follow.
  if (authority.rfind('[', 0) == 0) {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string inner = host.substr(1, host.size() - 2);
    if (inner.empty() || !std::ranges::all_of(inner, [](unsigned char c) {
          return std::isxdigit(c) || c == ':' || c == '.';
        })) {
      return std::nullopt;
    }
    authority = authority.substr(close + 1);
    if (!authority.empty() && authority[0] != ':') return std::nullopt;
    port = authority.empty() ? "" : authority.substr(1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    port = colon == std::string::npos ? "" : authority.substr(colon + 1);
    if (!std::ranges::all_of(host, hostCharacter)) return std::nullopt;
  }
  if (host.empty() || port.size() > 5 ||
      !std::ranges::all_of(port,
                           [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  std::string origin = parsed.scheme + "://" + lowered(host);
  if (!port.empty()) {
    const int number = std::stoi(port);
    if (number > 65535) return std::nullopt;
    if (number != defaultPort(parsed.scheme)) {
      origin += ":" + std::to_string(number);
    }
  }
  return origin;
}

bool isFolderEntry(const std::string& entry) {
  return entry.rfind(kFilePrefix, 0) == 0;
}

// The plain folder of a folder entry; nothing for one that does not decode,
// which trusts nothing (an empty folder would begin every path).
std::optional<std::string> folderOf(const std::string& entry) {
  return decoded(entry.substr(std::string(kFilePrefix).size()));
}

}  // namespace

std::optional<std::string> entryFor(const std::string& address) {
  const auto parsed = split(address);
  if (!parsed) return std::nullopt;
  if (parsed->scheme == "file") {
    const auto path = filePath(*parsed);
    if (!path) return std::nullopt;
    return kFilePrefix + encodedPath(path->substr(0, path->rfind('/') + 1));
  }
  if (parsed->authority.empty()) return std::nullopt;
  return networkOrigin(*parsed);
}

std::string originOf(const std::string& address) {
  return entryFor(address).value_or("null");
}

TrustedOrigins::TrustedOrigins() : entries_{kProductOrigin} {}

bool TrustedOrigins::add(const std::string& address) {
  const auto entry = entryFor(address);
  if (!entry) return false;
  // Adding an entry that is already held changes nothing and still returns true.
  if (std::ranges::find(entries_, *entry) == entries_.end()) {
    entries_.push_back(*entry);
  }
  return true;
}

bool TrustedOrigins::contains(const std::string& address) const {
  const auto entry = entryFor(address);
  if (!entry) return false;
  if (!isFolderEntry(*entry)) {
    return std::ranges::find(entries_, *entry) != entries_.end();
  }
  const auto folder = folderOf(*entry);
  // Trusted folders end in '/', so the folder "/a/b/" is trusted under "/a/" but "/ab/" is not. A
  // folder entry that does not decode matches nothing.
  return folder &&
         std::ranges::any_of(folders(), [&](const std::string& trusted) {
           return folder->rfind(trusted, 0) == 0;
         });
}

std::vector<std::string> TrustedOrigins::origins() const {
  std::vector<std::string> origins;
  for (const auto& entry : entries_) {
    if (!isFolderEntry(entry)) origins.push_back(entry);
  }
  return origins;
}

std::vector<std::string> TrustedOrigins::folders() const {
  std::vector<std::string> folders;
  for (const auto& entry : entries_) {
    if (!isFolderEntry(entry)) continue;
    if (auto folder = folderOf(entry)) folders.push_back(std::move(*folder));
  }
  return folders;
}

}  // namespace pageorigins
