/*
 * Places finished files at their destination without replacing an existing entry unless asked to.
 * StagingFolder makes a private folder beside the destination and removes it, contents included,
 * when destroyed. The file written there is then moved with moveWithoutReplacing, moveReplacing or
 * moveToFreeName, the first and last relying on renameExclusively. safeFileName and folderOf
 * derive the name and the folder those moves use.
 */
#include "file_placement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace webhelper {
namespace {

// Room left under the usual 255-byte name limit for " (9999)" and the like.
constexpr std::size_t kMaxNameBytes = 200;
// A dotted tail longer than this, dot included, is not treated as an extension, so it is not kept
// whole when a long name is cut.
constexpr std::size_t kMaxExtensionBytes = 20;
// Bounds moveToFreeName: candidates run from the name itself up to "stem (9999).ext".
constexpr int kMaxNameAttempts = 10000;

std::string reason() { return std::strerror(errno); }

// `text` cut to at most `bytes`, never inside a UTF-8 sequence.
std::string cutUtf8(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands before a sequence's lead
  // byte; text[end] exists because size > bytes.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

// "report.pdf" gives {"report", ".pdf"}; a leading dot is part of the stem.
std::pair<std::string, std::string> splitExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  // dot == 0 keeps ".bashrc" whole, and only the last dot counts, so "a.tar.gz" splits as
  // {"a.tar", ".gz"}.
  if (dot == std::string::npos || dot == 0 ||
      name.size() - dot > kMaxExtensionBytes) {
    return {name, ""};
  }
  return {name.substr(0, dot), name.substr(dot)};
}

// renameat2 with RENAME_NOREPLACE where the file system has it; else a hard
// link, which cannot replace either, and the old name removed. False when
// `to` exists.
bool renameExclusively(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  // These errors mean the call or the flag is not supported here; any other error is a real
  // failure.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    throw FilePlacementError("cannot move " + from + " to " + to + ": " +
                             reason());
  }
  // link fails with EEXIST for any entry at to, a dangling symbolic link included, so nothing is
  // replaced.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    throw FilePlacementError("cannot move " + from + " to " + to + ": " +
                             reason());
  }
  ::unlink(from.c_str());
  return true;
}

}  // namespace

StagingFolder::StagingFolder(const std::string& folder) {
  // For "/" the prefix is dropped so the pattern is "/.tarvex-part-XXXXXX" rather than one with a
  // doubled slash.
  std::string pattern =
      (folder == "/" ? std::string() : folder) + "/.tarvex-part-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    throw FilePlacementError("cannot write in the folder " + folder + ": " +
                             reason());
  }
  path_ = pattern;
}

StagingFolder::~StagingFolder() {
  std::error_code ignored;
  // Errors are ignored because a destructor must not throw; after a successful move the folder no
  // longer holds the file.
  std::filesystem::remove_all(path_, ignored);
}

std::string StagingFolder::fileNamed(const std::string& name) const {
  return path_ + "/" + name;
}

bool isAbsolutePath(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

void moveWithoutReplacing(const std::string& from, const std::string& to) {
  if (!renameExclusively(from, to)) {
    throw DestinationExists(to + " exists; not replaced");
  }
}

void moveReplacing(const std::string& from, const std::string& to) {
  // rename replaces an existing entry, and a symbolic link at to is itself replaced, not its
  // target.
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    throw FilePlacementError("cannot write " + to + ": " + reason());
  }
}

std::string moveToFreeName(const std::string& from, const std::string& folder,
                           const std::string& name) {
  const auto [stem, extension] = splitExtension(name);
  const std::string base = (folder == "/" ? std::string() : folder) + "/";
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::string candidate =
        attempt == 0
            ? base + name
            : base + stem + " (" + std::to_string(attempt) + ")" + extension;
    if (renameExclusively(from, candidate)) return candidate;
  }
  throw FilePlacementError("no free name for " + name + " in " + folder);
}

std::string safeFileName(const std::string& suggested) {
  // rfind gives npos when there is no '/', and npos + 1 wraps to 0, keeping the whole name; "a/b/"
  // gives an empty name and so "download".
  std::string name = suggested.substr(suggested.rfind('/') + 1);
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '_';
  }
  if (name.empty() || name == "." || name == "..") return "download";
  if (name.size() <= kMaxNameBytes) return name;
  const auto [stem, extension] = splitExtension(name);
  // The extension is at most 20 bytes, so the subtraction cannot go below zero: a 250-byte name
  // ending in ".pdf" keeps 196 bytes of stem plus ".pdf", 200 bytes in all.
  return cutUtf8(stem, kMaxNameBytes - extension.size()) + extension;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  // "b.png" gives ".", "/b.png" gives "/", and "/a/b.png" gives "/a".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace webhelper
