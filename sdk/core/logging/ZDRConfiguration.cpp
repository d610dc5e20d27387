// The SDK core's process-wide configuration.
#include "sdk/core/logging/ZDRConfiguration.h"

#include "sdk/core/logging/DEDIrerezevaConfiguration.h"

// Gives the process one configuration object, which guards a replaceable analytics configuration
// with a mutex and passes the log level straight on to the logger.
std::shared_ptr<ZDRConfiguration> ZDRConfiguration::sharedInstance() {
  static const std::shared_ptr<ZDRConfiguration> instance = std::make_shared<ZDRConfiguration>();
  return instance;
}

ZDRConfiguration::ZDRConfiguration() : analyticsConfiguration_(DEDIrerezevaConfiguration::sharedInstance()) {}

std::shared_ptr<DEDIrerezevaConfiguration> ZDRConfiguration::analyticsConfiguration() const {
  // The pointer is copied under the lock, so a caller keeps its configuration alive even if
  // another thread replaces it right after.
  std::lock_guard<std::mutex> lock(mutex_);
  return analyticsConfiguration_;
}

void ZDRConfiguration::setAnalyticsConfiguration(std::shared_ptr<DEDIrerezevaConfiguration> analyticsConfiguration) {
  std::lock_guard<std::mutex> lock(mutex_);
  analyticsConfiguration_ = std::move(analyticsConfiguration);
}

void ZDRConfiguration::setLoggerLevel(ZDRLoggerLevel loggerLevel) { ZDRSetLoggerLevel(loggerLevel); }
