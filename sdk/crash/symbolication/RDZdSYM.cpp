// Debug-symbols bundles.
#include "sdk/crash/symbolication/RDZdSYM.h"

#include <filesystem>

#include "platform/foundation/Bundle.h"
#include "sdk/crash/capture/RDZMachOBinary.h"

namespace {
constexpr const char* kDsymIdentifierPrefix = "com.apple.xcode.dsym.";

std::optional<std::string> bundleInfoString(const Bundle& bundle, const char* key) {
  Value value = bundle.objectForInfoDictionaryKey(key);
  // A missing key and a value that is not a string both come back as no value.
  return value.isString() ? std::optional<std::string>(value.asString()) : std::nullopt;
}
}  // namespace

std::shared_ptr<RDZdSYM> RDZdSYM::dSYMWithURL(const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::is_directory(path, error)) return nullptr;
  // The identity is in Contents/Info.plist.
  auto bundle = Bundle::bundleWithPath((std::filesystem::path(path) / "Contents").string());
  if (!bundle) return nullptr;
  std::filesystem::path dwarf = std::filesystem::path(path) / "Contents/Resources/DWARF";
  if (!std::filesystem::is_directory(dwarf, error)) return nullptr;
  // The error_code forms report a failed open or step through error, which ends the loop instead
  // of throwing.
  for (auto it = std::filesystem::recursive_directory_iterator(dwarf, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    auto binary = RDZMachOBinary::initWithURL(it->path().string());
    // The first regular file decides: if it does not open as a Mach-O binary, no later file is
    // tried.
    if (!binary) return nullptr;
    std::shared_ptr<RDZdSYM> dsym(new RDZdSYM());
    dsym->bundle_ = bundle;
    dsym->binary_ = binary;
    return dsym;
  }
  return nullptr;
}

std::optional<std::string> RDZdSYM::bundleIdentifier() const {
  std::optional<std::string> identifier = bundleInfoString(*bundle_, "CFBundleIdentifier");
  // rfind from position 0 can match only at the start. "com.apple.xcode.dsym.com.example.app"
  // loses its first 21 characters and gives "com.example.app".
  if (identifier && identifier->rfind(kDsymIdentifierPrefix, 0) == 0) {
    return identifier->substr(std::char_traits<char>::length(kDsymIdentifierPrefix));
  }
  return identifier;
}

std::optional<std::string> RDZdSYM::bundleVersion() const { return bundleInfoString(*bundle_, "CFBundleVersion"); }

std::optional<std::string> RDZdSYM::shortBundleVersion() const {
  return bundleInfoString(*bundle_, "CFBundleShortVersionString");
}

std::string RDZdSYM::executablePath() const { return binary_->path(); }

void RDZdSYM::enumerateUUIDs(
    const std::function<void(const std::string& uuid, const std::string& architecture)>& block) const {
  binary_->enumerateUUIDs(block);
}
