/*
 * Tests the endpoint registry's publication handle, its name checks and its checks on the folders
 * it publishes into. Each EndpointTest points TARVEX_ENDPOINT_DIR at a fresh temporary folder, and
 * restores the variable before deleting that folder. The tests cover the dir/session/key path
 * layout and release on destruction, move and assignment. They also cover the order in which the
 * folder variables are consulted, and refusal of folders that are links, owned by another user or
 * writable by others. The rule of one live publisher per key is checked across threads and child
 * processes; cases acting as a second user fork a child that drops to that uid, so they are
 * skipped unless run as the super-user.
 */
#include "endpointregistry/endpoint.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using agent::vorn::endpointregistry::Endpoint;
using agent::vorn::endpointregistry::endpointDirectory;
using agent::vorn::endpointregistry::sessionFolder;
namespace fs = std::filesystem;

// Sets an environment variable for the object's lifetime, or removes it when given nullopt, and
// puts back the earlier state on destruction. name_ keeps the caller's pointer, so the name must
// outlive the object; every use here passes a string literal.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value)
      : name_(name) {
    // The old value is copied into a std::string before setenv runs, since the pointer getenv
    // returned may not survive the change.
    if (const char* old = ::getenv(name)) previous_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    // A variable that was unset before construction is unset again rather than left set to an
    // empty string.
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

class EndpointTest : public ::testing::Test {
 protected:
  EndpointTest() {
    // mkdtemp rewrites the six trailing X characters in place, so the pattern is kept in a
    // writable string and its data() is passed.
    std::string pattern = (fs::temp_directory_path() / "endpoint-XXXXXX");
    root_ = ::mkdtemp(pattern.data());
    // Points below root_ at a folder not yet made, so tests can also see whether publishing
    // creates it (InvalidNameTest checks that it does not).
    dir_.emplace("TARVEX_ENDPOINT_DIR", root_ + "/endpoints");
  }
  // dir_ is reset first so the variable is restored before the folder it named is removed.
  ~EndpointTest() override {
    dir_.reset();
    fs::remove_all(root_);
  }

  // Returns the whole file as text; a missing file yields an empty string because nothing can be
  // read from the stream.
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string root_;
  std::optional<ScopedVariable> dir_;
};

TEST_F(EndpointTest, PublishesValueUnderSessionAndKeyUntilDestroyed) {
  // Expected layout is endpoint directory, then session, then key, e.g.
  // root_/endpoints/session-1/Key.
  const std::string path = root_ + "/endpoints/session-1/Key";
  {
    Endpoint endpoint = Endpoint::publish("4242", "Key", "session-1");
    EXPECT_EQ(endpoint.pathForTesting(), path);
    EXPECT_EQ(read(path), "4242");
    // Nothing but the publication is left in the folder (no temporary).
    EXPECT_EQ(
        std::distance(fs::directory_iterator(root_ + "/endpoints/session-1"),
                      fs::directory_iterator()),
        1);
  }
  // Destruction removes both the file and the session folder it left empty.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(root_ + "/endpoints/session-1"));
}

TEST_F(EndpointTest, MovingHandsOverThePublication) {
  const std::string path = root_ + "/endpoints/s/Key";
  std::optional<Endpoint> holder;
  {
    Endpoint endpoint = Endpoint::publish("1", "Key", "s");
    // holder takes over the publication; the moved-from endpoint is destroyed at the closing brace
    // and must leave the file in place.
    holder.emplace(std::move(endpoint));
  }
  EXPECT_TRUE(fs::exists(path));  // the moved-from handle released nothing
  Endpoint other = Endpoint::publish("2", "Other", "s");
  *holder = std::move(other);  // assigning over releases the old one
  // Move assignment released Key before taking over Other.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(root_ + "/endpoints/s/Other"));
  // Resetting the optional destroys the handle that now owns Other.
  holder.reset();
  EXPECT_FALSE(fs::exists(root_ + "/endpoints/s/Other"));
}

TEST_F(EndpointTest, DefaultEndpointPublishesNothing) {
  Endpoint endpoint;
  EXPECT_TRUE(endpoint.pathForTesting().empty());
}

// One key/session pair that publish must reject; name only labels the test.
struct NameCase {
  const char* name;
  const char* key;
  const char* session;
};

// Lets googletest print a failing case by its name instead of dumping raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// "a..b" shows that ".." anywhere in a session is rejected, not only a session that is exactly
// "..".
const NameCase kInvalidNames[] = {
    {"EmptyKey", "", "s"},      {"EmptySession", "Key", ""},
    {"SlashInKey", "a/b", "s"}, {"SlashInSession", "Key", "../s"},
    {"DotsInKey", "..", "s"},   {"DotsInSession", "Key", "a..b"},
    {"DotSession", "Key", "."},
};

class InvalidNameTest : public EndpointTest,
                        public ::testing::WithParamInterface<NameCase> {};

TEST_P(InvalidNameTest, IsRejectedWithoutWriting) {
  EXPECT_THROW(Endpoint::publish("1", GetParam().key, GetParam().session),
               std::invalid_argument);
  // Validation must happen before any folder is made, so the endpoints folder under root_ still
  // does not exist.
  EXPECT_FALSE(fs::exists(root_ + "/endpoints"));
}

// The generator turns each case's name into the test's suffix, e.g.
// All/InvalidNameTest.IsRejectedWithoutWriting/SlashInKey.
INSTANTIATE_TEST_SUITE_P(All, InvalidNameTest,
                         ::testing::ValuesIn(kInvalidNames),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// Expected order: TARVEX_ENDPOINT_DIR as given; otherwise XDG_RUNTIME_DIR plus /tarvex-endpoints;
// otherwise a per-uid folder under /tmp, e.g. /tmp/tarvex-endpoints-1000 for uid 1000.
TEST(EndpointDirectory, FollowsTheVariablesInOrder) {
  ScopedVariable runtime("XDG_RUNTIME_DIR", "/run/user/test");
  {
    ScopedVariable dir("TARVEX_ENDPOINT_DIR", "/given");
    EXPECT_EQ(endpointDirectory(), "/given");
  }
  // The inner scope only restored whatever TARVEX_ENDPOINT_DIR held when the test started, so it
  // is removed explicitly here.
  ScopedVariable noDir("TARVEX_ENDPOINT_DIR", std::nullopt);
  EXPECT_EQ(endpointDirectory(), "/run/user/test/tarvex-endpoints");
  ScopedVariable noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(endpointDirectory(),
            "/tmp/tarvex-endpoints-" + std::to_string(::getuid()));
}

// Runs `action` in a child process that has become user `uid` (group too)
// and waits for it; true when it succeeded.
bool runAsUser(uid_t uid, const std::function<bool()>& action) {
  // A failed fork returns -1, which makes the result false without running the action.
  const pid_t child = ::fork();
  if (child == 0) {
    // Supplementary groups, then the gid, then the uid are dropped in that order, since after
    // setresuid the child may no longer change the others. _exit keeps the child from running the
    // test runner's exit handlers.
    const bool ok = ::setgroups(0, nullptr) == 0 &&
                    ::setresgid(uid, uid, uid) == 0 &&
                    ::setresuid(uid, uid, uid) == 0 && action();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  // True only when the child exited normally with status 0; a signal or any failed step gives
  // false.
  return child > 0 && ::waitpid(child, &status, 0) == child &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A user id no account uses: the second local user of the attacks below.
constexpr uid_t kOtherUser = 54321;
constexpr char kSession[] = "session-1";

// What is on disk before the publication: `shared` is a world-writable,
// sticky folder (as /tmp is), `attacker` a folder of the other user's
// inside it, `victim` a file of ours that must stay as it is.
struct Scene {
  std::string shared;
  std::string attacker;
  std::string victim;
};

// A case whose needsOtherUser is set is skipped unless the process runs as the super-user.
struct FolderCase {
  const char* name;
  bool needsOtherUser;
  // Prepares the attack; gives the variable to set and its value.
  std::pair<const char*, std::string> (*prepare)(const Scene& scene);
  const char* refusal;  // part of the error's text; nothing: published
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

// chmod follows mkdir because mkdir's mode is reduced by the umask; for example, 0777 under umask
// 022 would give 0755.
bool makeFolderAsOtherUser(const std::string& path, mode_t mode) {
  return runAsUser(kOtherUser, [&] {
    return ::mkdir(path.c_str(), mode) == 0 && ::chmod(path.c_str(), mode) == 0;
  });
}

bool linkAsOtherUser(const std::string& target, const std::string& path) {
  return runAsUser(
      kOtherUser, [&] { return ::symlink(target.c_str(), path.c_str()) == 0; });
}

// The folder is made 0700 and then widened with chmod so the umask cannot narrow the requested
// mode. The path is returned so a call can be nested in an expression.
std::string makeOwnFolder(const std::string& path, mode_t mode) {
  ::mkdir(path.c_str(), 0700);
  ::chmod(path.c_str(), mode);
  return path;
}

// A case with a refusal expects both publish and sessionFolder to throw a runtime_error containing
// that text. A case with nullptr expects a private session folder and a 0600 regular file.
// XDG_RUNTIME_DIR cases check shared/tarvex-endpoints, while TARVEX_ENDPOINT_DIR cases use the
// given folder with the session folder directly beneath it.
const FolderCase kFolderCases[] = {
    {"EndpointFolderMadeByOtherUser", true,
     [](const Scene& s) {
       EXPECT_TRUE(makeFolderAsOtherUser(s.shared + "/tarvex-endpoints", 0777));
       return std::pair("XDG_RUNTIME_DIR", s.shared);
     },
     "is not owned by this user"},
    {"EndpointFolderLinkedByOtherUser", true,
     [](const Scene& s) {
       EXPECT_TRUE(linkAsOtherUser(s.attacker, s.shared + "/tarvex-endpoints"));
       return std::pair("XDG_RUNTIME_DIR", s.shared);
     },
     "is a symbolic link"},
    {"SessionFolderMadeByOtherUser", true,
     [](const Scene& s) {
       EXPECT_TRUE(makeFolderAsOtherUser(s.shared + "/" + kSession, 0777));
       return std::pair("TARVEX_ENDPOINT_DIR", s.shared);
     },
     "is not owned by this user"},
    {"SessionFolderLinkedByOtherUser", true,
     [](const Scene& s) {
       EXPECT_TRUE(linkAsOtherUser(s.attacker, s.shared + "/" + kSession));
       return std::pair("TARVEX_ENDPOINT_DIR", s.shared);
     },
     "is a symbolic link"},
    {"GivenFolderOfOtherUserNotWritableByOthers", true,
     [](const Scene& s) {
       // A folder of another user's that nobody else can write is expected to be accepted when
       // named directly. The super-user running the test can still create inside it.
       const std::string folder = s.shared + "/runtime";
       EXPECT_TRUE(makeFolderAsOtherUser(folder, 0755));
       return std::pair("TARVEX_ENDPOINT_DIR", folder);
     },
     nullptr},
    {"SessionFolderWritableByOthers", false,
     [](const Scene& s) {
       makeOwnFolder(s.shared + "/" + kSession, 0777);
       return std::pair("TARVEX_ENDPOINT_DIR", s.shared);
     },
     "is writable by group or others"},
    {"EndpointFolderWritableByGroup", false,
     [](const Scene& s) {
       makeOwnFolder(s.shared + "/tarvex-endpoints", 0770);
       return std::pair("XDG_RUNTIME_DIR", s.shared);
     },
     "is writable by group or others"},
    {"GivenFolderWorldWritableNotSticky", false,
     [](const Scene& s) {
       // World-writable without the sticky bit is refused, unlike shared itself (01777), which
       // GivenFolderWorldWritableSticky accepts.
       return std::pair("TARVEX_ENDPOINT_DIR",
                        makeOwnFolder(s.shared + "/open", 0777));
     },
     "is writable by others and not sticky"},
    {"GivenFolderIsALink", false,
     [](const Scene& s) {
       // Refused even though the link leads to a private 0700 folder of this user's.
       const std::string link = s.shared + "/link";
       ::symlink(makeOwnFolder(s.shared + "/real", 0700).c_str(), link.c_str());
       return std::pair("TARVEX_ENDPOINT_DIR", link);
     },
     "is a symbolic link"},
    {"GivenFolderWorldWritableSticky", false,
     [](const Scene& s) { return std::pair("TARVEX_ENDPOINT_DIR", s.shared); },
     nullptr},
    {"GivenFolderWithTrailingSlash", false,
     [](const Scene& s) {
       // A trailing slash must still be accepted as the same folder.
       return std::pair("TARVEX_ENDPOINT_DIR", s.shared + "/");
     },
     nullptr},
    {"PublishedNameIsALinkToVictim", false,
     [](const Scene& s) {
       // A link already sitting at the published name must not be written through; the victim file
       // keeps its text.
       const std::string folder =
           makeOwnFolder(s.shared + "/" + kSession, 0700);
       ::symlink(s.victim.c_str(), (folder + "/Key").c_str());
       return std::pair("TARVEX_ENDPOINT_DIR", s.shared);
     },
     nullptr},
    {"TemporaryNameIsALinkToVictim", false,
     [](const Scene& s) {
       const std::string folder =
           makeOwnFolder(s.shared + "/" + kSession, 0700);
       // The name here is built as Key.tmp.<pid> of this process; publishing must not write
       // through a link placed at it.
       const std::string temporary =
           folder + "/Key.tmp." + std::to_string(::getpid());
       ::symlink(s.victim.c_str(), temporary.c_str());
       return std::pair("TARVEX_ENDPOINT_DIR", s.shared);
     },
     nullptr},
};

class FolderTrustTest : public EndpointTest,
                        public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderTrustTest, OnlyTrustedFoldersArePublishedInto) {
  const FolderCase& c = GetParam();
  // Acting as another user needs setresuid to any uid, hence the skip.
  if (c.needsOtherUser && ::geteuid() != 0) {
    GTEST_SKIP() << "acting as a second local user needs the super-user";
  }
  // The other user must reach the shared folder, as it reaches /tmp.
  ::chmod(root_.c_str(), 0755);
  // shared is sticky and world-writable, as /tmp is. The other user's folder only exists when a
  // case needs that user.
  Scene scene{makeOwnFolder(root_ + "/shared", 01777),
              root_ + "/shared/attacker", root_ + "/victim"};
  std::ofstream(scene.victim) << "victim";
  if (c.needsOtherUser) {
    ASSERT_TRUE(makeFolderAsOtherUser(scene.attacker, 0777));
  }
  // prepare records its own failures with EXPECT and still returns the variable to set.
  const auto [variable, value] = c.prepare(scene);
  ScopedVariable given(variable, value);
  // The other variable is removed so that only the prepared one decides the folder, following the
  // order checked in EndpointDirectory.
  ScopedVariable other(std::string(variable) == "XDG_RUNTIME_DIR"
                           ? "TARVEX_ENDPOINT_DIR"
                           : "XDG_RUNTIME_DIR",
                       std::nullopt);

  std::optional<Endpoint> endpoint;
  if (c.refusal) {
    try {
      Endpoint::publish("4242", "Key", kSession);
      ADD_FAILURE() << "published";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos)
          << error.what();
    }
    // Peers keeping a socket in the session's folder are refused alike.
    try {
      sessionFolder(kSession);
      ADD_FAILURE() << "session folder handed out";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos)
          << error.what();
    }
  } else {
    // sessionFolder must return a real directory owned by this user with no group or other
    // permission bits.
    const std::string folder = sessionFolder(kSession);
    struct stat folderStatus {};
    ASSERT_EQ(::lstat(folder.c_str(), &folderStatus), 0);
    EXPECT_TRUE(S_ISDIR(folderStatus.st_mode));
    EXPECT_EQ(folderStatus.st_uid, ::geteuid());
    EXPECT_EQ(folderStatus.st_mode & 077, 0u);
    ASSERT_NO_THROW(endpoint = Endpoint::publish("4242", "Key", kSession));
    EXPECT_EQ(read(endpoint->pathForTesting()), "4242");
    struct stat status {};
    ASSERT_EQ(::lstat(endpoint->pathForTesting().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The published file must have exactly mode 0600, with no set-id or sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
  }
  // Releasing before the final checks means the cleanup must not touch the victim either.
  endpoint.reset();
  EXPECT_EQ(read(scene.victim), "victim");
  // The other user's folder staying empty shows that nothing was written into it through a link.
  if (fs::exists(scene.attacker)) {
    EXPECT_TRUE(fs::is_empty(scene.attacker));
  }
}

INSTANTIATE_TEST_SUITE_P(All, FolderTrustTest,
                         ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// Two publishers of one key and session, with what must hold afterwards.
TEST_F(EndpointTest, LivePublicationIsNotReplaced) {
  // first stays alive for the whole test, so the second publish meets a live publication.
  Endpoint first = Endpoint::publish("1", "Key", kSession);
  try {
    Endpoint::publish("2", "Key", kSession);
    ADD_FAILURE() << "replaced a live publication";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what())
                  .find("is already published by a running process"),
              std::string::npos)
        << error.what();
  }
  // The refused publisher must not have overwritten the value.
  EXPECT_EQ(read(first.pathForTesting()), "1");
}

TEST_F(EndpointTest, ConcurrentPublishersLeaveExactlyOne) {
  constexpr int kPublishers = 8;
  std::mutex mutex;
  // Endpoints are moved in, so each publication outlives the thread that made it.
  std::vector<Endpoint> published;  // guarded by mutex
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPublishers; ++i) {
    threads.emplace_back([&, i] {
      try {
        Endpoint endpoint =
            Endpoint::publish(std::to_string(i), "Key", kSession);
        std::lock_guard<std::mutex> lock(mutex);
        published.push_back(std::move(endpoint));
      } catch (const std::runtime_error&) {
        ++refused;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Exactly one of the eight racing publishers may win, and each of the other seven must get a
  // runtime_error.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(refused.load(), kPublishers - 1);
  // The value is read before clearing; which thread won ("0" to "7") is not fixed, so only
  // non-emptiness is checked.
  const std::string value = read(published.front().pathForTesting());
  published.clear();
  // Clearing destroys the only handle, which also removes the now empty session folder.
  EXPECT_FALSE(fs::exists(root_ + "/endpoints/" + kSession));
  EXPECT_FALSE(value.empty());
}

TEST_F(EndpointTest, ReleaseLeavesAFileThatReplacedItsOwn) {
  Endpoint endpoint = Endpoint::publish("1", "Key", kSession);
  const std::string path = endpoint.pathForTesting();
  std::ofstream(path + ".other") << "2";
  // Another writer's file replaces the published one under the same name.
  ASSERT_EQ(std::rename((path + ".other").c_str(), path.c_str()), 0);

  // Assigning a default handle releases the old publication, which must leave the replacing file
  // in place.
  endpoint = Endpoint();

  EXPECT_EQ(read(path), "2");
}

// A publisher in a child process that publishes, says so on a pipe, and
// releases when the pipe is closed (or is killed before).
class ChildPublisher {
 public:
  // The ready pipe tells the parent that the child has published. The parent keeps done's write
  // end open, so the child's read blocks until finish closes it. If a pipe fails there is no child
  // and published() stays false.
  explicit ChildPublisher(const std::string& value) {
    int ready[2], done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      char byte = 0;
      try {
        // The endpoint is destroyed at the end of the try block, before _exit, since _exit runs no
        // destructors.
        Endpoint endpoint = Endpoint::publish(value, "Key", kSession);
        (void)::write(ready[1], "p", 1);
        (void)::read(done[0], &byte, 1);  // until the parent closes
      } catch (...) {
        ::_exit(1);  // never back into the test runner
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char byte = 0;
    // read returns 1 only after the child writes "p"; if publishing threw, the child exits and
    // read sees end of file instead.
    published_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  // A child still running is killed so a failed assertion does not leave it blocked on done.
  ~ChildPublisher() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (done_ >= 0) ::close(done_);
  }

  bool published() const { return published_; }

  // Lets the child release and exit; its exit status.
  int finish() {
    ::close(std::exchange(done_, -1));
    // A status of 0 means the child published, released and exited with code 0.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    return status;
  }

  // SIGKILL lets no destructor run, so the child's file stays behind as a stale publication.
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
  }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  bool published_ = false;
  bool ended_ = false;
};

TEST_F(EndpointTest, PublicationOfARunningProcessIsKeptUntilItReleases) {
  const std::string path = root_ + "/endpoints/" + kSession + "/Key";
  ChildPublisher other("1111");
  ASSERT_TRUE(other.published());

  // The child is still running, so its publication must be refused rather than replaced.
  EXPECT_THROW(Endpoint::publish("2222", "Key", kSession), std::runtime_error);
  EXPECT_EQ(read(path), "1111");

  EXPECT_EQ(other.finish(), 0);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(EndpointTest, PublicationOfAKilledProcessIsReplaced) {
  const std::string path = root_ + "/endpoints/" + kSession + "/Key";
  ChildPublisher other("1111");
  ASSERT_TRUE(other.published());
  other.kill();
  ASSERT_EQ(read(path), "1111");  // stale: nobody released it

  {
    // The publisher is dead, so the stale file is taken over.
    Endpoint endpoint = Endpoint::publish("2222", "Key", kSession);
    EXPECT_EQ(read(path), "2222");
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(EndpointTest, UnwritableFolderIsARuntimeError) {
  // A regular file stands where a folder is needed; this must surface as runtime_error, not
  // invalid_argument.
  std::ofstream(root_ + "/file") << "x";
  ScopedVariable dir("TARVEX_ENDPOINT_DIR", root_ + "/file/endpoints");
  EXPECT_THROW(Endpoint::publish("1", "Key", "s"), std::runtime_error);
}

}  // namespace
