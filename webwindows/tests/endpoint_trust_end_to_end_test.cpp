// Who may be trusted with the windows' commands: tarvexctl sends nothing
// to a socket it found in a folder another local user could have planted,
// nor to one another user serves; a host whose session folder is refused
// still serves its windows from a private folder and says where.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "command_client.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;
using ::testing::HasSubstr;

constexpr char kSession[] = "0f0e0d0c-0b0a-0908-0706-050403020102";
constexpr char kKey[] = "TarvexWindowCommandSocket";
// A user id no account uses: the second local user.
constexpr uid_t kOtherUser = 54321;
constexpr char kSecret[] = "card=4111-1111; token=s3cr3t";

int listenAt(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A listener at `path` run by the other user, in a child process: it takes
// one connection and exits with 0 when nothing came over it, 1 when bytes
// did, 2 when no one connected, 3 when it could not listen.
pid_t startForeignListener(const std::string& path) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (::setgroups(0, nullptr) != 0 ||
      ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
      ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
    ::_exit(3);
  }
  const int listener = listenAt(path);
  if (listener < 0) ::_exit(3);
  pollfd waiting{listener, POLLIN, 0};
  if (::poll(&waiting, 1, 60000) != 1) ::_exit(2);
  const int peer = ::accept(listener, nullptr, nullptr);
  timeval patience{10, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  char byte = 0;
  ::_exit(::recv(peer, &byte, 1, 0) > 0 ? 1 : 0);
}

class TarvexctlTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "tarvexctl-trust-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    ::chmod(root_.c_str(), 0755);
    shared_ = root_ + "/shared";  // sticky and world-writable, as /tmp
    ::mkdir(shared_.c_str(), 0700);
    ::chmod(shared_.c_str(), 01777);
  }
  void TearDown() override { fs::remove_all(root_); }

 public:
  Finished tarvexctl(const std::vector<std::string>& options) {
    std::vector<std::string> arguments{TARVEXCTL_PATH, "--timeout", "3"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    for (const char* word : {"reply", "window-1-1", "3", kSecret}) {
      arguments.push_back(word);
    }
    return runToEnd(arguments,
                    {{"TARVEX_SESSION_ID", kSession},
                     {"TARVEX_ENDPOINT_DIR", shared_},
                     {"XDG_RUNTIME_DIR", ""}},
                    root_ + "/tarvexctl.txt");
  }

  // A session folder holding a publication of `socket`, made as `planted`
  // says: by this user with the registry's modes, or left writable by
  // anyone, or made by the other user.
  enum class Folder { Ours, WritableByAnyone, OtherUsers };
  void publish(const std::string& socket, Folder folder) {
    const std::string session = shared_ + "/" + kSession;
    ::mkdir(session.c_str(), 0700);
    std::ofstream(session + "/" + kKey) << socket;
    ::chmod((session + "/" + kKey).c_str(), 0600);
    if (folder == Folder::WritableByAnyone) ::chmod(session.c_str(), 0777);
    if (folder == Folder::OtherUsers) {
      ASSERT_EQ(::chown(session.c_str(), kOtherUser, kOtherUser), 0);
      ASSERT_EQ(::chown((session + "/" + kKey).c_str(), kOtherUser, kOtherUser),
                0);
    }
  }

  std::string root_;
  std::string shared_;
};

struct PlantedCase {
  const char* name;
  bool needsOtherUser;
  bool (*plant)(TarvexctlTrustTest&, const std::string& socket);
  const char* refusal;
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class PlantedPublicationTest
    : public TarvexctlTrustTest,
      public ::testing::WithParamInterface<PlantedCase> {};

// The planted file points at a listener of ours, so what tarvexctl would
// send can be seen; it must not even connect.
TEST_P(PlantedPublicationTest, NothingIsSentThroughAPlantedPublication) {
  if (GetParam().needsOtherUser && ::geteuid() != 0) {
    GTEST_SKIP() << "acting as a second local user needs the super-user";
  }
  const std::string socket = root_ + "/listener.sock";
  const int listener = listenAt(socket);
  ASSERT_GE(listener, 0);
  ::fcntl(listener, F_SETFL, O_NONBLOCK);
  ASSERT_TRUE(GetParam().plant(*this, socket));

  const Finished run = tarvexctl({});
  EXPECT_EQ(run.status, 3) << run.output;
  EXPECT_THAT(run.output, HasSubstr(GetParam().refusal));
  EXPECT_THAT(run.output, HasSubstr("nothing sent"));
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "tarvexctl connected";
  ::close(listener);
}

const PlantedCase kPlantedCases[] = {
    {"SessionFolderOfOtherUser", true,
     [](TarvexctlTrustTest& test, const std::string& socket) {
       test.publish(socket, TarvexctlTrustTest::Folder::OtherUsers);
       return true;
     },
     "is not owned by this user"},
    {"SessionFolderWritableByAnyone", false,
     [](TarvexctlTrustTest& test, const std::string& socket) {
       test.publish(socket, TarvexctlTrustTest::Folder::WritableByAnyone);
       return true;
     },
     "is writable by group or others"},
};

INSTANTIATE_TEST_SUITE_P(All, PlantedPublicationTest,
                         ::testing::ValuesIn(kPlantedCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A socket another user serves, reached through our own publication or
// given by path: tarvexctl connects, sees whose it is, and sends nothing.
TEST_F(TarvexctlTrustTest, NothingIsSentToASocketAnotherUserServes) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "acting as a second local user needs the super-user";
  }
  const std::string socket = shared_ + "/foreign.sock";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool published;
  };
  const Case cases[] = {{"published", {}, true},
                        {"given by path", {"--socket", socket}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(socket);
    const pid_t listener = startForeignListener(socket);
    ASSERT_TRUE(eventually([&] { return fs::exists(socket); }));
    if (c.published) publish(socket, Folder::Ours);
    const Finished run = tarvexctl(c.options);
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_THAT(run.output, HasSubstr("is served by another user"));
    const auto status = waitForExit(listener);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << "1: the secret was sent";
  }
}

// The host, refused the session's folder, serves from a private one.
class RefusedFolderTest : public HostUnderTest {};

TEST_F(RefusedFolderTest, AHostRefusedItsFolderStillServesAndSaysWhere) {
  const std::string endpoints = root_ + "/endpoints";
  const std::string session = endpoints + "/" + HostUnderTest::kSession;
  fs::create_directories(session);
  ::chmod(session.c_str(), 0777);  // anyone could plant a publication here
  launchHost();

  const std::regex listening("listening for window commands at (\\S+)");
  std::smatch found;
  std::string log;
  ASSERT_TRUE(eventually([&] {
    log = readFile(root_ + "/host.log");
    return std::regex_search(log, found, listening);
  })) << diagnostics();
  const std::string path = found[1];
  EXPECT_THAT(log, HasSubstr("the session's endpoint folder is refused"));
  EXPECT_THAT(log, HasSubstr("listening for window commands in " +
                             fs::path(path).parent_path().string()));
  EXPECT_FALSE(fs::exists(session + "/" + kKey)) << "published there";
  struct stat folder {};
  ASSERT_EQ(::lstat(fs::path(path).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);

  RawClient client(path);
  ASSERT_TRUE(client.connected());
  client.send(commandRequest("*", "list"));
  const auto answer = client.await(isListAnswer);
  ASSERT_TRUE(answer) << diagnostics();
  EXPECT_THAT(answer->command().command(), HasSubstr(firstWindow()));
}

}  // namespace
