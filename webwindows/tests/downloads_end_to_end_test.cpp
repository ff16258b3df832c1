// Downloads end to end: refused without a folder, written to the folder
// set and reported to the clients.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "command_end_to_end.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;
using ::testing::HasSubstr;

// A download is first refused while no folder is set, then written into the folder once one is
// given, and reported to the client with its full path.
TEST_F(CommandEndToEndTest, DownloadsGoToTheFolderSetAndAreReported) {
  RawClient client(socketPath());
  const std::string id = firstWindow();
  ASSERT_TRUE(pageLoaded(client, id));
  Envelope download = request(id);
  // The script clicks an anchor holding a data URL and a download attribute, which starts a
  // download named hello.txt.
  download.mutable_executejsinfo()->set_script(
      "(() => { const a = document.createElement('a');"
      "a.href = 'data:text/plain,hello%20download'; a.download = 'hello.txt';"
      "document.body.appendChild(a); a.click(); })(); 'clicked'");

  // No folder yet: refused.
  client.send(download);
  // The refusal must be an error for this window whose command text names the missing folder.
  EXPECT_TRUE(client.await([&](const Envelope& m) {
    return isError(m, id) && m.command().command().find("no download folder") !=
                                 std::string::npos;
  }));

  const std::string folder = root_ + "/downloads";
  fs::create_directory(folder);
  Envelope setFolder = request(id);
  setFolder.mutable_downloaddir()->set_directory(folder);
  client.send(setFolder);
  // The folder request goes first on the same connection, so it is set when the click's download
  // arrives.
  client.send(download);
  const auto finished =
      client.await([](const Envelope& m) { return m.has_download(); });
  ASSERT_TRUE(finished);
  // The reported path is the folder joined with the anchor's download name.
  EXPECT_EQ(finished->download().text2(), folder + "/hello.txt");
  // The data URL's %20 decodes to a space, so the file holds "hello download".
  EXPECT_EQ(readFile(folder + "/hello.txt"), "hello download");

  Envelope badFolder = request(id);
  // A relative folder must be refused; only the error for this window is checked, not its wording.
  badFolder.mutable_downloaddir()->set_directory("relative/folder");
  client.send(badFolder);
  EXPECT_TRUE(client.await([&](const Envelope& m) { return isError(m, id); }));
}

}  // namespace
