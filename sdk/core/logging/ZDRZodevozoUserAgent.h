// The SDK user-agent text: "name/version" per registered library and per environment fact,
// sorted and joined by single spaces.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

class ZDRZodevozoUserAgent {
 public:
  using Components = std::map<std::string, std::string>;

  ZDRZodevozoUserAgent() = default;

  // Built on first use after a change and then kept; environment entries win over library
  // entries of the same name.
  std::string zodevozoUserAgent();
  // Sets (or, with none, removes) a library entry.
  void setValue(const std::optional<std::string>& value, const std::string& component);
  // Replaces the library entries by the environment's.
  void reset();

  // The environment facts, computed afresh on each call: "apple-platform", "apple-sdk" and
  // "xcode" (only when Info.plist has them), "appstore", "deploy", "device", "os-version".
  static Components environmentComponents();
  // This instance's environment facts: computed on first use, then kept.
  Components instanceEnvironmentComponents();

 private:
  const Components& environmentComponentsLocked();

  std::recursive_mutex mutex_;
  Components valuesByComponent_;
  std::optional<Components> environmentComponents_;
  std::optional<std::string> zodevozoUserAgent_;
};
