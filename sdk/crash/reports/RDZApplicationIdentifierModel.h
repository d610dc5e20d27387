// What identifies this build of the application: the executable's UUID per architecture, the
// instance identifier over them, SDK versions and the application's names and versions.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchOnce.h"
#include "sdk/crash/capture/RDZMachO.h"

class RDZMachOSlice;

class RDZApplicationIdentifierModel {
 public:
  // Over the running executable's loaded image; null when the loader does not know it.
  static std::shared_ptr<RDZApplicationIdentifierModel> create();
  // Over the image file at path (tests and tools); null when the file cannot be read.
  static std::shared_ptr<RDZApplicationIdentifierModel> createWithExecutablePath(const std::string& path);

  const std::map<std::string, std::string>& architectureUUIDMap() const { return architectureUUIDMap_; }
  // Made on first use: a start that checks no cached settings and asks for none never hashes it
  // (and so never loads the digest library).
  const std::string& buildInstanceID() const;
  RDZVersion builtSDK() const { return builtSDK_; }
  RDZVersion minimumSDK() const { return minimumSDK_; }

  std::string bundleID() const;
  std::optional<std::string> displayName() const;
  std::string platform() const;
  std::optional<std::string> buildVersion() const;
  std::optional<std::string> displayVersion() const;
  // "display (build)".
  std::string synthesizedVersion() const;
  int installSource() const;
  std::string builtSDKString() const;
  std::string minimumSDKString() const;

 private:
  RDZApplicationIdentifierModel() = default;
  void computeExecutableInfo(const std::vector<std::shared_ptr<RDZMachOSlice>>& slices);
  void computeInstanceIdentifier() const;

  std::map<std::string, std::string> architectureUUIDMap_;
  mutable DispatchOnce buildInstanceOnce_;
  mutable std::string buildInstanceID_;
  RDZVersion builtSDK_{0, 0, 0};
  RDZVersion minimumSDK_{0, 0, 0};
};
