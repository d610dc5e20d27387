// One SDK that joins the experiments: its name, version, app ID, diversion key and custom
// properties, and its wire form for the fetch request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class ZMESDKPropertyProviderDelegate;
class ZMPBClientProperty;

class ZMESDKProperty {
 public:
  // nullptr (logged, 860000) when the name is not text.
  static std::shared_ptr<ZMESDKProperty> initWithName(const Value& name);

  const std::string& name() const { return name_; }
  int64_t version() const;
  void setVersion(int64_t version);
  std::optional<std::string> appID() const;
  void setAppID(std::optional<std::string> appID);
  // nullopt is "no diversion key": such an SDK contributes to the bundles' experiment IDs.
  std::optional<std::string> diversionKey() const;
  void setDiversionKey(std::optional<std::string> diversionKey);
  std::map<std::string, std::string> customProperties() const;
  void setCustomProperties(std::map<std::string, std::string> customProperties);
  std::shared_ptr<ZMESDKPropertyProviderDelegate> delegate() const;
  void setDelegate(std::weak_ptr<ZMESDKPropertyProviderDelegate> delegate);

  // The request's client property; nullptr (logged, 860001) when no diversion key can be found,
  // neither the property's own nor the installation's.
  std::shared_ptr<ZMPBClientProperty> proto() const;

  explicit ZMESDKProperty(std::string name) : name_(std::move(name)) {}

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  int64_t version_ = 0;
  std::optional<std::string> appID_;
  std::optional<std::string> diversionKey_;
  std::map<std::string, std::string> customProperties_;
  std::weak_ptr<ZMESDKPropertyProviderDelegate> delegate_;
};

// Where the installation's diversion key comes from when a property has none (the identity's by
// default; tests replace it). Empty or absent means none.
void ZMESetDiversionKeyProvider(std::function<std::optional<std::string>()> provider);
