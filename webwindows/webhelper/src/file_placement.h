// Files the helper writes for the product (downloads, screenshots, PDF
// prints) are written under a temporary name, in a private folder beside
// their destination, and moved into place only once complete. The move
// never replaces what is there unless the product asked for that, and
// never writes through a symbolic link at the destination: a link there is
// an existing entry like any other, and replacing it replaces the link
// itself, not its target. A failed write leaves nothing behind.
//
// Threading: any thread; the helper uses it on its main thread. Failures
// throw FilePlacementError (a std::runtime_error) saying why.
#pragma once

#include <stdexcept>
#include <string>

namespace webhelper {

struct FilePlacementError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The destination is taken and the product did not ask to replace it.
struct DestinationExists : FilePlacementError {
  using FilePlacementError::FilePlacementError;
};

// A private folder (mode 0700, named .tarvex-part-XXXXXX) made in `folder`
// for one file being written. It goes, with whatever it still holds, when
// the object goes, so an abandoned write leaves nothing. Owns the folder.
class StagingFolder {
 public:
  // Throws FilePlacementError when `folder` cannot take one.
  explicit StagingFolder(const std::string& folder);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // Where to write the file called `name` (a plain file name).
  std::string fileNamed(const std::string& name) const;

 private:
  std::string path_;
};

// Whether `path` is absolute ("/..."); relative paths would resolve against
// whichever process happens to write the file.
bool isAbsolutePath(const std::string& path);

// Moves the complete file `from` to `to`, which must not exist (not even as
// a dangling link): throws DestinationExists when it does. Atomic: a file
// that appears at `to` meanwhile is never replaced.
void moveWithoutReplacing(const std::string& from, const std::string& to);

// Moves the complete file `from` to `to`, replacing the entry at `to` (a
// symbolic link there is replaced itself; its target is left alone).
void moveReplacing(const std::string& from, const std::string& to);

// Moves the complete file `from` into `folder` under `name`, or, when that
// is taken, the first free of "stem (1).ext", "stem (2).ext"...; returns
// the path it now has. Nothing in `folder` is ever replaced.
std::string moveToFreeName(const std::string& from, const std::string& folder,
                           const std::string& name);

// The name to save a file under that a page or server suggested: its last
// path component, not empty, not "." or "..", free of control characters and
// short enough for the free-name suffix to fit the file system's limit.
std::string safeFileName(const std::string& suggested);

// The folder part of an absolute file path ("/a/b.png" gives "/a").
std::string folderOf(const std::string& path);

}  // namespace webhelper
