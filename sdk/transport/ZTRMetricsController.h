// Counts the transport's dropped events in the storage's metrics file and hands them to uploads.
#pragma once

#include <memory>

#include "sdk/transport/ZTRMetricsControllerProtocol.h"

class ZTRStoragePromiseProtocol;

class ZTRMetricsController : public ZTRMetricsControllerProtocol {
 public:
  static std::shared_ptr<ZTRMetricsController> sharedInstance();
  // The class-load step: registers the shared controller for targets 1002, then 1001.
  static void load();

  explicit ZTRMetricsController(std::shared_ptr<ZTRStoragePromiseProtocol> storage);
  const std::shared_ptr<ZTRStoragePromiseProtocol>& storage() const { return storage_; }

  RIDUduzuvu::Ptr logEventsDroppedForReason(ZTREventDropReason reason, const ZTREventList& events) override;
  RIDUduzuvu::Ptr getAndResetMetrics() override;
  RIDUduzuvu::Ptr offerMetrics(const std::shared_ptr<ZTRMetrics>& metrics) override;

  void storageDidRemoveExpiredEvents(ZTRStorageProtocol& storage, const ZTREventList& events) override;
  void storageDidDropEvent(ZTRStorageProtocol& storage, const std::shared_ptr<ZTREvent>& event) override;

 private:
  std::shared_ptr<ZTRStoragePromiseProtocol> storage_;
};
