// What a window trusts: the entry an address gives, and which addresses an
// entry covers, as both the host and the web helper read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windowrules/page_origins.h"

namespace {

using pageorigins::entryFor;
using pageorigins::TrustedOrigins;

TEST(PageOrigins, EachAddressGivesItsOriginOrFolder) {
  struct Case {
    const char* address;
    const char* entry;  // null: none
  };
  const Case cases[] = {
      {"http://127.0.0.1:8000/app/index.html?x#y", "http://127.0.0.1:8000"},
      {"HTTPS://UI.Example:443/", "https://ui.example"},
      {"http://ui.example:80", "http://ui.example"},
      {"http://ann:secret@ui.example:8080/", "http://ui.example:8080"},
      {"http://[::1]:9000/x", "http://[::1]:9000"},
      {"tarvex://app/index.html", "tarvex://app"},
      {"file:///opt/ui/index.html", "file:///opt/ui/"},
      {"file:///opt/ui/", "file:///opt/ui/"},
      {"file://localhost/opt/my%20ui/a.html", "file:///opt/my%20ui/"},
      {"file:///opt/ui/../secret/a.html", "file:///opt/secret/"},
      {"file:///opt/ui/%2e%2e/secret/a.html", "file:///opt/secret/"},
      {"file:///opt/ui%2fx/a.html", nullptr},
      {"file://elsewhere.example/opt/ui/a.html", nullptr},
      {"about:blank", nullptr},
      {"data:text/html,<p>x", nullptr},
      {"blob:http://ui.example/1234", nullptr},
      {"javascript://ui.example/%0aalert(1)", nullptr},
      {"no scheme", nullptr},
      {"http://", nullptr},
      {"http://ui.example:99999/", nullptr},
      {"http://ui example/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const auto entry = entryFor(c.address);
    if (c.entry) {
      ASSERT_TRUE(entry);
      EXPECT_EQ(*entry, c.entry);
    } else {
      EXPECT_FALSE(entry) << *entry;
    }
  }
}

TEST(PageOrigins, TrustCoversItsOriginOrFolderAndNothingMore) {
  TrustedOrigins trust;
  ASSERT_TRUE(trust.add("http://127.0.0.1:8000/app.html"));
  ASSERT_TRUE(trust.add("file:///opt/ui/index.html"));
  EXPECT_FALSE(trust.add("about:blank"));
  struct Case {
    const char* address;
    bool trusted;
  };
  const Case cases[] = {
      {"tarvex://app/anything.html", true},
      {"http://127.0.0.1:8000/other/page.html", true},
      {"http://127.0.0.1:8001/app.html", false},
      {"https://127.0.0.1:8000/app.html", false},
      {"http://localhost:8000/app.html", false},
      {"file:///opt/ui/panel.html", true},
      {"file:///opt/ui/deeper/panel.html", true},
      {"file:///opt/uiother/panel.html", false},
      {"file:///opt/ui/../secret.html", false},
      {"file:///opt/panel.html", false},
      {"about:blank", false},
      {"tarvex://app.evil/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(trust.contains(c.address), c.trusted);
  }
  EXPECT_EQ(trust.origins(), (std::vector<std::string>{
                                 "tarvex://app", "http://127.0.0.1:8000"}));
  EXPECT_EQ(trust.folders(), std::vector<std::string>{"/opt/ui/"});
  EXPECT_EQ(pageorigins::originOf("about:blank"), "null");
}

// The host keeps an entry and hands it to the helper, which reads it again
// as an address: each entry must give itself back, or the two processes
// would trust different things.
TEST(PageOrigins, EachEntryGivesItselfBack) {
  const std::string addresses[] = {
      "http://UI.example:8080/a",
      "https://ui.example:443",
      "http://[::1]:9000/x",
      "tarvex://APP/x",
      "file://LOCALHOST/opt/ui/a.html",
      "file:///opt/my ui/a.html",
      "file:///opt/\xc3\xa9t\xc3\xa9/a.html",
      "file:///opt/a%25b/c.html",
      "file:///opt/a\\b/c.html",
      "file:///opt/%3F/c.html",
      "file:///opt/ui\n/a.html",
      "file:///opt/./../x/",
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    const auto entry = entryFor(address);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entryFor(*entry), entry);
  }
}

// No local path holds a NUL byte, written raw or encoded: such an address
// names no folder. A raw one was once encoded into an entry whose folder
// then read as empty, and the empty folder is the start of every path.
TEST(PageOrigins, AFileAddressHoldingANulByteIsNoEntryAndTrustsNothing) {
  using namespace std::string_literals;
  for (const std::string& address :
       {"file:///opt/ui\0/a.html"s, "file:///opt/ui/\0"s,
        "file:///opt/ui%00/a.html"s}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(entryFor(address));
    TrustedOrigins trust;
    EXPECT_FALSE(trust.add(address));
    EXPECT_FALSE(trust.contains("file:///etc/passwd"));
    EXPECT_EQ(trust.folders(), std::vector<std::string>{});
  }
}

}  // namespace
