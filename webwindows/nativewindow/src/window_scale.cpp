/*
 * Works out the scale once and converts coordinates at the toolkit's edge. toDevice multiplies by
 * the scale and clamps to X11's signed 16-bit range. toLogical divides and rounds toward minus
 * infinity.
 */
#include "window_scale.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace nativewindow_detail {
namespace {

constexpr int kMaxScale = 8;
constexpr double kBaseDpi = 96.0;
constexpr int kMinCoordinate = -32768;
constexpr int kMaxCoordinate = 32767;

// GDK_SCALE as GTK 3 reads it: a whole number, else nothing.
int scaleFromEnvironment() {
  const char* text = std::getenv("GDK_SCALE");
  if (!text || !*text) return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // Trailing text such as "2x", or a value outside 1 to 8, gives 0, which falls back to the
  // screen.
  if (*end != '\0' || value < 1 || value > kMaxScale) return 0;
  return static_cast<int>(value);
}

// The default screen's resolution: the font resolution when the desktop
// sets one, else the screen's physical size.
double screenDpi() {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return kBaseDpi;
  const double fonts = gdk_screen_get_resolution(screen);
  if (fonts > 0) return fonts;
  const int millimetres = gdk_screen_get_width_mm(screen);
  if (millimetres <= 0) return kBaseDpi;
  // Pixels per inch: 1920 pixels over 508 mm gives 96 dpi.
  return gdk_screen_get_width(screen) * 25.4 / millimetres;
}

int scaleFromScreen() {
  // 144 dpi gives 1.5, which lround makes 2; 120 dpi gives 1.25, which becomes 1.
  const int steps = static_cast<int>(std::lround(screenDpi() / kBaseDpi));
  return std::clamp(steps, 1, kMaxScale);
}

}  // namespace

int windowScale() {
  static const int scale = [] {
    const int configured = scaleFromEnvironment();
    return configured ? configured : scaleFromScreen();
  }();
  return scale;
}

int toDevice(int logical) {
  // Multiplied as long long, so 30000 × 8 = 240000 is clamped to 32767 without overflowing int.
  const long long device = static_cast<long long>(logical) * windowScale();
  return static_cast<int>(
      std::clamp<long long>(device, kMinCoordinate, kMaxCoordinate));
}

int toLogical(int device) {
  const int scale = windowScale();
  // Rounded down for negative coordinates too.
  return device >= 0 ? device / scale : -((-device + scale - 1) / scale);
}

CefRect toLogical(const CefRect& device) {
  // A rectangle 1 device pixel wide at scale 2 would be 0 logical pixels wide; it is kept at 1.
  return CefRect(toLogical(device.x), toLogical(device.y),
                 std::max(1, toLogical(device.width)),
                 std::max(1, toLogical(device.height)));
}

}  // namespace nativewindow_detail
