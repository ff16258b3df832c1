/*
 * Turns the path of an app address into a path inside the app folder and opens that file without
 * leaving the folder. relativePathOf decodes and splits the path and refuses unsafe segments.
 * AppFolder::open hands the result to openBeneath, falls back to openWithoutLinks only when the
 * kernel reports ENOSYS, and accepts only a regular file. mimeTypeOf and isUsablePolicy are
 * independent checks the scheme handler applies to each response. AppFolder's descriptor is opened
 * once and is the root every open resolves against.
 */
#include "app_files.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace webhelper::app {
namespace {

// Gives the value of one hexadecimal digit in either case, or -1 for any other character, which
// percentDecoded treats as a decoding failure.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with every %XX replaced by its byte; nothing when a '%' is not
// followed by two hexadecimal digits.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // A '%' needs two more characters after it: in "a%4" (size 3) the '%' at index 1 gives 1 + 2 =
    // 3, which is not below the size, so the text does not decode.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%2F" this gives 2 * 16 + 15 = 47, a '/', so an encoded slash becomes a real separator
    // once relativePathOf splits the decoded text.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

bool isAcceptedSegment(std::string_view segment) {
  if (segment == "." || segment == "..") return false;
  return std::ranges::none_of(segment, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes include NUL, which would cut the name short once it reaches the kernel as a C
    // string.
    return byte < 0x20 || byte == 0x7f || c == '\\';
  });
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

// Opens `relative` beneath `folder`, the kernel refusing every step out of
// it. Nothing (errno ENOSYS) on kernels without openat2.
int openBeneath(int folder, const std::string& relative) {
  open_how how{};
  // O_NONBLOCK stops the open of a FIFO from waiting for a writer; open() rejects anything that is
  // not a regular file and clears the flag afterwards.
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(
      ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
}

// The same without openat2: every component opened relative to the one
// before, following no symbolic link at all.
int openWithoutLinks(int folder, const std::string& relative) {
  int current = ::dup(folder);
  std::size_t start = 0;
  while (current >= 0) {
    const std::size_t slash = relative.find('/', start);
    const bool last = slash == std::string::npos;
    // Takes the text up to the next '/', or the rest when there is none, because npos - start
    // still reaches the end.
    const std::string name = relative.substr(start, slash - start);
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                      O_NOCTTY | (last ? 0 : O_DIRECTORY);
    // Each step is opened from the previous descriptor, which is then closed; a failed
    // intermediate step leaves current at -1 and ends the loop.
    const int next = ::openat(current, name.c_str(), flags);
    ::close(current);
    if (last) return next;
    current = next;
    start = slash + 1;
  }
  return -1;
}

}  // namespace

std::optional<std::string> relativePathOf(std::string_view addressPath) {
  // Query and fragment are cut before decoding, so an encoded %3F stays part of the name.
  const std::size_t end = addressPath.find_first_of("?#");
  const auto decoded = percentDecoded(addressPath.substr(0, end));
  if (!decoded) return std::nullopt;
  std::vector<std::string_view> segments;
  std::string_view rest(*decoded);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // Empty segments, as from "a//b" or a leading '/', are skipped, so "/a//b" gives "a/b".
    if (!segment.empty()) {
      if (!isAcceptedSegment(segment)) return std::nullopt;
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Checked on the decoded text: "/docs/" gives "docs/index.html", and an empty path or "/" gives
  // "index.html".
  const bool namesFolder = decoded->empty() || decoded->back() == '/';
  std::string relative;
  for (const std::string_view segment : segments) {
    if (!relative.empty()) relative += '/';
    relative += segment;
  }
  if (namesFolder) relative += relative.empty() ? "index.html" : "/index.html";
  return relative;
}

std::string mimeTypeOf(std::string_view fileName) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 27>
      kTypes{{{"html", "text/html"},        {"htm", "text/html"},
              {"js", "text/javascript"},    {"mjs", "text/javascript"},
              {"css", "text/css"},          {"json", "application/json"},
              {"map", "application/json"},  {"txt", "text/plain"},
              {"xml", "application/xml"},   {"svg", "image/svg+xml"},
              {"png", "image/png"},         {"jpg", "image/jpeg"},
              {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
              {"webp", "image/webp"},       {"ico", "image/x-icon"},
              {"wasm", "application/wasm"}, {"woff", "font/woff"},
              {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
              {"otf", "font/otf"},          {"pdf", "application/pdf"},
              {"mp4", "video/mp4"},         {"webm", "video/webm"},
              {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},
              {"csv", "text/csv"}}};
  const std::size_t slash = fileName.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  // Only the last dot counts: "pkg.tar.gz" looks up "gz", and "INDEX.HTML" matches "html" after
  // lowering.
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = lowerCase(base.substr(dot + 1));
  for (const auto& [known, type] : kTypes) {
    if (known == extension) return std::string(type);
  }
  return "application/octet-stream";
}

bool isUsablePolicy(std::string_view policy) {
  return !policy.empty() && std::ranges::none_of(policy, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

AppFolder::AppFolder(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    throw std::runtime_error("the app folder " + path +
                             " cannot be opened: " + std::strerror(errno));
  }
}

AppFolder::~AppFolder() { ::close(fd_); }

std::optional<OpenedFile> AppFolder::open(const std::string& relative) const {
  // openat ignores the folder descriptor for an absolute path, so one is refused before either
  // opener sees it.
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  int fd = openBeneath(fd_, relative);
  // Only a kernel without openat2 falls back; any other failure, such as a step out of the folder,
  // is final.
  if (fd < 0 && errno == ENOSYS) fd = openWithoutLinks(fd_, relative);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // Reads of the file block as a regular file's do.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // From here the caller owns fd; the size is the one fstat saw when the file was opened.
  return OpenedFile{fd, static_cast<long long>(status.st_size)};
}

}  // namespace webhelper::app
