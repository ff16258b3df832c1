// Sizes and positions in logical pixels on screens of any scale: a window
// opened as 400x300 gives its page a 400x300 CSS-pixel viewport, however
// many device pixels that takes, and every answer and report keeps to
// logical pixels. The real TARVEXWindow under a private Xvfb, with the
// scale given as GDK_SCALE (as a HiDPI desktop gives it).
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "command_client.h"
#include "x11_close_window.h"

namespace tarvexwindow::testing {
namespace {

// Width and height in device pixels; both stay zero when the window or its numbers are not found.
struct Geometry {
  int width = 0;
  int height = 0;
};

// The device size of the top-level window titled `title`, as the X server
// has it.
Geometry deviceSize(const std::string& display, const std::string& root,
                    const std::string& title) {
  // Zero means that no top-level window has this title.
  const unsigned long window = topLevelWindowTitled(display, title);
  if (!window) return {};
  std::ostringstream id;
  id << "0x" << std::hex << window;
  // xwininfo prints the window's size as the X server sees it, in device pixels, on lines starting
  // "Width:" and "Height:".
  const auto info = runToEnd({"/usr/bin/xwininfo", "-id", id.str()},
                             {{"DISPLAY", display}}, root + "/xwininfo.txt");
  std::smatch width, height;
  // If either line is missing the size stays zero, which never equals an expected size, so a
  // polling caller keeps trying.
  if (!std::regex_search(info.output, width, std::regex("Width: (\\d+)")) ||
      !std::regex_search(info.output, height, std::regex("Height: (\\d+)"))) {
    return {};
  }
  return {std::stoi(width[1]), std::stoi(height[1])};
}

class WindowScaleTest : public HostUnderTest,
                        public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    HostUnderTest::SetUp();
    if (HasFatalFailure()) return;
    // Must be set before startHost, which starts the host with environment_.
    environment_["GDK_SCALE"] = std::to_string(GetParam());
    startHost();
    if (HasFatalFailure()) return;
    client_.emplace(socketPath());
    ASSERT_TRUE(client_->connected());
    window_ = firstWindow();
    ASSERT_TRUE(pageLoaded(*client_, window_)) << diagnostics();
  }

  void TearDown() override {
    client_.reset();
    HostUnderTest::TearDown();
  }

  // The page's viewport in CSS pixels, as "<width>x<height>".
  std::string viewport() {
    client_->send(scriptRequest(window_, "innerWidth + 'x' + innerHeight"));
    const auto answer = client_->await([&](const Envelope& m) {
      return m.windowid() == window_ && m.has_javascriptreturninfo();
    });
    // With no answer the result is an empty string, which never equals a viewport, so
    // viewportBecomes keeps polling.
    return answer ? answer->javascriptreturninfo().result() : "";
  }

  bool viewportBecomes(const std::string& expected) {
    // The script's result is JSON text, so the expected string is wrapped in quotes.
    return eventually([&] { return viewport() == "\"" + expected + "\""; });
  }

  bool deviceSizeBecomes(int width, int height) {
    return eventually([&] {
      const Geometry size = deviceSize(xvfb_->display(), root_, kPageTitle);
      return size.width == width && size.height == height;
    });
  }

  std::optional<RawClient> client_;
  std::string window_;
};

TEST_P(WindowScaleTest, TheClientsCanLearnTheScale) {
  // The message is addressed to "*", not to a window, and the answer comes back under "*" as
  // "scale" followed by the number.
  client_->send(commandRequest("*", "scale"));
  const auto answer = client_->await(
      [](const Envelope& m) { return m.windowid() == "*" && m.has_command(); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->command().command(), "scale " + std::to_string(GetParam()));
}

TEST_P(WindowScaleTest, AWindowOpenedAs400x300ShowsA400x300Viewport) {
  const int scale = GetParam();
  EXPECT_TRUE(viewportBecomes("400x300")) << viewport();
  // At scale 2, the 400x300 logical size takes 800x600 device pixels.
  EXPECT_TRUE(deviceSizeBecomes(400 * scale, 300 * scale));

  // With every field zero, the answer must give the logical size 400x300 and the position 10,20 at
  // any scale.
  Envelope ask = request(window_);
  auto* get = ask.mutable_getpositioninfo();
  get->set_x(0);
  get->set_y(0);
  get->set_width(0);
  get->set_height(0);
  client_->send(ask);
  const auto answer = client_->await([&](const Envelope& m) {
    return m.windowid() == window_ && m.has_getpositioninfo();
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->getpositioninfo().width(), 400);
  EXPECT_EQ(answer->getpositioninfo().height(), 300);
  EXPECT_EQ(answer->getpositioninfo().x(), 10);
  EXPECT_EQ(answer->getpositioninfo().y(), 20);
}

TEST_P(WindowScaleTest, CommandsAndReportsKeepToLogicalPixels) {
  const int scale = GetParam();
  Envelope resize = request(window_);
  auto* position = resize.mutable_position();
  position->set_x(30);
  position->set_y(40);
  position->set_width(320);
  position->set_height(200);
  position->set_flag(false);
  position->set_value64(0);
  client_->send(resize);
  // Waits for the report with width 320, since reports of the earlier geometry may arrive first.
  const auto report = client_->await([&](const Envelope& m) {
    return m.windowid() == window_ && m.has_getpositioninfo() &&
           m.has_getouterpositioninfo() && m.getpositioninfo().width() == 320;
  });
  ASSERT_TRUE(report) << diagnostics();
  EXPECT_EQ(report->getpositioninfo().height(), 200);
  EXPECT_EQ(report->getpositioninfo().x(), 30);
  EXPECT_EQ(report->getpositioninfo().y(), 40);
  EXPECT_TRUE(viewportBecomes("320x200")) << viewport();
  // At scale 2, the 320x200 window must take 640x400 device pixels.
  EXPECT_TRUE(deviceSizeBecomes(320 * scale, 200 * scale));
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowScaleTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // The test names end in Scale1 or Scale2, taken from the parameter.
                           return "Scale" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace tarvexwindow::testing
