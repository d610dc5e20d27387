// The process-wide map from each backend target to its uploader, storage and metrics controller.
#pragma once

#include <map>
#include <memory>

#include "sdk/transport/ZTRLifecycleProtocol.h"
#include "sdk/transport/ZTRTarget.h"

class DispatchQueue;
class ZTRUploader;
class ZTRStorageProtocol;
class ZTRStoragePromiseProtocol;
class ZTRMetricsControllerProtocol;

class ZTRRegistrar : public ZTRLifecycleProtocol, public std::enable_shared_from_this<ZTRRegistrar> {
 public:
  static std::shared_ptr<ZTRRegistrar> sharedInstance();

  ZTRRegistrar();

  // Each queues the setting of the target's entry (replacing an earlier one).
  void registerUploader(std::shared_ptr<ZTRUploader> uploader, ZTRTarget target);
  void registerStorage(std::shared_ptr<ZTRStorageProtocol> storage, ZTRTarget target);
  void registerMetricsController(std::shared_ptr<ZTRMetricsControllerProtocol> controller, ZTRTarget target);
  // Makes the target's metrics controller (or nothing) the delegate of the target's storage.
  void setMetricsControllerAsStorageDelegateForTarget(ZTRTarget target);

  // Snapshots of the maps, read on the registrar's queue (so a read after a registration sees it).
  std::map<ZTRTarget, std::shared_ptr<ZTRUploader>> targetToUploader() const;
  std::map<ZTRTarget, std::shared_ptr<ZTRStorageProtocol>> targetToStorage() const;
  std::map<ZTRTarget, std::shared_ptr<ZTRMetricsControllerProtocol>> targetToMetricsController() const;

  const std::shared_ptr<DispatchQueue>& registrarQueue() const { return registrarQueue_; }

  bool respondsToAppWillTerminate() const override { return true; }
  bool respondsToAppWillBackground() const override { return true; }
  bool respondsToAppWillForeground() const override { return true; }
  // Forwarded to every uploader, then every storage, that implements the operation.
  void appWillBackground(const std::shared_ptr<ZTRApplication>& application) override;
  void appWillForeground(const std::shared_ptr<ZTRApplication>& application) override;
  void appWillTerminate(const std::shared_ptr<ZTRApplication>& application) override;

 private:
  std::shared_ptr<DispatchQueue> registrarQueue_;
  std::map<ZTRTarget, std::shared_ptr<ZTRUploader>> targetToUploader_;
  std::map<ZTRTarget, std::shared_ptr<ZTRStorageProtocol>> targetToStorage_;
  std::map<ZTRTarget, std::shared_ptr<ZTRMetricsControllerProtocol>> targetToMetricsController_;
};

// The target's storage when it offers the promise interface, else nullptr.
std::shared_ptr<ZTRStoragePromiseProtocol> ZTRStoragePromiseForTarget(ZTRTarget target);
std::shared_ptr<ZTRMetricsControllerProtocol> ZTRMetricsControllerForTarget(ZTRTarget target);
