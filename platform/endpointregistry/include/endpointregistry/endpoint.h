// Stand-in of the maker's endpoint registry: one publication of a value
// under a key for a session, held by a movable Endpoint handle.
//
// Stand-in behaviour: publish(value, key, session) writes `value` into the
// file <dir>/<session>/<key>. <dir> is $TARVEX_ENDPOINT_DIR, else
// $XDG_RUNTIME_DIR/tarvex-endpoints, else /tmp/tarvex-endpoints-<uid>.
//
// Other local users must not be able to steer or forge a publication, so:
// - Every folder written into is opened without following a symbolic link
//   and created with mode 0700 when missing. The session folder, and the
//   tarvex-endpoints folder under $XDG_RUNTIME_DIR or /tmp, must be real
//   directories owned by this user and not writable by group or others.
//   The folder $TARVEX_ENDPOINT_DIR or $XDG_RUNTIME_DIR names must be a real
//   directory too; it may belong to someone else (as /run/user/<uid> may)
//   when it is not writable by group or others, or is sticky (as /tmp is).
//   Anything else is refused with std::runtime_error saying why.
// - The value goes to a temporary file created exclusively (never through a
//   planted link), mode 0600, renamed into place, all relative to the
//   session folder's descriptor.
// - A publication whose process still runs is never replaced: the
//   publishing process keeps its file open and flock'ed for as long as it is
//   published, and a second publication of the same key and session fails
//   with std::runtime_error. The kernel drops the lock when the process ends
//   however it ends, so a file left by a killed process is replaced.
// - Destroying (or assigning over) a published Endpoint removes the file
//   only while it is still the one it wrote (same device and inode), never
//   through a link, and then the session folder when that leaves it empty.
// The file holds exactly `value`.
//
// Errors: std::invalid_argument for an empty key or session, or one holding
// '/' or "..", or a key or session of "."; std::runtime_error when the file
// cannot be written or the folders break the rules above.
// Thread-safety: distinct Endpoint objects may be used on distinct threads;
// one Endpoint is not shared. Each call is recorded in the stand-in journal.
#pragma once

#include <memory>
#include <optional>
#include <string>

#define ENDPOINTREGISTRY_EXPORT __attribute__((visibility("default")))

namespace agent::vorn::endpointregistry {

class ENDPOINTREGISTRY_EXPORT Endpoint {
 public:
  // No publication.
  Endpoint();
  ~Endpoint();
  Endpoint(Endpoint&& other) noexcept;
  Endpoint& operator=(Endpoint&& other) noexcept;
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  static Endpoint publish(const std::string& value, const std::string& key,
                          const std::string& session);

  // Stand-in only: the published file, empty when nothing is published.
  const std::string& pathForTesting() const { return path_; }

 private:
  struct Publication;
  void release() noexcept;

  std::string path_;                          // empty: nothing published
  std::unique_ptr<Publication> publication_;  // null: nothing published
};

// Stand-in only: the folder publications go to now (see above).
ENDPOINTREGISTRY_EXPORT std::string endpointDirectory();

// Stand-in only: the value published under `key` for `session`, read as a
// peer that looks it up should: the endpoint and session folders must
// follow the rules above (nothing is created), and the file must be a
// regular file of this user's that group and others cannot write, opened
// without following a link. Nothing when the folder or the file is missing.
// Errors: std::invalid_argument as publish; std::runtime_error saying which
// rule a folder or the file breaks.
ENDPOINTREGISTRY_EXPORT std::optional<std::string> readPublished(
    const std::string& key, const std::string& session);

// Stand-in only: the path of `session`'s folder, <dir>/<session>, created
// with mode 0700 when missing and checked by the rules above, for a peer
// that keeps something of its own beside the publications (a socket, say).
// What the caller puts there is its own to remove; the folder goes with the
// session's last publication once nothing else is left in it.
// Errors: as publish.
ENDPOINTREGISTRY_EXPORT std::string sessionFolder(const std::string& session);

}  // namespace agent::vorn::endpointregistry
