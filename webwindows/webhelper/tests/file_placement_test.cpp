// How the helper puts the files it writes into place: never replacing an
// entry it was not told to replace, never writing through a link, taking
// free names atomically when several writers want the same one, and
// leaving nothing temporary behind.
#include "file_placement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace webhelper;

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FilePlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "tarvex-placing-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(root_); }

  // A complete file holding `text`, written in a staging folder.
  std::string staged(StagingFolder& staging, const std::string& text) {
    // Each StagingFolder hands out its own path, so several staging folders can use the same name
    // without clashing.
    const std::string path = staging.fileNamed("file");
    std::ofstream(path) << text;
    return path;
  }

  // Lists only the direct entries of root_. This is how the tests see whether a staging folder or
  // temporary file was left behind.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) {
      names.insert(entry.path().filename());
    }
    return names;
  }

  std::string root_;
};

// In each case either the move succeeds, or moveWithoutReplacing must throw DestinationExists.
// When a link is replaced, the link itself gives way and nothing is written into its target.
TEST_F(FilePlacementTest, OnlyAReplacingMoveTakesAnEntrysPlace) {
  struct Case {
    const char* what;
    bool file, link, replace;
    bool placed;
  };
  const Case cases[] = {
      {"nothing there", false, false, false, true},
      {"a file, kept", true, false, false, false},
      {"a file, replaced", true, false, true, true},
      {"a link, kept", false, true, false, false},
      {"a link, replaced itself", false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = root_ + "/target.txt";
    const std::string destination = root_ + "/result";
    std::ofstream(target) << "target";
    if (c.file) std::ofstream(destination) << "old";
    if (c.link) fs::create_symlink(target, destination);
    {
      StagingFolder staging(root_);
      const std::string file = staged(staging, "new");
      if (c.placed) {
        c.replace ? moveReplacing(file, destination)
                  : moveWithoutReplacing(file, destination);
      } else {
        EXPECT_THROW(moveWithoutReplacing(file, destination),
                     DestinationExists);
      }
    }
    // The target keeps its text in every case, which shows no write ever goes through the link.
    EXPECT_EQ(readFile(target), "target");
    // The destination is still a link afterwards only when it was one and the move did not replace
    // it.
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(destination)),
              c.link && !c.placed);
    if (c.placed) {
      EXPECT_EQ(readFile(destination), "new");
    } else if (c.file) {
      EXPECT_EQ(readFile(destination), "old");
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"result", "target.txt"}));
    // Clearing the destination resets the case; target.txt is rewritten at the top of the next
    // one.
    fs::remove(destination);
  }
}

// 16 threads each try to place "report.pdf" in a folder that already holds one. Each writer must
// end up with a distinct numbered name, and the user's file must stay untouched.
TEST_F(FilePlacementTest, WritersRacingForOneNameEachGetTheirOwn) {
  constexpr int kWriters = 16;
  std::ofstream(root_ + "/report.pdf") << "the user's";
  std::vector<std::string> placed(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      StagingFolder staging(root_);
      const std::string file = staging.fileNamed("report.pdf");
      std::ofstream(file) << "writer " << i;
      placed[i] = moveToFreeName(file, root_, "report.pdf");
    });
  }
  for (auto& writer : writers) writer.join();

  EXPECT_EQ(readFile(root_ + "/report.pdf"), "the user's");
  std::set<std::string> expected{"report.pdf"};
  // The threads may finish in any order, so the expected set is report (1).pdf through report
  // (16).pdf with no gaps. Each placed[i] must hold writer i's own text.
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_EQ(readFile(placed[i]), "writer " + std::to_string(i));
    expected.insert("report (" + std::to_string(i + 1) + ").pdf");
  }
  EXPECT_EQ(entries(), expected);  // nothing temporary left
}

TEST(SafeFileName, KeepsTheLastComponentAndNothingThatEscapes) {
  struct Case {
    std::string suggested, saved;
  };
  // "../../etc/passwd" keeps only "passwd", and a name with no usable last component becomes
  // "download". A tab becomes "_". Both long cases point to a 200-byte limit that keeps the
  // extension: 196 x's plus ".csv" is exactly 200 bytes. With 195 x's, the first two-byte
  // character would make 201, so it is dropped whole.
  const Case cases[] = {
      {"a.txt", "a.txt"},
      {"../../etc/passwd", "passwd"},
      {"dir/", "download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"tab\there.txt", "tab_here.txt"},
      {std::string(300, 'x') + ".csv", std::string(196, 'x') + ".csv"},
      // Cut before a two-byte character that would not fit whole.
      {std::string(195, 'x') + "\xC3\xA9\xC3\xA9" + ".csv",
       std::string(195, 'x') + ".csv"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safeFileName(c.suggested), c.saved) << c.suggested;
  }
}

}  // namespace
