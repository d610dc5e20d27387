// The SDK user-agent text.
#include "sdk/core/logging/ZDRZodevozoUserAgent.h"

#include <algorithm>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"

namespace {

// Builds one text from two maps, the library entries a caller sets and the environment facts, and
// caches it until an entry changes. The facts are gathered once per instance and merged over a
// copy of the library entries. A single mutex guards both maps and the cached text.
void addInfoValue(ZDRZodevozoUserAgent::Components& components, const std::string& component,
                  const std::string& infoKey) {
  Value value = Bundle::mainBundle()->objectForInfoDictionaryKey(infoKey);
  if (value.isString()) components[component] = value.asString();
}

}  // namespace

ZDRZodevozoUserAgent::Components ZDRZodevozoUserAgent::environmentComponents() {
  Components components;
  components["apple-platform"] = ZUTAppEnvironmentUtil::applePlatform();
  // Without a string value in Info.plist the entry is left out, while an unknown device model
  // below still yields an entry with an empty value, "device/".
  addInfoValue(components, "apple-sdk", "DTSDKBuild");
  components["appstore"] = ZUTAppEnvironmentUtil::isFromAppStore() ? "true" : "false";
  components["deploy"] = ZUTAppEnvironmentUtil::deploymentType();
  components["device"] = ZUTAppEnvironmentUtil::deviceModel().value_or("");
  components["os-version"] = ZUTAppEnvironmentUtil::systemVersion();
  addInfoValue(components, "xcode", "DTXcodeBuild");
  return components;
}

// Takes no lock itself: the caller must hold mutex_, also while it uses the returned reference.
const ZDRZodevozoUserAgent::Components& ZDRZodevozoUserAgent::environmentComponentsLocked() {
  if (!environmentComponents_) environmentComponents_ = environmentComponents();
  return *environmentComponents_;
}

ZDRZodevozoUserAgent::Components ZDRZodevozoUserAgent::instanceEnvironmentComponents() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return environmentComponentsLocked();
}

std::string ZDRZodevozoUserAgent::zodevozoUserAgent() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (zodevozoUserAgent_) return *zodevozoUserAgent_;
  Components entries = valuesByComponent_;
  // Merging into a copy leaves valuesByComponent_ with only what was set there.
  for (const auto& [name, value] : environmentComponentsLocked()) entries[name] = value;
  std::vector<std::string> parts;
  parts.reserve(entries.size());
  for (const auto& [name, value] : entries) parts.push_back(name + "/" + value);
  // The map is already in byte order, which puts "Zeta/1" before "device/x"; this sort ignores
  // case and puts it after.
  std::sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) {
    return Text::localizedCaseInsensitiveCompare(a, b) == OrderedAscending;
  });
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += " ";
    text += part;
  }
  zodevozoUserAgent_ = text;
  return text;
}

void ZDRZodevozoUserAgent::setValue(const std::optional<std::string>& value, const std::string& component) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (value) valuesByComponent_[component] = *value;
  else valuesByComponent_.erase(component);
  // Dropping the cached text makes the next zodevozoUserAgent() call rebuild it with this change.
  zodevozoUserAgent_.reset();
}

void ZDRZodevozoUserAgent::reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  valuesByComponent_ = environmentComponents();
  zodevozoUserAgent_.reset();
}
