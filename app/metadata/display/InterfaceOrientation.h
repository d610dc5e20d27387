// Whether the main screen is turned away from its native width (landscape on a phone).
#pragma once

#include <functional>

// What the test needs of the main screen: its scale, the width of its bounds in points and the width
// of its current mode in pixels.
struct ScreenMetrics {
  double scale = 3.0;
  double boundsWidth = 390.0;
  double currentModeWidth = 1170.0;
};

class InterfaceOrientation {
 public:
  // YES when scale times the bounds' width differs from the current mode's width.
  static bool orientation();
  static bool orientationForScreen(const ScreenMetrics& screen) {
    return screen.scale * screen.boundsWidth != screen.currentModeWidth;
  }
  // Replaces the main screen's metrics (tests); an empty function returns to the main screen.
  static void setScreenMetricsProvider(std::function<ScreenMetrics()> provider);
};
