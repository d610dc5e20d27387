// The build's identity from the executable's slices and the bundle's versions.
#include "sdk/crash/reports/RDZApplicationIdentifierModel.h"

#include <unistd.h>

#include "sdk/crash/capture/RDZMachOBinary.h"
#include "sdk/crash/capture/RDZUtilities.h"
#include "sdk/crash/reports/RDZApplication.h"

namespace {

std::string versionText(const RDZVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

std::string executablePath() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

std::shared_ptr<RDZApplicationIdentifierModel> RDZApplicationIdentifierModel::create() {
  return createWithExecutablePath(executablePath());
}

std::shared_ptr<RDZApplicationIdentifierModel>
RDZApplicationIdentifierModel::createWithExecutablePath(const std::string& path) {
  std::shared_ptr<RDZApplicationIdentifierModel> model(new RDZApplicationIdentifierModel());
  if (!model->computeExecutableInfo(path)) return nullptr;
  return model;
}

bool RDZApplicationIdentifierModel::computeExecutableInfo(const std::string& path) {
  auto binary = RDZMachOBinary::initWithURL(path);
  if (!binary) return false;
  std::map<std::string, std::string> uuids;
  for (const auto& slice : binary->slices()) {
    std::string uuid = slice->uuid();
    if (!uuid.empty()) uuids[slice->architectureName()] = uuid;
    RDZVersion minimum = slice->minimumOSVersion(), built = slice->linkedSDKVersion();
    if (minimum.major != 0 || built.major != 0) {
      minimumSDK_ = minimum;
      builtSDK_ = built;
    }
  }
  architectureUUIDMap_ = uuids;
  return true;
}

const std::string& RDZApplicationIdentifierModel::buildInstanceID() const {
  std::call_once(buildInstanceOnce_, [this] { computeInstanceIdentifier(); });
  return buildInstanceID_;
}

void RDZApplicationIdentifierModel::computeInstanceIdentifier() const {
  std::string joined;
  for (const auto& [architecture, uuid] : architectureUUIDMap_) joined += uuid;  // sorted by key
  buildInstanceID_ = RDZHashBytes(reinterpret_cast<const uint8_t*>(joined.data()), joined.size());
}

std::string RDZApplicationIdentifierModel::bundleID() const { return RDZApplicationEscapedBundleID(); }
std::optional<std::string> RDZApplicationIdentifierModel::displayName() const { return RDZApplicationDisplayName(); }
std::string RDZApplicationIdentifierModel::platform() const { return RDZApplicationPlatformName(); }
std::optional<std::string> RDZApplicationIdentifierModel::buildVersion() const { return RDZApplicationBuildVersion(); }
std::optional<std::string> RDZApplicationIdentifierModel::displayVersion() const {
  return RDZApplicationDisplayVersion();
}

std::string RDZApplicationIdentifierModel::synthesizedVersion() const {
  return displayVersion().value_or("(null)") + " (" + buildVersion().value_or("(null)") + ")";
}

int RDZApplicationIdentifierModel::installSource() const { return RDZApplicationInstallSource(); }
std::string RDZApplicationIdentifierModel::builtSDKString() const { return versionText(builtSDK_); }
std::string RDZApplicationIdentifierModel::minimumSDKString() const { return versionText(minimumSDK_); }
