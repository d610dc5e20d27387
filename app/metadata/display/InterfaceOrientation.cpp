// The screen-orientation test.
#include "app/metadata/display/InterfaceOrientation.h"

#include <mutex>

#include "platform/uikit/UIScreen.h"

namespace {
// Compares the metrics from a replaceable provider, or from the main screen when none is set. The
// mutex guards the stored function.
std::mutex gMutex;
std::function<ScreenMetrics()>& provider() {
  static std::function<ScreenMetrics()> p;
  return p;
}
}  // namespace

bool InterfaceOrientation::orientation() {
  std::function<ScreenMetrics()> p;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // The provider is copied under the lock and called after its release, so it may call
    // setScreenMetricsProvider itself without deadlock.
    p = provider();
  }
  if (p) return orientationForScreen(p());
  UIScreen* screen = UIScreen::mainScreen();
  return orientationForScreen({screen->scale(), screen->bounds().size.width, screen->currentMode()->size.width});
}

void InterfaceOrientation::setScreenMetricsProvider(std::function<ScreenMetrics()> p) {
  std::lock_guard<std::mutex> lock(gMutex);
  provider() = std::move(p);
}
