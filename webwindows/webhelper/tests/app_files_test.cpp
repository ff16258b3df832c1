// The rules by which tarvex://app/ addresses name files of the app folder,
// and opening them without ever leaving it: traversal attempts of every
// kind, links leading out and staying in, and what is not a regular file.
#include "app_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using webhelper::app::AppFolder;
using webhelper::app::mimeTypeOf;
using webhelper::app::relativePathOf;

// One row of the table: a gtest name, the path part of an address as given, and what
// relativePathOf must return for it, the path inside the app folder or nullopt where it must
// refuse.
struct PathCase {
  const char* name;
  const char* addressPath;
  std::optional<std::string> relative;  // nothing: refused
};

// The empty path and a trailing slash both end in index.html. Any "." or ".." segment is refused,
// even one that would stay inside ("/lib/../index.html"). So is any escape that decodes to a dot
// segment, a slash, a backslash, a NUL, a newline, or nothing valid. "%252e" decodes once only, to
// the literal "%2e", so decoding is never repeated.
const PathCase kPathCases[] = {
    {"Root", "/", "index.html"},
    {"Empty", "", "index.html"},
    {"File", "/main.js", "main.js"},
    {"Nested", "/lib/util/x.mjs", "lib/util/x.mjs"},
    {"FolderIndex", "/docs/", "docs/index.html"},
    {"RepeatedSlashes", "//lib///x.js", "lib/x.js"},
    {"QueryAndFragmentIgnored", "/data.json?v=2#top", "data.json"},
    {"EncodedName", "/my%20file.txt", "my file.txt"},
    {"DotInName", "/a..b/c.d", "a..b/c.d"},
    {"DotDot", "/../etc/passwd", std::nullopt},
    {"DotDotInside", "/lib/../../etc/passwd", std::nullopt},
    {"DotDotThatStaysInside", "/lib/../index.html", std::nullopt},
    {"DotDotAtEnd", "/lib/..", std::nullopt},
    {"Dot", "/./index.html", std::nullopt},
    {"EncodedDotDot", "/%2e%2e/etc/passwd", std::nullopt},
    {"EncodedDotDotUpperCase", "/%2E%2E/etc/passwd", std::nullopt},
    {"HalfEncodedDotDot", "/.%2e/etc/passwd", std::nullopt},
    {"EncodedSlashAndDotDot", "/lib%2f..%2f..%2fetc/passwd", std::nullopt},
    {"EncodedBackslash", "/..%5c..%5cetc/passwd", std::nullopt},
    {"Backslash", "/lib\\x.js", std::nullopt},
    {"EncodedNul", "/index.html%00.png", std::nullopt},
    {"EncodedNewline", "/a%0ab", std::nullopt},
    {"BrokenEscape", "/a%2", std::nullopt},
    {"NonHexEscape", "/a%zz", std::nullopt},
    {"DoubleEncodedStaysLiteral", "/%252e%252e/x", "%2e%2e/x"},
};

// Runs the one check below once for each row of kPathCases.
class RelativePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(RelativePathTest, NamesAFileInsideTheFolderOrNothing) {
  EXPECT_EQ(relativePathOf(GetParam().addressPath), GetParam().relative);
}

// The lambda makes each row's name the test's suffix, so a failure shows as e.g.
// All/RelativePathTest.NamesAFileInsideTheFolderOrNothing/DotDot; gtest requires these names to be
// unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, RelativePathTest, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return info.param.name; });

// An app folder beside a secret, with links leading out and staying in.
class AppFolderTest : public ::testing::Test {
 protected:
  // Builds root_/app with index.html and lib/x.js, and secret.txt beside it, outside the folder.
  // The links cover a relative and an absolute link out to that file, links to the folder above,
  // one link that stays inside, and one that leaves only through /proc/self/root. A FIFO stands
  // for what is not a regular file.
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "tarvex-app-XXXXXX";
    // mkdtemp fills in the six X's in place and creates the folder, so each test gets a folder of
    // its own.
    root_ = ::mkdtemp(pattern.data());
    app_ = root_ + "/app";
    fs::create_directories(app_ + "/lib");
    write(app_ + "/index.html", "<title>App</title>");
    write(app_ + "/lib/x.js", "export const x = 1;");
    write(root_ + "/secret.txt", "secret");
    fs::create_symlink("../secret.txt", app_ + "/up.txt");
    fs::create_symlink(root_ + "/secret.txt", app_ + "/absolute.txt");
    fs::create_symlink("..", app_ + "/parent");
    fs::create_symlink(root_, app_ + "/outside");
    fs::create_symlink("lib/x.js", app_ + "/inside.js");
    fs::create_symlink("/proc/self/root/etc/hostname", app_ + "/magic");
    ::mkfifo((app_ + "/fifo").c_str(), 0600);
  }
  // remove_all deletes the links themselves and not what they point to, so nothing outside root_
  // is touched.
  void TearDown() override { fs::remove_all(root_); }

  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  }

  // What the folder serves at `relative`, or nothing.
  std::optional<std::string> served(const std::string& relative) const {
    // Each call opens a fresh AppFolder on app_, so no state carries over between calls.
    AppFolder folder(app_);
    const auto file = folder.open(relative);
    if (!file) return std::nullopt;
    // The buffer is sized from the size open reports, then filled by one read. A short read is
    // trimmed, and a failed read (-1) gives an empty string. The descriptor is closed here,
    // because the caller of open must close it.
    std::string text(static_cast<std::size_t>(file->size), '\0');
    const ssize_t n = ::read(file->fd, text.data(), text.size());
    ::close(file->fd);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  }

  std::string root_;
  std::string app_;
};

// inside.js resolves to lib/x.js within the folder, so a link is served when its target stays
// inside.
TEST_F(AppFolderTest, ServesTheFolderAndLinksThatStayInside) {
  EXPECT_EQ(served("index.html"), "<title>App</title>");
  EXPECT_EQ(served("lib/x.js"), "export const x = 1;");
  EXPECT_EQ(served("inside.js"), "export const x = 1;");
}

// Each path leaves the folder in its own way: a link to a file above, a link to a folder above, a
// ".." path, an absolute path, or the /proc link. Each must come back as nothing.
TEST_F(AppFolderTest, RefusesEveryWayOut) {
  for (const char* relative :
       {"up.txt", "absolute.txt", "parent/secret.txt", "outside/secret.txt",
        "../secret.txt", "lib/../../secret.txt", "/etc/passwd", "magic"}) {
    EXPECT_EQ(served(relative), std::nullopt) << relative;
  }
}

TEST_F(AppFolderTest, ServesOnlyRegularFiles) {
  // A folder, a FIFO, a missing name and a missing name in an existing folder all give nothing.
  for (const char* relative : {"lib", "fifo", "missing.html", "lib/none.js"}) {
    EXPECT_EQ(served(relative), std::nullopt) << relative;
  }
}

TEST_F(AppFolderTest, AFolderThatIsNoFolderIsRefused) {
  // The constructor throws when the path is a regular file or does not exist.
  EXPECT_THROW(AppFolder(app_ + "/index.html"), std::runtime_error);
  EXPECT_THROW(AppFolder(root_ + "/none"), std::runtime_error);
}

// Only the last component's extension counts, and case is ignored. The dot in "a.b/" is not taken
// as an extension, and a missing or unknown extension falls back to application/octet-stream.
TEST(MimeType, FromTheExtensionCaseInsensitively) {
  EXPECT_EQ(mimeTypeOf("index.html"), "text/html");
  EXPECT_EQ(mimeTypeOf("lib/x.MJS"), "text/javascript");
  EXPECT_EQ(mimeTypeOf("a.b/data.json"), "application/json");
  EXPECT_EQ(mimeTypeOf("module.wasm"), "application/wasm");
  EXPECT_EQ(mimeTypeOf("README"), "application/octet-stream");
  EXPECT_EQ(mimeTypeOf("archive.xyz"), "application/octet-stream");
}

}  // namespace
