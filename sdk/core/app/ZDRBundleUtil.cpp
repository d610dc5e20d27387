// Bundle lookup for the SDK core.
#include "sdk/core/app/ZDRBundleUtil.h"

#include "platform/foundation/Bundle.h"
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"

// Answers questions about the bundles in use: which to search, where a resource lies, which URL
// schemes they declare and whether their identifiers match. The bundle list from relevantBundles
// feeds both the resource search and the scheme scan. The methods keep no state of their own, and
// null bundles are skipped wherever a list is walked.
std::vector<std::shared_ptr<Bundle>> ZDRBundleUtil::relevantBundles() {
  std::shared_ptr<Bundle> main = Bundle::mainBundle();
  return {main, main};
}

std::optional<std::string>
ZDRBundleUtil::optionsDictionaryPathWithResourceName(const std::string& resourceName, const std::string& fileType,
                                                     const std::vector<std::shared_ptr<Bundle>>& bundles) {
  for (const auto& bundle : bundles) {
    if (!bundle) continue;
    if (auto path = bundle->pathForResource(resourceName, fileType)) return path;
  }
  return std::nullopt;
}

std::vector<std::string> ZDRBundleUtil::relevantURLSchemes() {
  std::vector<std::string> schemes;
  // The main bundle is visited twice here, so a scheme it declares once appears twice in the
  // result.
  for (const auto& bundle : relevantBundles()) {
    if (!bundle) continue;
    Value types = bundle->objectForInfoDictionaryKey("CFBundleURLTypes");
    for (const Value& type : types.asArray())
      for (const Value& scheme : type["CFBundleURLSchemes"].asArray())
        if (scheme.isString()) schemes.push_back(scheme.asString());
  }
  return schemes;
}

bool ZDRBundleUtil::hasBundleIdentifierPrefix(const std::string& bundleIdentifier,
                                              const std::vector<std::shared_ptr<Bundle>>& bundles) {
  for (const auto& bundle : bundles) {
    if (!bundle) continue;
    std::string identifier = bundle->bundleIdentifier();
    if (identifier == bundleIdentifier) return true;
    // An extension's identifier extends its host app's, so com.a.app.share matches com.a.app. Only
    // one component is dropped: com.a.app.share.x does not match.
    if (ZUTAppEnvironmentUtil::isAppExtension() &&
        bundleIdentifierByRemovingLastPartFrom(identifier) == bundleIdentifier)
      return true;
  }
  return false;
}

std::string ZDRBundleUtil::bundleIdentifierByRemovingLastPartFrom(const std::string& bundleIdentifier) {
  size_t dot = bundleIdentifier.rfind('.');
  if (dot == std::string::npos) return "";
  return bundleIdentifier.substr(0, dot);
}
