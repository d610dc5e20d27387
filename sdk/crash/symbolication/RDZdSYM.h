// A debug-symbols bundle: its identity from Info.plist and the binary in Contents/Resources/DWARF;
// and a code mapping, a URL with its source kind. Tools use them; the report path does not.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class Bundle;
class RDZMachOBinary;

class RDZdSYM {
 public:
  // Null when the bundle, its DWARF folder or a file in it is missing.
  static std::shared_ptr<RDZdSYM> dSYMWithURL(const std::string& path);

  std::optional<std::string> bundleIdentifier() const;
  std::optional<std::string> bundleVersion() const;
  std::optional<std::string> shortBundleVersion() const;
  std::string executablePath() const;
  std::string executableURL() const { return executablePath(); }
  void enumerateUUIDs(const std::function<void(const std::string& uuid, const std::string& architecture)>& block) const;

 private:
  RDZdSYM() = default;
  std::shared_ptr<Bundle> bundle_;
  std::shared_ptr<RDZMachOBinary> binary_;
};

class RDZCodeMapping {
 public:
  explicit RDZCodeMapping(std::string url) : URL(std::move(url)) {}
  static std::shared_ptr<RDZCodeMapping> mappingWithURL(const std::string& url) {
    return std::make_shared<RDZCodeMapping>(url);
  }
  std::string URL;
  int64_t source = 0;
};
