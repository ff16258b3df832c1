// Looking a publication up as a peer does: only a file of this user's, in
// folders that follow the registry's rules, is read; anything another
// local user could have planted or changed is refused, and nothing is
// created by looking.
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "endpointregistry/endpoint.h"

namespace {

using agent::vorn::endpointregistry::Endpoint;
using agent::vorn::endpointregistry::readPublished;
namespace fs = std::filesystem;

constexpr char kSession[] = "session-1";
// Every case publishes or looks up this key in session-1.
constexpr char kKey[] = "TarvexWindowCommandSocket";
// A user id no account uses: the second local user.
constexpr uid_t kOtherUser = 54321;

// Runs action as kOtherUser in a forked child after dropping groups, gid and uid in that order;
// true only when the child exits normally with status 0.
bool runAsOtherUser(const std::function<bool()>& action) {
  const pid_t child = ::fork();
  if (child == 0) {
    const bool ok = ::setgroups(0, nullptr) == 0 &&
                    ::setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                    ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                    action();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// chmod after writing sets the exact mode regardless of the umask; the result reports only whether
// chmod succeeded.
bool writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  return ::chmod(path.c_str(), mode) == 0;
}

// Each case prepares the endpoint folder `dir` (a fresh, sticky,
// world-writable folder, as /tmp is) and says what the lookup gives.
struct LookupCase {
  const char* name;
  bool needsOtherUser;
  // Prepares the scene; a publication it makes lives through the case.
  std::optional<Endpoint> (*prepare)(const std::string& dir);
  const char* refusal;        // part of the error; nothing: no error
  const char* expectedValue;  // when not refused; nothing: none published
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

std::string sessionPath(const std::string& dir) { return dir + "/" + kSession; }

// Whatever prepare returns is kept until the test ends, so a publication stays live during the
// lookup. Refusal cases expect a runtime_error containing the given text.
const LookupCase kLookupCases[] = {
    {"PublishedByThisUser", false,
     [](const std::string&) -> std::optional<Endpoint> {
       return Endpoint::publish("/run/ours.sock", kKey, kSession);
     },
     nullptr, "/run/ours.sock"},
    {"NothingPublished", false,
     [](const std::string&) -> std::optional<Endpoint> { return {}; }, nullptr,
     nullptr},
    {"SessionFolderPlantedByOtherUser", true,
     [](const std::string& dir) -> std::optional<Endpoint> {
       // The other user makes both the session folder and the file inside it, so this user owns
       // neither.
       EXPECT_TRUE(runAsOtherUser([&] {
         return ::mkdir(sessionPath(dir).c_str(), 0755) == 0 &&
                writeFile(sessionPath(dir) + "/" + kKey, "/tmp/theirs.sock",
                          0644);
       }));
       return {};
     },
     "is not owned by this user", nullptr},
    {"FilePlantedByOtherUserInAWritableFolder", false,
     [](const std::string& dir) -> std::optional<Endpoint> {
       ::mkdir(sessionPath(dir).c_str(), 0700);
       ::chmod(sessionPath(dir).c_str(), 0777);
       writeFile(sessionPath(dir) + "/" + kKey, "/tmp/theirs.sock", 0644);
       return {};
     },
     "is writable by group or others", nullptr},
    {"FileOfOtherUser", true,
     [](const std::string& dir) -> std::optional<Endpoint> {
       ::mkdir(sessionPath(dir).c_str(), 0700);
       const std::string file = sessionPath(dir) + "/" + kKey;
       writeFile(file, "/tmp/theirs.sock", 0644);
       // Changing the owner needs the super-user, hence needsOtherUser.
       EXPECT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
       return {};
     },
     "is not owned by this user", nullptr},
    {"FileWritableByOthers", false,
     [](const std::string& dir) -> std::optional<Endpoint> {
       ::mkdir(sessionPath(dir).c_str(), 0700);
       writeFile(sessionPath(dir) + "/" + kKey, "/tmp/theirs.sock", 0666);
       return {};
     },
     "is writable by group or others", nullptr},
    {"FileIsALink", false,
     [](const std::string& dir) -> std::optional<Endpoint> {
       ::mkdir(sessionPath(dir).c_str(), 0700);
       // The link target lies outside the endpoint folder and is a private file of this user's;
       // only the link itself is refused.
       writeFile(dir + "/../elsewhere", "/tmp/theirs.sock", 0600);
       ::symlink((dir + "/../elsewhere").c_str(),
                 (sessionPath(dir) + "/" + kKey).c_str());
       return {};
     },
     "is a symbolic link", nullptr},
    {"SessionFolderIsALink", false,
     [](const std::string& dir) -> std::optional<Endpoint> {
       // The real folder is private and this user's; only the link to it is refused.
       const std::string real = dir + "/../real";
       ::mkdir(real.c_str(), 0700);
       writeFile(real + "/" + kKey, "/tmp/theirs.sock", 0600);
       ::symlink(real.c_str(), sessionPath(dir).c_str());
       return {};
     },
     "is a symbolic link", nullptr},
};

class LookupTest : public ::testing::TestWithParam<LookupCase> {
 protected:
  // root_ is opened to 0755 so the other user can reach shared, which is made sticky and
  // world-writable (01777), as /tmp is.
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "lookup-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    ::chmod(root_.c_str(), 0755);  // the other user reaches it, as /tmp
    dir_ = root_ + "/shared";
    ::mkdir(dir_.c_str(), 0700);
    ::chmod(dir_.c_str(), 01777);
    ::setenv("TARVEX_ENDPOINT_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TARVEX_ENDPOINT_DIR");
    fs::remove_all(root_);
  }

  std::string root_;
  std::string dir_;
};

TEST_P(LookupTest, ReadsOnlyWhatThisUserPublishedInTrustedFolders) {
  const LookupCase& c = GetParam();
  if (c.needsOtherUser && ::geteuid() != 0) {
    GTEST_SKIP() << "acting as a second local user needs the super-user";
  }
  // Nothing is returned for cases that only plant files; a returned publication is released when
  // the test returns.
  const auto publication = c.prepare(dir_);
  if (c.refusal) {
    try {
      const auto value = readPublished(kKey, kSession);
      ADD_FAILURE() << "read " << value.value_or("nothing");
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos)
          << error.what();
    }
    return;
  }
  const auto value = readPublished(kKey, kSession);
  if (c.expectedValue) {
    EXPECT_EQ(value, std::optional<std::string>(c.expectedValue));
  } else {
    EXPECT_FALSE(value);
    // When nothing is published the lookup gives nullopt and must not create the session folder.
    EXPECT_FALSE(fs::exists(sessionPath(dir_))) << "looking created a folder";
  }
}

INSTANTIATE_TEST_SUITE_P(All, LookupTest, ::testing::ValuesIn(kLookupCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A missing endpoint folder gives no value and no error, and the lookup must not create it.
TEST(LookupWithoutFolders, AMissingEndpointFolderIsNotCreated) {
  std::string pattern = fs::temp_directory_path() / "lookup-XXXXXX";
  const std::string root = ::mkdtemp(pattern.data());
  ::setenv("TARVEX_ENDPOINT_DIR", (root + "/missing").c_str(), 1);
  EXPECT_FALSE(readPublished(kKey, kSession));
  EXPECT_FALSE(fs::exists(root + "/missing"));
  ::unsetenv("TARVEX_ENDPOINT_DIR");
  fs::remove_all(root);
}

}  // namespace
