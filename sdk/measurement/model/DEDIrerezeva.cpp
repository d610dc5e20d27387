// The analytics interface in its first form: events are recorded, not yet handed to an engine.
#include "sdk/measurement/model/DEDIrerezeva.h"

#include <mutex>

namespace {

std::mutex& eventsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<DEDIrerezeva::LoggedEvent>& events() {
  static std::vector<DEDIrerezeva::LoggedEvent> list;
  return list;
}

}  // namespace

void DEDIrerezeva::logEventWithName(const std::string& name, const Value::Dictionary& parameters) {
  std::lock_guard<std::mutex> lock(eventsMutex());
  events().push_back(LoggedEvent{"app", name, parameters});
}

std::vector<DEDIrerezeva::LoggedEvent> DEDIrerezeva::loggedEvents() {
  std::lock_guard<std::mutex> lock(eventsMutex());
  return events();
}

void DEDIrerezeva::clearLoggedEvents() {
  std::lock_guard<std::mutex> lock(eventsMutex());
  events().clear();
}
