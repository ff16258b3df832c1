// The product's own pages: which file of the app folder an address under
// tarvex://app/ names, and opening it without ever leaving that folder.
//
// Nothing here needs GTK or WebKit, so the rules are tested on their own
// (app_scheme.cpp serves the files to WebKit).
//
// The rules, so that no address reaches a file outside the folder:
// - the address's path is percent-decoded once, then split at '/'; a
//   segment that is "." or "..", holds a NUL or another control character,
//   or a backslash, and a path that does not decode, name nothing;
// - a path ending in '/' (or empty) names that folder's index.html;
// - the file is opened beneath the folder's descriptor with the kernel
//   refusing any step that leaves it (openat2 with RESOLVE_BENEATH: no
//   "..", no absolute symbolic link, no symbolic link pointing out; links
//   that stay inside are followed); kernels without openat2 get a walk that
//   follows no symbolic link at all;
// - only a regular file is served (a folder, FIFO, socket or device is
//   not), opened without blocking.
//
// Threading: free functions and AppFolder's const operations may run on any
// thread. Ownership: an AppFolder owns the descriptor of its folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webhelper::app {

// The scheme and origin of the product's pages (always trusted).
inline constexpr char kScheme[] = "tarvex";
inline constexpr char kHost[] = "app";
inline constexpr char kOrigin[] = "tarvex://app";

// Applied to every response unless the product names its own policy:
// the app's own files only, no plug-ins, no framing by other pages.
inline constexpr char kDefaultContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
    "worker-src 'self' blob:; object-src 'none'; base-uri 'self'; "
    "form-action 'self'; frame-ancestors 'self'";

// The path, relative to the app folder, that the path of a tarvex://app/
// address names (still percent-encoded, without query or fragment), or
// nothing when the rules above refuse it.
std::optional<std::string> relativePathOf(std::string_view addressPath);

// The MIME type of a file, from its name's extension (case-insensitive);
// application/octet-stream when unknown.
std::string mimeTypeOf(std::string_view fileName);

// Whether `policy` can travel as a header value: not empty, no control
// characters (a line break would let it add headers of its own).
bool isUsablePolicy(std::string_view policy);

// An open file of the app folder.
struct OpenedFile {
  int fd;          // owned by the caller: close it
  long long size;  // bytes
};

class AppFolder {
 public:
  // Opens `path` as the app folder. Throws std::runtime_error, saying why,
  // when it is not an existing folder.
  explicit AppFolder(const std::string& path);
  ~AppFolder();
  AppFolder(const AppFolder&) = delete;
  AppFolder& operator=(const AppFolder&) = delete;

  // The regular file at `relative` (as relativePathOf gives it) opened for
  // reading, or nothing when it is missing, not a regular file, or lies
  // outside the folder.
  std::optional<OpenedFile> open(const std::string& relative) const;

 private:
  int fd_ = -1;
};

}  // namespace webhelper::app
