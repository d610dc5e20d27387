// The build's identity from the executable's slices and the bundle's versions.
#include "sdk/crash/reports/RDZApplicationIdentifierModel.h"

#include "platform/foundation/SharedLibrary.h"
#include "sdk/crash/capture/RDZMachOBinary.h"
#include "sdk/crash/capture/RDZUtilities.h"
#include "sdk/crash/reports/RDZApplication.h"

namespace {

std::string versionText(const RDZVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

}  // namespace

// The executable this process runs is read where the loader mapped it: mapping its whole file
// again (tens of megabytes) only to read a header and a note, and unmapping it with a TLB flush
// on every thread, was most of the cost of starting the crash reporter. The loaded image is also
// the build that runs when the file was replaced since. Without a loaded image to read (the
// loader's view of the program unavailable), the executable's file is read as it stands on disk.
std::shared_ptr<RDZApplicationIdentifierModel> RDZApplicationIdentifierModel::create() {
  if (RDZMachOSliceGetCurrent().startAddress == 0) return createWithExecutablePath(SharedLibrary::programPath());
  std::shared_ptr<RDZApplicationIdentifierModel> model(new RDZApplicationIdentifierModel());
  model->computeExecutableInfo({RDZMachOSlice::runningSlice()});
  return model;
}

std::shared_ptr<RDZApplicationIdentifierModel>
RDZApplicationIdentifierModel::createWithExecutablePath(const std::string& path) {
  auto binary = RDZMachOBinary::initWithURL(path);
  if (!binary) return nullptr;
  std::shared_ptr<RDZApplicationIdentifierModel> model(new RDZApplicationIdentifierModel());
  model->computeExecutableInfo(binary->slices());
  return model;
}

void RDZApplicationIdentifierModel::computeExecutableInfo(const std::vector<std::shared_ptr<RDZMachOSlice>>& slices) {
  std::map<std::string, std::string> uuids;
  for (const auto& slice : slices) {
    std::string uuid = slice->uuid();
    if (!uuid.empty()) uuids[slice->architectureName()] = uuid;
    RDZVersion minimum = slice->minimumOSVersion(), built = slice->linkedSDKVersion();
    if (minimum.major != 0 || built.major != 0) {
      minimumSDK_ = minimum;
      builtSDK_ = built;
    }
  }
  architectureUUIDMap_ = uuids;
}

const std::string& RDZApplicationIdentifierModel::buildInstanceID() const {
  dispatchOnce(buildInstanceOnce_, [this] { computeInstanceIdentifier(); });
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
