// What pages write to the user's disk, end to end: downloads a page starts
// on its own (from an iframe, without a click) never replace a file, only
// whole ones are reported, and screenshots and PDF prints go to absolute
// paths, replacing a file (never through a symbolic link) only when the
// client asks. Every case also checks that nothing temporary is left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "page_host.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// Serves downloads: /file?name=N&body=B answers B as the attachment N;
// /short does the same but announces 100000 bytes more than it sends and
// closes the connection.
constexpr char kDownloadServer[] = R"(
import http.server, urllib.parse
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *arguments):
        pass
    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        name = query.get('name', ['file.bin'])[0]
        body = query.get('body', ['x'])[0].encode()
        self.send_response(200)
        self.send_header('Content-Type', 'application/octet-stream')
        self.send_header('Content-Disposition',
                         'attachment; filename="%s"' % name)
        if url.path == '/short':
            self.send_header('Content-Length', str(len(body) + 100000))
            self.send_header('Connection', 'close')
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
)";

// The names in `folder`, hidden ones included.
std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  // directory_iterator skips only "." and "..", so a hidden or temporary file left beside the
  // results makes this set differ from the names a test expects.
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename());
  }
  return names;
}

// symlink_status does not follow the link, so a dangling link still counts as a link here, where
// following it would find nothing.
bool isSymlink(const std::string& path) {
  return fs::is_symlink(fs::symlink_status(path));
}

// Keeps letters, digits, '.', '-' and '_' and writes every other byte as '%' with two uppercase
// hex digits; "../escape.txt" becomes "..%2Fescape.txt" and "a b" becomes "a%20b". Quotes become
// %27, so an address built from it cannot end the single-quoted string in loadInFrames. The
// unsigned char keeps isalnum away from negative values.
std::string percentEncoded(const std::string& text) {
  std::string encoded;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      // Room for '%', two hex digits and the terminator; a byte is at most 0xFF, so the text is
      // never cut.
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      encoded += escape;
    }
  }
  return encoded;
}

// Adds to the host from PageHostTest a local Python download server and a socket client, and waits
// until the first window's page answers before any test sends requests.
class PageFilesTest : public PageHostTest {
 protected:
  void SetUp() override {
    PageHostTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so this stops here
    // rather than start a server and client for a host that is not there.
    if (HasFatalFailure()) return;
    server_.emplace(root_, "downloads", kDownloadServer);
    ASSERT_TRUE(server_->running()) << server_->output();
    client_.emplace(socketPath());
    ASSERT_TRUE(client_->connected());
    id_ = firstWindow();
    ASSERT_TRUE(pageAnswers(*client_, id_)) << diagnostics();
  }

  // The query values are percent-encoded, and the server's parse_qs decodes them, so a name such
  // as "../escape.txt" reaches the Content-Disposition header unchanged; address("/file", "a.txt",
  // "x y") gives ".../file?name=a.txt&body=x%20y".
  std::string address(const std::string& path, const std::string& name,
                      const std::string& body) const {
    return "http://127.0.0.1:" + server_->port() + path +
           "?name=" + percentEncoded(name) + "&body=" + percentEncoded(body);
  }

  // Makes `folder` the window's download folder.
  void downloadInto(const std::string& folder) {
    // No answer is awaited; a folder that is not an absolute path draws an error, which the
    // relative-path test waits for.
    Envelope setFolder = request(id_);
    setFolder.mutable_downloaddir()->set_directory(folder);
    client_->send(setFolder);
  }

  // The page loads each of `addresses` in an iframe of its own, at once.
  void loadInFrames(const std::vector<std::string>& addresses) {
    // Each iframe gets its own block so that every "const f" is a new name, and the arrow function
    // runs at once; with two addresses the script is "(() => {{...}{...}})(); 'loading'".
    std::string script = "(() => {";
    for (const std::string& address : addresses) {
      script += "{ const f = document.createElement('iframe'); f.src = '" +
                address + "'; document.body.appendChild(f); }";
    }
    Envelope load = request(id_);
    load.mutable_executejsinfo()->set_script(script + "})(); 'loading'");
    client_->send(load);
  }

  // The download report for `address`.
  std::optional<Envelope> downloaded(const std::string& address) {
    // Waits for the first download report of this window whose text1 is `address`; the tests read
    // the saved path from text2. Empty when the wait ends without one.
    return client_->await([&](const Envelope& m) {
      return m.windowid() == id_ && m.has_download() &&
             m.download().text1() == address;
    });
  }

  // Screenshot or PDF of the page to `text` (a path or a request text).
  void screenshot(const std::string& path, int replace) {
    // value2 carries the replace request as 1 or 0; value1 is always sent as 0.
    Envelope shot = request(id_);
    shot.mutable_screenshotinfo()->set_text(path);
    shot.mutable_screenshotinfo()->set_value1(0);
    shot.mutable_screenshotinfo()->set_value2(replace);
    client_->send(shot);
  }
  void print(const std::string& text) {
    // Replacing is asked for by starting the text with "replace " before the path, as the tests
    // below do.
    Envelope print = request(id_);
    print.mutable_printtopdfinfo()->set_text(text);
    client_->send(print);
  }

  // Optional because each is made in SetUp only after the base host is running.
  std::optional<PythonServer> server_;
  std::optional<SocketClient> client_;
  std::string id_;
};

// Each row uses a folder of its own (downloads-0, downloads-1, ...), so the files of one row never
// take a name another row's download expects.
TEST_F(PageFilesTest, ADownloadNeverReplacesAFileAndTakesTheNextFreeName) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, text
    const char* link;    // a symbolic link of this name to outside.txt
    const char* served;  // the name the server gives
    const char* saved;   // the name it must get
  };
  // The next free name counts up past every taken one: with a.txt and "a (1).txt" present, a
  // served "a.txt" must be saved as "a (2).txt". A link counts as taken even though it points
  // outside the folder.
  const Case cases[] = {
      {"a free name", {}, nullptr, "plain.txt", "plain.txt"},
      {"a user's file of that name",
       {{"thesis.odt", "my thesis"}},
       nullptr,
       "thesis.odt",
       "thesis (1).odt"},
      {"two taken names",
       {{"a.txt", "first"}, {"a (1).txt", "second"}},
       nullptr,
       "a.txt",
       "a (2).txt"},
      {"a link of that name", {}, "notes.txt", "notes.txt", "notes (1).txt"},
      {"a name reaching out of the folder",
       {},
       nullptr,
       "../escape.txt",
       "escape.txt"},
      {"an empty file", {}, nullptr, "empty.txt", "empty.txt"},
  };
  // The target of every link row; its text is checked after each row to show that no download
  // wrote through a link.
  const std::string outside = root_ + "/outside.txt";
  std::ofstream(outside) << "not to be touched";
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = root_ + "/downloads-" + std::to_string(row);
    fs::create_directory(folder);
    // Every name that may be in the folder afterwards: the saved one plus what the row prepared,
    // so the equality at the end also shows that nothing temporary is left.
    std::set<std::string> expected{c.saved};
    for (const auto& [name, text] : c.files) {
      std::ofstream(folder + "/" + name) << text;
      expected.insert(name);
    }
    if (c.link) {
      fs::create_symlink(outside, folder + "/" + c.link);
      expected.insert(c.link);
    }
    downloadInto(folder);
    // The empty.txt row sends no body, checking that a zero-byte download is still written and
    // reported; the others send their row, e.g. "the download of row 1", which is read before row
    // counts up.
    const std::string body = c.saved == std::string("empty.txt")
                                 ? ""
                                 : "the download of row " + std::to_string(row);
    ++row;
    const std::string from = address("/file", c.served, body);
    loadInFrames({from});

    const auto report = downloaded(from);
    ASSERT_TRUE(report) << diagnostics();
    EXPECT_EQ(report->download().text2(), folder + "/" + c.saved);
    EXPECT_EQ(readFile(folder + "/" + c.saved), body);
    for (const auto& [name, text] : c.files) {
      EXPECT_EQ(readFile(folder + "/" + name), text) << name;
    }
    if (c.link) {
      EXPECT_TRUE(isSymlink(folder + "/" + c.link));
    }
    EXPECT_EQ(readFile(outside), "not to be touched");
    EXPECT_EQ(entriesOf(folder), expected);
    EXPECT_FALSE(fs::exists(root_ + "/escape.txt"));
  }
}

// Four iframes ask for "same.txt" at once; which download gets which of the four names is open, so
// names and contents are compared as sets.
TEST_F(PageFilesTest, DownloadsOfOneNameAtOnceEachGetTheirOwnFile) {
  const std::string folder = root_ + "/downloads";
  fs::create_directory(folder);
  downloadInto(folder);
  std::vector<std::string> addresses, bodies;
  for (int i = 0; i < 4; ++i) {
    bodies.push_back("download number " + std::to_string(i));
    addresses.push_back(address("/file", "same.txt", bodies.back()));
  }
  loadInFrames(addresses);

  // They may finish in any order.
  std::map<std::string, std::string> files;  // by address
  // Collects reports by address until one has come for each of the four; a second report for the
  // same address overwrites its entry rather than counting twice.
  ASSERT_TRUE(client_->await([&](const Envelope& m) {
    if (m.windowid() == id_ && m.has_download()) {
      files[m.download().text1()] = m.download().text2();
    }
    return files.size() == addresses.size();
  })) << diagnostics();
  std::set<std::string> reported;
  std::vector<std::string> contents;
  for (const std::string& from : addresses) {
    reported.insert(files[from]);
    contents.push_back(readFile(files[from]));
  }
  EXPECT_EQ(reported, (std::set<std::string>{
                          folder + "/same.txt", folder + "/same (1).txt",
                          folder + "/same (2).txt", folder + "/same (3).txt"}));
  EXPECT_THAT(contents, UnorderedElementsAreArray(bodies));
  // Four entries means no partial or temporary file was left next to the four downloads.
  EXPECT_EQ(entriesOf(folder).size(), 4u);
}

// /short announces 100010 bytes, sends the 10 of "0123456789" and closes, so the download cannot
// complete. The user's own cut.bin must keep its text, and no other file of the cut download may
// remain.
TEST_F(PageFilesTest, AResponseCutShortIsAFailureNamingItsAddress) {
  const std::string folder = root_ + "/downloads";
  fs::create_directory(folder);
  std::ofstream(folder + "/cut.bin") << "the user's own";
  downloadInto(folder);
  const std::string cut = address("/short", "cut.bin", "0123456789");
  loadInFrames({cut});
  EXPECT_TRUE(client_->await([&](const Envelope& m) {
    return isErrorHolding(m, id_, cut);
  })) << diagnostics();

  // A whole download after it is reported; the cut one never was.
  const std::string whole = address("/file", "whole.txt", "all of it");
  loadInFrames({whole});
  ASSERT_TRUE(downloaded(whole)) << diagnostics();
  for (const Envelope& m : client_->seen()) {
    EXPECT_FALSE(m.has_download() && m.download().text1() == cut)
        << m.download().text2();
  }
  EXPECT_EQ(readFile(folder + "/cut.bin"), "the user's own");
  EXPECT_EQ(entriesOf(folder), (std::set<std::string>{"cut.bin", "whole.txt"}));
}

// Twelve rows cross the two outputs with what is at the path before and whether replacing is
// asked.
TEST_F(PageFilesTest,
       ScreenshotsAndPrintsReplaceOnlyWhenAskedAndNeverALinksTarget) {
  enum class Kind { Screenshot, Pdf };
  enum class There { Nothing, File, LinkToFile, DanglingLink };
  struct Case {
    const char* what;
    Kind kind;
    There there;
    bool replace;
  };
  const Case cases[] = {
      {"screenshot to a free name", Kind::Screenshot, There::Nothing, false},
      {"screenshot over a file", Kind::Screenshot, There::File, false},
      {"screenshot replacing a file", Kind::Screenshot, There::File, true},
      {"screenshot to a link", Kind::Screenshot, There::LinkToFile, false},
      {"screenshot replacing a link", Kind::Screenshot, There::LinkToFile,
       true},
      {"screenshot to a dangling link", Kind::Screenshot, There::DanglingLink,
       false},
      {"PDF to a free name", Kind::Pdf, There::Nothing, false},
      {"PDF over a file", Kind::Pdf, There::File, false},
      {"PDF replacing a file", Kind::Pdf, There::File, true},
      {"PDF to a link", Kind::Pdf, There::LinkToFile, false},
      {"PDF replacing a link", Kind::Pdf, There::LinkToFile, true},
      {"PDF to a dangling link", Kind::Pdf, There::DanglingLink, false},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = root_ + "/out-" + std::to_string(row++);
    fs::create_directory(folder);
    const std::string target = folder + "/notes.txt";
    const std::string path = folder + "/result";
    std::ofstream(target) << "the user's notes";
    if (c.there == There::File) std::ofstream(path) << "the user's report";
    if (c.there == There::LinkToFile) fs::create_symlink(target, path);
    if (c.there == There::DanglingLink) {
      fs::create_symlink(folder + "/missing", path);
    }
    // The output is written only where nothing was or where replacing was asked: "screenshot to a
    // dangling link" without replace is refused even though its target does not exist, while "PDF
    // replacing a link" puts a regular file where the link was.
    const bool written = c.there == There::Nothing || c.replace;

    if (c.kind == Kind::Screenshot) {
      screenshot(path, c.replace ? 1 : 0);
      // A screenshot is answered by a screenshotinfo message when written or by an error for this
      // window when refused; a PDF print always gets a pdfeventinfo whose flag tells whether it
      // was written.
      const auto answer = client_->await([&](const Envelope& m) {
        return m.windowid() == id_ &&
               (m.has_screenshotinfo() || isError(m, id_));
      });
      ASSERT_TRUE(answer) << diagnostics();
      EXPECT_EQ(answer->has_screenshotinfo(), written) << answer->DebugString();
      if (written) {
        // A PNG file begins with the byte 0x89 followed by "PNG", so the three letters sit at
        // offset 1.
        EXPECT_EQ(readFile(path).substr(1, 3), "PNG");
      }
    } else {
      print((c.replace ? "replace " : "") + path);
      const auto answer = client_->await([&](const Envelope& m) {
        return m.windowid() == id_ && m.has_pdfeventinfo();
      });
      ASSERT_TRUE(answer) << diagnostics();
      EXPECT_EQ(answer->pdfeventinfo().flag(), written);
      if (written) {
        EXPECT_EQ(readFile(path).substr(0, 4), "%PDF");
      }
    }
    // notes.txt is the link's target in the LinkToFile rows; its unchanged text shows nothing was
    // written through the link, even when replacing.
    EXPECT_EQ(readFile(target), "the user's notes");
    if (written) {
      EXPECT_FALSE(isSymlink(path));
    } else if (c.there == There::File) {
      EXPECT_EQ(readFile(path), "the user's report");
    } else {
      EXPECT_TRUE(isSymlink(path));
      // Following the dangling link would have made "missing"; its absence shows the write did not
      // go through the link.
      EXPECT_FALSE(fs::exists(folder + "/missing"));
    }
    std::set<std::string> expected{"notes.txt"};
    // "result" is in the folder if it was written or was there before the request.
    if (written || c.there != There::Nothing) expected.insert("result");
    EXPECT_EQ(entriesOf(folder), expected);
  }
}

TEST_F(PageFilesTest, RelativePathsAreRefusedNotResolvedInTheHostsFolder) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> send;
  };
  const Case cases[] = {
      {"screenshot", [&](const std::string& name) { screenshot(name, 0); }},
      {"PDF", [&](const std::string& name) { print(name); }},
      {"PDF replacing",
       [&](const std::string& name) { print("replace " + name); }},
      {"icon",
       [&](const std::string& name) {
         Envelope icon = request(id_);
         icon.mutable_icon()->set_icon(name);
         client_->send(icon);
       }},
      {"download folder", [&](const std::string& name) { downloadInto(name); }},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The process id and row make each name one no other run or row can have left, so a file found
    // in the host's folder can only come from this request.
    const std::string name = "tarvex-relative-" + std::to_string(::getpid()) +
                             "-" + std::to_string(row++);
    c.send(name);
    // Either wording of the refusal is accepted for every kind of request.
    EXPECT_TRUE(client_->await([&](const Envelope& m) {
      return isErrorHolding(m, id_, "not an absolute path") ||
             isErrorHolding(m, id_, "not an absolute file path");
    })) << diagnostics();
    // Shows that the relative name was not resolved against the host's folder, hostFolder().
    EXPECT_FALSE(fs::exists(hostFolder() + "/" + name));
  }
}

// The steps act in order on one file: the first screenshot makes page.png, a second screenshot and
// a PDF without --replace fail with status 1 and leave it as PNG, then --replace turns it into a
// PDF and back into a PNG.
TEST_F(PageFilesTest, TarvexctlWritesBesideItselfAndReplacesOnlyWhenTold) {
  const std::string here = root_ + "/here";
  fs::create_directory(here);
  struct Step {
    std::vector<std::string> arguments;
    int status;
    const char* written;  // the file's first bytes afterwards
  };
  const Step steps[] = {
      {{"screenshot", id_, "page.png"}, 0, "\x89PNG"},
      {{"screenshot", id_, "page.png"}, 1, "\x89PNG"},
      {{"pdf", id_, "page.png"}, 1, "\x89PNG"},
      {{"pdf", id_, "page.png", "--replace"}, 0, "%PDF"},
      {{"screenshot", id_, "page.png", "--replace"}, 0, "\x89PNG"},
  };
  for (const Step& step : steps) {
    // Run with `here` as its folder, so "page.png" is resolved there by tarvexctl, not by the
    // host.
    const Finished run = tarvexctl(step.arguments, here);
    EXPECT_EQ(run.status, step.status) << run.output;
    if (step.status != 0) {
      EXPECT_THAT(run.output, HasSubstr("exists"));
    }
    // The first four bytes tell the formats apart: "\x89PNG" for PNG and "%PDF" for PDF.
    EXPECT_EQ(readFile(here + "/page.png").substr(0, 4), step.written);
  }
  EXPECT_EQ(entriesOf(here), (std::set<std::string>{"page.png"}));
  EXPECT_FALSE(fs::exists(hostFolder() + "/page.png"));
}

// The socket path has nothing listening: a call with bad arguments is answered with status 2
// before any connection, a well-formed one gets as far as connecting and ends with 3, and --help
// succeeds without connecting. "--replace" right after the file is the only extra argument
// accepted.
TEST(TarvexctlFileUsage, OnlyReplaceMayFollowTheFile) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* told;
  };
  const Case cases[] = {
      {{"screenshot", "w", "f", "--bogus"}, 2, "takes a window id, a file"},
      {{"pdf", "w", "f", "--replace", "more"}, 2, "takes a window id, a file"},
      {{"terminate", "w", "more"}, 2, "terminate takes 1 arguments"},
      {{"screenshot", "w", "f", "--replace"}, 3, "cannot connect"},
      {{"pdf", "w", "f"}, 3, "cannot connect"},
      {{"terminate", "--help"}, 0, "terminate ID\n  end the page's web"},
  };
  // A folder of its own, as this test has no fixture; only the socket path and the outputs go in
  // it.
  std::string pattern = fs::temp_directory_path() / "tarvexctl-files-XXXXXX";
  const std::string root = ::mkdtemp(pattern.data());
  int run = 0;
  for (const Case& c : cases) {
    std::vector<std::string> arguments{TARVEXCTL_PATH, "--socket",
                                       root + "/no-host.sock"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Finished ended =
        runToEnd(arguments, {}, root + "/output-" + std::to_string(run++));
    EXPECT_EQ(ended.status, c.status) << ended.output;
    EXPECT_THAT(ended.output, HasSubstr(c.told));
  }
  fs::remove_all(root);
}

}  // namespace
