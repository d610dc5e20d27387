// A dependency a component declares on another protocol; kept for information only.
#pragma once

#include <memory>

#include "sdk/core/app/ZDRProtocol.h"

class ZDRDependency {
 public:
  ZDRDependency(ZDRProtocol protocol, bool isRequired) : protocol_(std::move(protocol)), isRequired_(isRequired) {}

  // A required dependency.
  static std::shared_ptr<ZDRDependency> dependencyWithProtocol(ZDRProtocol protocol) {
    return dependencyWithProtocol(std::move(protocol), true);
  }
  static std::shared_ptr<ZDRDependency> dependencyWithProtocol(ZDRProtocol protocol, bool isRequired) {
    return std::make_shared<ZDRDependency>(std::move(protocol), isRequired);
  }

  const ZDRProtocol& protocol() const { return protocol_; }
  bool isRequired() const { return isRequired_; }

 private:
  ZDRProtocol protocol_;
  bool isRequired_;
};
