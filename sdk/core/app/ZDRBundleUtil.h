// Finding the options property list in the relevant bundles and checking bundle identifiers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

class Bundle;

class ZDRBundleUtil {
 public:
  // The main bundle, then the bundle holding the SDK's code: the same bundle twice, since the SDK
  // is linked into the application.
  static std::vector<std::shared_ptr<Bundle>> relevantBundles();
  // The path of the resource in the first bundle that has it.
  static std::optional<std::string>
  optionsDictionaryPathWithResourceName(const std::string& resourceName, const std::string& fileType,
                                        const std::vector<std::shared_ptr<Bundle>>& bundles);
  // Every "CFBundleURLSchemes" entry of every "CFBundleURLTypes" entry, bundle by bundle.
  static std::vector<std::string> relevantURLSchemes();
  // Whether a bundle has this identifier or, in an app extension, this identifier plus one component.
  static bool hasBundleIdentifierPrefix(const std::string& bundleIdentifier,
                                        const std::vector<std::shared_ptr<Bundle>>& bundles);
  // a.b.c gives a.b.
  static std::string bundleIdentifierByRemovingLastPartFrom(const std::string& bundleIdentifier);
};
