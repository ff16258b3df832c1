#include "endpointregistry/endpoint.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "journal/journal.h"

namespace agent::vorn::endpointregistry {
namespace {

// An open descriptor, closed with its owner.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(FileDescriptor&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

// What a published Endpoint holds: the folders it was written into, by
// descriptor, and its own file, open and locked for as long as it is
// published. The lock is what tells another publisher that this process
// still runs: the kernel drops it when the process ends, however it ends.
struct Endpoint::Publication {
  FileDescriptor base;     // the endpoint folder
  FileDescriptor session;  // <base>/<session>
  FileDescriptor file;     // <session>/<key>, exclusively flock'ed
  std::string sessionName;
  std::string key;
  dev_t device = 0;
  ino_t inode = 0;
};

namespace {

constexpr int kAttempts = 5;
// A published value is a path or a number: far below this.
constexpr std::size_t kMaxPublishedValue = 64 * 1024;

void requireValidName(const std::string& name, const char* what) {
  if (name.empty() || name == "." || name.find('/') != std::string::npos ||
      name.find("..") != std::string::npos) {
    throw std::invalid_argument(std::string("invalid endpoint ") + what +
                                " \"" + name + "\"");
  }
}

[[noreturn]] void throwSystemError(const std::string& what,
                                   const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

struct stat statusOf(int fd, const std::string& path) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) throwSystemError("cannot examine", path);
  return status;
}

// The rules every folder we write into follows. `mayBeForeign`: the folder
// was given to us (the endpoint or runtime folder from the environment) and
// may belong to another user, such as /run/user/<uid> made by the system,
// provided no one else can change its entries: not writable by group or
// others, or sticky (as /tmp is), so our entries stay ours.
void requireTrustedFolder(int fd, const std::string& path, bool mayBeForeign) {
  const struct stat status = statusOf(fd, path);
  if (!S_ISDIR(status.st_mode)) {
    throw std::runtime_error("endpoint folder " + path + " is not a directory");
  }
  const bool writableByOthers = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (!mayBeForeign) {
    if (status.st_uid != ::geteuid()) {
      throw std::runtime_error("endpoint folder " + path +
                               " is not owned by this user");
    }
    if (writableByOthers) {
      throw std::runtime_error("endpoint folder " + path +
                               " is writable by group or others");
    }
    return;
  }
  if (writableByOthers && (status.st_mode & S_ISVTX) == 0) {
    throw std::runtime_error("endpoint folder " + path +
                             " is writable by others and not sticky");
  }
}

// Opens the folder `name` inside `parent` without following a link,
// creating it with mode 0700 when missing (or, with `create` false, giving
// an empty descriptor). A folder we create is ours and must stay so; an
// existing one must follow the rules above.
FileDescriptor openFolder(int parent, const std::string& name,
                          const std::string& path, bool mayBeForeign,
                          bool create = true) {
  bool created = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = ::openat(parent, name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      FileDescriptor folder(fd);
      requireTrustedFolder(folder.get(), path, mayBeForeign && !created);
      return folder;
    }
    if (errno == ELOOP || errno == ENOTDIR) {
      struct stat status {};
      const bool isLink =
          ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(status.st_mode);
      throw std::runtime_error(
          "endpoint folder " + path +
          (isLink ? " is a symbolic link" : " is not a directory"));
    }
    if (errno != ENOENT) throwSystemError("cannot open folder", path);
    if (!create) return FileDescriptor();
    if (::mkdirat(parent, name.c_str(), 0700) == 0) {
      created = true;
    } else if (errno != EEXIST) {
      throwSystemError("cannot create folder", path);
    }
  }
  throw std::runtime_error("endpoint folder " + path + " keeps changing");
}

// The folder given by `path` from the environment: its parents are the
// user's own configuration, the folder itself is opened as above.
FileDescriptor openGivenFolder(const std::string& path, bool mayBeForeign,
                               bool create = true) {
  std::filesystem::path folder = std::filesystem::path(path).lexically_normal();
  if (!folder.has_filename() && folder.has_parent_path() &&
      folder != folder.root_path()) {
    folder = folder.parent_path();  // a trailing slash
  }
  if (!folder.has_filename()) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwSystemError("cannot open folder", path);
    FileDescriptor opened(fd);
    requireTrustedFolder(opened.get(), path, mayBeForeign);
    return opened;
  }
  const std::filesystem::path parentPath =
      folder.has_parent_path() ? folder.parent_path() : ".";
  const int parentFd =
      ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) {
    if (!create && errno == ENOENT) return FileDescriptor();
    throwSystemError("cannot open folder", parentPath);
  }
  const FileDescriptor parent(parentFd);
  return openFolder(parent.get(), folder.filename(), path, mayBeForeign,
                    create);
}

// The endpoint folder, by the variables in order (see endpointDirectory).
// With `create` false a missing folder gives an empty descriptor.
FileDescriptor openEndpointFolder(bool create = true) {
  if (const char* dir = std::getenv("TARVEX_ENDPOINT_DIR"); dir && *dir) {
    return openGivenFolder(dir, true, create);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && *runtime) {
    const FileDescriptor runtimeFolder = openGivenFolder(runtime, true, create);
    if (!runtimeFolder) return FileDescriptor();
    return openFolder(runtimeFolder.get(), "tarvex-endpoints",
                      endpointDirectory(), false, create);
  }
  const FileDescriptor temporary = openGivenFolder("/tmp", true);
  return openFolder(temporary.get(),
                    "tarvex-endpoints-" + std::to_string(::getuid()),
                    endpointDirectory(), false, create);
}

// The contents of the published file `key` in the open session folder:
// a regular file of this user's that no one else may write, opened without
// following a link; nothing when there is none.
std::optional<std::string> readPublishedFile(int session,
                                             const std::string& key,
                                             const std::string& path) {
  const int fd = ::openat(session, key.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) {
      throw std::runtime_error("endpoint " + path + " is a symbolic link");
    }
    throwSystemError("cannot open", path);
  }
  const FileDescriptor file(fd);
  const struct stat status = statusOf(file.get(), path);
  if (!S_ISREG(status.st_mode)) {
    throw std::runtime_error("endpoint " + path + " is not a regular file");
  }
  if (status.st_uid != ::geteuid()) {
    throw std::runtime_error("endpoint " + path + " is not owned by this user");
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw std::runtime_error("endpoint " + path +
                             " is writable by group or others");
  }
  std::string value;
  char buffer[4096];
  for (ssize_t n; (n = ::read(file.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      throwSystemError("cannot read", path);
    }
    if (value.size() + static_cast<std::size_t>(n) > kMaxPublishedValue) {
      throw std::runtime_error("endpoint " + path + " is too long");
    }
    value.append(buffer, static_cast<std::size_t>(n));
  }
  return value;
}

// Holds flock(LOCK_EX) on a folder while it lives: publishing and releasing
// in one session folder take turns, across processes.
class FolderLock {
 public:
  explicit FolderLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) throwSystemError("cannot lock", "endpoint folder");
    }
  }
  ~FolderLock() { ::flock(fd_, LOCK_UN); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `folder` is still the entry `name` of `parent` (not removed by
// a publisher that just released the last endpoint of the session).
bool stillLinked(int parent, const std::string& name, int folder) {
  struct stat linked {
  }, opened{};
  return ::fstatat(parent, name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(folder, &opened) == 0 && sameFile(linked, opened);
}

// True when the file `key` is held by a publisher that still runs. A file
// whose publisher is gone (killed, say) is stale: it may be replaced.
bool publishedByALiveProcess(int session, const std::string& key) {
  const int fd = ::openat(session, key.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;  // none, or a link: nothing holds it
  const FileDescriptor file(fd);
  if (::flock(file.get(), LOCK_SH | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

// Writes `value` to a new temporary file of `session`, made exclusively
// (never through a planted link), and locks it. Gives the descriptor and
// the temporary name.
std::pair<FileDescriptor, std::string> writeTemporary(
    int session, const std::string& key, const std::string& value,
    const std::string& folderPath) {
  const std::string stem = key + ".tmp." + std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        attempt == 0 ? stem : stem + "." + std::to_string(attempt);
    const int fd =
        ::openat(session, name.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // someone else's name: take another
      throwSystemError("cannot create", folderPath + "/" + name);
    }
    FileDescriptor file(fd);
    const bool written = ::flock(file.get(), LOCK_EX | LOCK_NB) == 0 &&
                         ::write(file.get(), value.data(), value.size()) ==
                             static_cast<ssize_t>(value.size());
    if (!written) {
      const std::string message = std::string("cannot write ") + folderPath +
                                  "/" + name + ": " + std::strerror(errno);
      ::unlinkat(session, name.c_str(), 0);
      throw std::runtime_error(message);
    }
    return {std::move(file), name};
  }
  throw std::runtime_error("cannot create a temporary file in " + folderPath);
}

}  // namespace

std::string endpointDirectory() {
  if (const char* dir = std::getenv("TARVEX_ENDPOINT_DIR"); dir && *dir) {
    return dir;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && *runtime) {
    return std::string(runtime) + "/tarvex-endpoints";
  }
  return "/tmp/tarvex-endpoints-" + std::to_string(::getuid());
}

std::optional<std::string> readPublished(const std::string& key,
                                         const std::string& session) {
  requireValidName(key, "key");
  requireValidName(session, "session");
  const FileDescriptor base = openEndpointFolder(false);
  if (!base) return std::nullopt;
  const std::string folderPath = endpointDirectory() + "/" + session;
  const FileDescriptor folder =
      openFolder(base.get(), session, folderPath, false, false);
  if (!folder) return std::nullopt;
  return readPublishedFile(folder.get(), key, folderPath + "/" + key);
}

std::string sessionFolder(const std::string& session) {
  requireValidName(session, "session");
  const std::string path = endpointDirectory() + "/" + session;
  const FileDescriptor base = openEndpointFolder();
  openFolder(base.get(), session, path, false);
  return path;
}

Endpoint::Endpoint() = default;

Endpoint::~Endpoint() { release(); }

Endpoint::Endpoint(Endpoint&& other) noexcept
    : path_(std::exchange(other.path_, std::string())),
      publication_(std::move(other.publication_)) {}

Endpoint& Endpoint::operator=(Endpoint&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, std::string());
    publication_ = std::move(other.publication_);
  }
  return *this;
}

Endpoint Endpoint::publish(const std::string& value, const std::string& key,
                           const std::string& session) {
  standin::journal::record("Endpoint::publish " + value + " " + key + " " +
                           session);
  requireValidName(key, "key");
  requireValidName(session, "session");
  const std::string folderPath = endpointDirectory() + "/" + session;
  const std::string path = folderPath + "/" + key;

  auto publication = std::make_unique<Publication>();
  publication->base = openEndpointFolder();
  for (int attempt = 0;; ++attempt) {
    publication->session =
        openFolder(publication->base.get(), session, folderPath, false);
    const FolderLock lock(publication->session.get());
    if (!stillLinked(publication->base.get(), session,
                     publication->session.get())) {
      // Removed by a release in the meantime: open it afresh.
      if (attempt + 1 == kAttempts) {
        throw std::runtime_error("endpoint folder " + folderPath +
                                 " keeps changing");
      }
      continue;
    }
    if (publishedByALiveProcess(publication->session.get(), key)) {
      throw std::runtime_error("endpoint " + path +
                               " is already published by a running process");
    }
    auto [file, temporary] =
        writeTemporary(publication->session.get(), key, value, folderPath);
    if (::renameat(publication->session.get(), temporary.c_str(),
                   publication->session.get(), key.c_str()) != 0) {
      const std::string message =
          "cannot write " + path + ": " + std::strerror(errno);
      ::unlinkat(publication->session.get(), temporary.c_str(), 0);
      throw std::runtime_error(message);
    }
    const struct stat status = statusOf(file.get(), path);
    publication->file = std::move(file);
    publication->device = status.st_dev;
    publication->inode = status.st_ino;
    break;
  }
  publication->sessionName = session;
  publication->key = key;
  Endpoint endpoint;
  endpoint.path_ = path;
  endpoint.publication_ = std::move(publication);
  return endpoint;
}

void Endpoint::release() noexcept {
  if (!publication_) return;
  const Publication& publication = *publication_;
  try {
    const FolderLock lock(publication.session.get());
    // Only the file this process wrote: one that replaced it, or a link
    // put in its place, stays.
    struct stat current {};
    if (::fstatat(publication.session.get(), publication.key.c_str(), &current,
                  AT_SYMLINK_NOFOLLOW) == 0 &&
        current.st_dev == publication.device &&
        current.st_ino == publication.inode) {
      ::unlinkat(publication.session.get(), publication.key.c_str(), 0);
    }
    // Succeeds only when nothing else is published in the session, and
    // only on the folder we opened, under the lock a publisher takes.
    if (stillLinked(publication.base.get(), publication.sessionName,
                    publication.session.get())) {
      ::unlinkat(publication.base.get(), publication.sessionName.c_str(),
                 AT_REMOVEDIR);
    }
  } catch (...) {
    // A lock that cannot be taken leaves the file for the next publisher,
    // which sees it is stale once this process is gone.
  }
  publication_.reset();
  try {
    standin::journal::record("Endpoint released " + path_);
  } catch (...) {
    // Recording is a test aid; releasing must never throw.
  }
  path_.clear();
}

}  // namespace agent::vorn::endpointregistry
