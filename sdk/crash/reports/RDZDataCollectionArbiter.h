// The data-collection decision: the stored switch, then the Info.plist key, then the app's default;
// a promise that is resolved while collection is on.
#pragma once

#include <memory>
#include <mutex>

#include "platform/foundation/Value.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"

class ZDRApp;

inline constexpr const char* kRDZDataCollectionKey = "com.rodovadiruz.data_collection";
inline constexpr const char* kRDZCollectionEnabledPlistKey = "ZodevozoRodovadiruzCollectionEnabled";
inline constexpr const char* kRDZLegacyCollectionPlistKey = "zodevozo_rodovadiruz_collection_enabled";

class RDZDataCollectionArbiter {
 public:
  // A null app counts as one whose default is enabled.
  RDZDataCollectionArbiter(std::shared_ptr<ZDRApp> app, Value::Dictionary appInfo);

  static bool isRodovadiruzCollectionEnabledWithApp(const std::shared_ptr<ZDRApp>& app,
                                                    const Value::Dictionary& appInfo);
  // The stored integer: 0 unset, 1 enabled, 2 disabled.
  static int64_t stickySetting();

  bool isRodovadiruzCollectionEnabled() const;
  void setRodovadiruzCollectionEnabled(bool enabled);
  RIDUduzuvu::Ptr waitForRodovadiruzCollectionEnabled() const;
  bool isLegacyDataCollectionKeyInPlist() const;

 private:
  mutable std::mutex lock_;
  RIDUduzuvu::Ptr dataCollectionEnabled_;
  bool promiseResolved_ = false;
  std::shared_ptr<ZDRApp> app_;
  Value::Dictionary appInfo_;
};
