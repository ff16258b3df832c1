// How the host and the web helper read a client's answer to a page's
// permission request or notification: the one spelling both accept.
#include <gtest/gtest.h>

#include "windowrules/command_texts.h"

namespace {

using windowrules::texts::permissionAnswer;
using windowrules::texts::shownNotification;

TEST(PermissionAnswers, EachTextIsReadOrRefused) {
  struct Case {
    const char* text;
    bool valid;
    unsigned id;
    bool allow;
    bool remember;
  };
  const Case cases[] = {
      {"allow 1", true, 1, true, false},
      {"refuse 7", true, 7, false, false},
      {"allow 42 remember", true, 42, true, true},
      {"refuse 4294967295 remember", true, 4294967295u, false, true},
      {"allow 4294967296", false, 0, false, false},  // past 32 bits
      {"allow 0", false, 0, false, false},
      {"allow 007", false, 0, false, false},
      {"allow -1", false, 0, false, false},
      {"allow +1", false, 0, false, false},
      {"allow 1 ", false, 0, false, false},
      {"allow  1", false, 0, false, false},
      {"allow 1 forever", false, 0, false, false},
      {"allow remember", false, 0, false, false},
      {"allow 1 remember remember", false, 0, false, false},
      {"allow", false, 0, false, false},
      {"Allow 1", false, 0, false, false},
      {"reply 1 allow", false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto answer = permissionAnswer(c.text);
    ASSERT_EQ(answer.has_value(), c.valid);
    if (!answer) continue;
    EXPECT_EQ(answer->id, c.id);
    EXPECT_EQ(answer->allow, c.allow);
    EXPECT_EQ(answer->remember, c.remember);
  }
}

TEST(PermissionAnswers, NotificationShownNamesOneNumber) {
  EXPECT_EQ(shownNotification("notification-shown 3"), 3u);
  for (const char* bad :
       {"notification-shown", "notification-shown ", "notification-shown 0",
        "notification-shown 3 x", "notification-shown 3 remember", "shown 3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(shownNotification(bad));
  }
}

}  // namespace
