/*
 * Reads the first window's switches into WindowLaunchOptions and opens that window.
 * readWindowLaunchOptions starts from the struct defaults and replaces an option only when its
 * switch is present and valid. Position text goes through parsePosition and then
 * requireWindowBounds; visibility goes through parseVisibility. Both report faults as
 * std::invalid_argument, which is caught per option and logged by reportInvalidOption.
 */
#include "tarvexwindow/window_launch_options.h"

#include <boost/lexical_cast.hpp>
#include <boost/tokenizer.hpp>
#include <stdexcept>
#include <string>

#include "browserclient/browserclient.h"
#include "browserclient/tarvex_handler.h"
#include "browsercommon/browsercommon.h"
#include "nativewindow/native_window.h"
#include "tarvexwindow/diagnostics.h"

namespace tarvexwindow {
namespace {

// Used only in the error message; it must match the defaults in WindowLaunchOptions.
constexpr char kDefaultPositionText[] = "0,0,800,600";

// What an X11 window can take: coordinates are signed 16-bit, and a size
// must be at least 1 and fit a signed 16-bit coordinate. A size the server
// cannot hold ends the process with an X error, so it is refused here.
constexpr int kMinCoordinate = -32768;
constexpr int kMaxCoordinate = 32767;
constexpr int kMinSize = 1;
constexpr int kMaxSize = 32767;

// The bounds are inclusive. For example, width 0 against 1..32767 throws "width 0 is outside
// 1..32767".
void requireWithin(int value, int low, int high, const char* what) {
  if (value < low || value > high) {
    throw std::invalid_argument(
        std::string(what) + " " + std::to_string(value) + " is outside " +
        std::to_string(low) + ".." + std::to_string(high));
  }
}

// One optional sign and decimal digits, within the 32-bit range.
int toInt32(const std::string& token) {
  try {
    // lexical_cast accepts only an optional sign and digits that fit an int. Empty text, spaces
    // and trailing characters all fail.
    return boost::lexical_cast<int>(token);
  } catch (const boost::bad_lexical_cast&) {
    // For example, "99999999999" holds only digits, so the message adds the 32-bit range; "12px"
    // gets the plain message.
    const bool digitsOnly =
        token.find_first_not_of("+-0123456789") == std::string::npos;
    throw std::invalid_argument("\"" + printable(token) + "\" is not a number" +
                                (digitsOnly ? " in the 32-bit range" : ""));
  }
}

void reportInvalidOption(const char* switchName, const std::string& value,
                         const std::exception& fault, const char* defaultText) {
  // The value is escaped here. The fault text from toInt32 already carries its token escaped.
  cefclientChannel.write(severity::kError,
                         std::string("invalid value \"") + printable(value) +
                             "\" of switch \"" + switchName + "\" (" +
                             fault.what() + "); using the default " +
                             defaultText);
}

std::string switchValue(const CefCommandLine& commandLine, const char* name) {
  return commandLine.getSwitchValue(name).toString();
}

}  // namespace

std::array<int, 4> parsePosition(std::string_view text) {
  // Commas and spaces separate numbers; runs of them yield no empty tokens.
  const std::string value(text);
  // For example, "10, 20,,300 400" yields 10, 20, 300, 400. "100,200" yields 100, 200, 0, 0, which
  // requireWindowBounds then refuses for width 0.
  const boost::char_separator<char> delimiters(", ");
  const boost::tokenizer<boost::char_separator<char>> tokens(value, delimiters);
  std::array<int, 4> numbers{0, 0, 0, 0};
  std::size_t count = 0;
  for (const std::string& token : tokens) {
    // A fifth token throws before it is parsed.
    if (count == numbers.size()) {
      throw std::invalid_argument("more than four numbers");
    }
    numbers[count++] = toInt32(token);
  }
  return numbers;
}

void requireWindowBounds(const std::array<int, 4>& rect) {
  requireWithin(rect[0], kMinCoordinate, kMaxCoordinate, "x");
  requireWithin(rect[1], kMinCoordinate, kMaxCoordinate, "y");
  requireWithin(rect[2], kMinSize, kMaxSize, "width");
  requireWithin(rect[3], kMinSize, kMaxSize, "height");
}

bool parseVisibility(std::string_view text) {
  // "1" or "0" after any zeros and an optional sign ("-" only before 0).
  try {
    return boost::lexical_cast<bool>(text);
  } catch (const boost::bad_lexical_cast&) {
    throw std::invalid_argument("not a boolean");
  }
}

WindowLaunchOptions readWindowLaunchOptions(const CefCommandLine& commandLine) {
  WindowLaunchOptions options;
  if (commandLine.hasSwitch(cefclient::kUrl)) {
    options.url = switchValue(commandLine, cefclient::kUrl);
  }
  if (commandLine.hasSwitch(cefclient::kTitle)) {
    options.title = switchValue(commandLine, cefclient::kTitle);
  }
  if (commandLine.hasSwitch(cefclient::kPosition)) {
    const std::string value = switchValue(commandLine, cefclient::kPosition);
    // The four fields are assigned only after every check passes, so an invalid value keeps the
    // whole default rectangle, never a mix.
    try {
      const std::array<int, 4> numbers = parsePosition(value);
      requireWindowBounds(numbers);
      options.x = numbers[0];
      options.y = numbers[1];
      options.width = numbers[2];
      options.height = numbers[3];
    } catch (const std::invalid_argument& fault) {
      reportInvalidOption(cefclient::kPosition, value, fault,
                          kDefaultPositionText);
    }
  }
  if (commandLine.hasSwitch(cefclient::kVisible)) {
    const std::string value = switchValue(commandLine, cefclient::kVisible);
    try {
      options.visible = parseVisibility(value);
    } catch (const std::invalid_argument& fault) {
      reportInvalidOption(cefclient::kVisible, value, fault, "1 (visible)");
    }
  }
  return options;
}

void openFirstWindow(const WindowLaunchOptions& options) {
  const std::string windowId = browsercommon::generateWindowID();
  // The handler gets its id before the window is made with it.
  scoped_refptr<WindowEventHandler> eventHandler(new WindowEventHandler);
  eventHandler->windowId = windowId;
  scoped_refptr<NativeWindow> window = NativeWindow::makeNativeWindow(
      windowId, true, false, eventHandler, std::string(), std::string());
  const auto productHandler = client::tarvex_interface::getTarvexHandler();
  // The product handler learns of the window before it loads its address.
  productHandler->registerWindow(window, eventHandler);
  // The rectangle is passed as x, y, width, height, already within the X11 bounds.
  window->newWindow(
      options.url, CefRect(options.x, options.y, options.width, options.height),
      options.visible, "Standard", std::string(), false);
}

}  // namespace tarvexwindow
