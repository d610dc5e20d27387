// The screen-orientation test.
#include "app/metadata/display/InterfaceOrientation.h"

#include <mutex>

namespace {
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
    p = provider();
  }
  return orientationForScreen(p ? p() : ScreenMetrics());
}

void InterfaceOrientation::setScreenMetricsProvider(std::function<ScreenMetrics()> p) {
  std::lock_guard<std::mutex> lock(gMutex);
  provider() = std::move(p);
}
