// Where the windows' command socket is made and published, and that it
// goes with its host: in the session's folder, in a private folder when
// that is too deep or there is no session, and what ended hosts left is
// cleared.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>

#include "command_end_to_end.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;
using ::testing::HasSubstr;

// A socket file bound at `path` with no one listening on it any more, as a
// killed host leaves it.
void leaveSocketFile(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0)
      << path;
  ::close(fd);
}

// The id of a process that has ended.
pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

bool isPrivateFolderOfOurs(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

TEST_F(CommandEndToEndTest, SocketLivesInTheSessionFolderAndGoesWithTheHost) {
  const std::string folder = root_ + "/endpoints/" + kSession;
  const auto socketOf = [&](pid_t pid) {
    return folder + "/commands." + std::to_string(pid) + ".sock";
  };
  EXPECT_EQ(socketPath(), socketOf(host_));
  EXPECT_TRUE(isPrivateFolderOfOurs(folder));
  EXPECT_TRUE(fs::is_socket(socketOf(host_)));
  stopHost();
  EXPECT_FALSE(fs::exists(folder)) << "the session's folder outlived its host";

  // The next host of the session clears what a killed one left, and keeps
  // the socket of a host that still runs (this test stands in for it).
  ASSERT_TRUE(fs::create_directories(folder));
  fs::permissions(folder, fs::perms::owner_all);
  const std::string killedHostSocket = socketOf(endedProcess());
  const std::string runningHostSocket = socketOf(::getpid());
  leaveSocketFile(killedHostSocket);
  leaveSocketFile(runningHostSocket);
  startHost();
  EXPECT_EQ(socketPath(), socketOf(host_));
  EXPECT_FALSE(fs::exists(killedHostSocket));
  EXPECT_TRUE(fs::exists(runningHostSocket));
  EXPECT_EQ(trimmed(tarvexctl({"list"}).output), firstWindow());
  fs::remove(runningHostSocket);
}

TEST_F(CommandEndToEndTest, ADeepSessionFolderGetsItsSocketInAPrivateFolder) {
  // The session's folder here is too deep for a socket's 107-byte address;
  // before, the host listened nowhere and no client could reach it.
  stopHost();
  const std::string endpoints = root_ + "/" + std::string(60, 'd');
  environment_["TARVEX_ENDPOINT_DIR"] = endpoints;
  launchHost(environment_);
  const std::string published =
      endpoints + "/" + kSession + "/TarvexWindowCommandSocket";
  ASSERT_TRUE(eventually([&] { return !readFile(published).empty(); }))
      << diagnostics();
  const std::string socket = readFile(published);
  EXPECT_LT(socket.size(), 108u);
  const std::string folder = fs::path(socket).parent_path();
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(root_));
  EXPECT_THAT(folder, HasSubstr("/tarvex-commands-"));
  EXPECT_TRUE(isPrivateFolderOfOurs(folder));
  EXPECT_EQ(trimmed(tarvexctl({"list"}).output), firstWindow());
  stopHost();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(CommandEndToEndTest, WithoutASessionTheSocketIsInAPrivateFolder) {
  stopHost();
  auto environment = environment_;
  environment.erase("TARVEX_SESSION_ID");
  launchHost(environment);
  const std::string logged = "command socket not published, it is at ";
  std::string log;
  const auto deadline = Clock::now() + kDeadline;
  while ((log = readFile(root_ + "/host.log")).find(logged) ==
             std::string::npos &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
  }
  const auto at = log.find(logged);
  ASSERT_NE(at, std::string::npos) << diagnostics();
  const std::string socket =
      log.substr(at + logged.size(), log.find('\n', at) - at - logged.size());
  const std::string folder = fs::path(socket).parent_path();
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(root_));
  EXPECT_THAT(folder, HasSubstr("/tarvex-commands-"));
  EXPECT_TRUE(isPrivateFolderOfOurs(folder));
  EXPECT_FALSE(fs::exists(root_ + "/endpoints/" + kSession));
  const CtlRun listed = tarvexctl({"--socket", socket, "list"});
  EXPECT_EQ(trimmed(listed.output), firstWindow());
  stopHost();
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
