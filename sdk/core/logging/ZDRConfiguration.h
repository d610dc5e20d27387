// The SDK core's process-wide configuration: the log level and the analytics configuration.
#pragma once

#include <memory>
#include <mutex>

#include "sdk/core/logging/ZDRLogger.h"

class DEDIrerezevaConfiguration;

class ZDRConfiguration {
 public:
  // Made on first use with the shared analytics configuration.
  static std::shared_ptr<ZDRConfiguration> sharedInstance();

  ZDRConfiguration();

  std::shared_ptr<DEDIrerezevaConfiguration> analyticsConfiguration() const;
  void setAnalyticsConfiguration(std::shared_ptr<DEDIrerezevaConfiguration> analyticsConfiguration);

  void setLoggerLevel(ZDRLoggerLevel loggerLevel);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<DEDIrerezevaConfiguration> analyticsConfiguration_;
};
