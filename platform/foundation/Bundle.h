// Bundles (the platform's NSBundle): a resources folder with Info.plist, named resources,
// sub-bundles "<Name>.bundle" and localized string tables "<language>.lproj/<Table>.strings".
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class Bundle {
 public:
  // The application's resources: the folder set with setMainBundlePath, else $CORV_RESOURCES, else the
  // first "resources" folder holding an Info.plist beside the executable or in a folder above it,
  // else $CORV_SOURCE_DIR/resources.
  static std::shared_ptr<Bundle> mainBundle();
  // Chooses the main bundle's folder (an empty path returns to the search above).
  static void setMainBundlePath(const std::string& path);
  // nullptr when path is not a folder.
  static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

  explicit Bundle(std::string path);

  const std::string& bundlePath() const { return path_; }
  const std::string& resourcePath() const { return path_; }
  // CFBundleIdentifier, empty when Info.plist has none.
  std::string bundleIdentifier() const;
  // Info.plist as read when the bundle was made; empty when missing or unreadable.
  const Value::Dictionary& infoDictionary() const { return info_; }
  Value objectForInfoDictionaryKey(const std::string& key) const;

  // The resource "<name>.<type>" (type may be empty when name carries its extension), searched in
  // directory below the bundle, then in the preferred localization folders. Names that would lead
  // outside the bundle find nothing.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                             const std::string& directory = "") const;
  std::optional<std::string> URLForResource(const std::string& name, const std::string& type) const {
    return pathForResource(name, type);
  }
  std::vector<std::string> pathsForResourcesOfType(const std::string& type, const std::string& directory = "") const;

  // The translation of key in the table ("Localizable" when table is empty) for the preferred
  // languages; when there is none, value when it is not empty, else key.
  std::string localizedStringForKey(const std::string& key, const std::string& value, const std::string& table) const;

  // Languages that have a "<language>.lproj" folder, and those of them in preference order.
  std::vector<std::string> localizations() const;
  std::vector<std::string> preferredLocalizations() const;
  std::string developmentLocalization() const;  // CFBundleDevelopmentRegion, else "en"

  // Parses the text of a ".strings" table ("key" = "value"; with comments and escapes). Malformed
  // input is refused whole (no entries); reason says what and where.
  static std::map<std::string, std::string> parseStringsTable(const std::string& bytes, std::string* reason = nullptr);

 private:
  const std::map<std::string, std::string>& table(const std::string& localization, const std::string& name) const;

  std::string path_;
  Value::Dictionary info_;
  std::vector<std::string> localizations_;  // read once, when the bundle is made
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::map<std::string, std::string>> tables_;
};
