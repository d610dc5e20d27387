// SDK properties and their client-property message.
#include "sdk/measurement/reporters/experiments/ZMESDKProperty.h"

#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBClientProperty.h"
#include "sdk/measurement/messages/ZMPBCustomProperty.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/reporters/experiments/ZMEManager.h"
#include "sdk/measurement/reporters/experiments/ZMEMonitor.h"
#include "sdk/measurement/reporters/experiments/ZMEProtocols.h"

namespace {
// Keeps one SDK's settings behind the property's own mutex and builds the fetch request's client
// property from them. proto() needs a diversion key and tries the property's own, then the
// installed provider or, without one, the shared identity. The provider slot is process-wide and
// has a separate mutex. Getters return copies, so proto() reads the fields one at a time and a
// setter running in between can show up in part of the message.
std::mutex& providerMutex() {
  static std::mutex mutex;
  return mutex;
}
// Callers hold providerMutex() while they use the returned reference. The static is built on first
// use, so the order of static initialisation doesn't matter.
std::function<std::optional<std::string>()>& diversionKeyProvider() {
  static std::function<std::optional<std::string>()> provider;
  return provider;
}
std::optional<std::string> installationDiversionKey() {
  // Copied under the lock and called after its release, so a provider may itself call
  // ZMESetDiversionKeyProvider without deadlock.
  std::function<std::optional<std::string>()> provider;
  {
    std::lock_guard lock(providerMutex());
    provider = diversionKeyProvider();
  }
  // An installed provider has the last word: its nullopt does not fall through to the identity.
  // Setting an empty function brings the identity back.
  if (provider) return provider();
  auto identity = ZIDIdentity::sharedInstance();
  if (!identity) return std::nullopt;
  return identity->diversionKey();
}
}  // namespace

void ZMESetDiversionKeyProvider(std::function<std::optional<std::string>()> provider) {
  std::lock_guard lock(providerMutex());
  diversionKeyProvider() = std::move(provider);
}

std::shared_ptr<ZMESDKProperty> ZMESDKProperty::initWithName(const Value& name) {
  // Only the type is checked, so an empty text is accepted as a name.
  if (!name.isString()) {
    ZMEManager::monitor().logWithLevel(1, 860000, "Cannot init SDK property with invalid name", name);
    return nullptr;
  }
  return std::make_shared<ZMESDKProperty>(name.asString());
}

int64_t ZMESDKProperty::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}
void ZMESDKProperty::setVersion(int64_t version) {
  std::lock_guard lock(mutex_);
  version_ = version;
}
std::optional<std::string> ZMESDKProperty::appID() const {
  std::lock_guard lock(mutex_);
  return appID_;
}
void ZMESDKProperty::setAppID(std::optional<std::string> appID) {
  std::lock_guard lock(mutex_);
  appID_ = std::move(appID);
}
std::optional<std::string> ZMESDKProperty::diversionKey() const {
  std::lock_guard lock(mutex_);
  return diversionKey_;
}
void ZMESDKProperty::setDiversionKey(std::optional<std::string> diversionKey) {
  std::lock_guard lock(mutex_);
  diversionKey_ = std::move(diversionKey);
}
std::map<std::string, std::string> ZMESDKProperty::customProperties() const {
  std::lock_guard lock(mutex_);
  return customProperties_;
}
void ZMESDKProperty::setCustomProperties(std::map<std::string, std::string> customProperties) {
  std::lock_guard lock(mutex_);
  customProperties_ = std::move(customProperties);
}
std::shared_ptr<ZMESDKPropertyProviderDelegate> ZMESDKProperty::delegate() const {
  std::lock_guard lock(mutex_);
  // The property doesn't keep its delegate alive; once the delegate is destroyed this gives
  // nullptr.
  return delegate_.lock();
}
void ZMESDKProperty::setDelegate(std::weak_ptr<ZMESDKPropertyProviderDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<ZMPBClientProperty> ZMESDKProperty::proto() const {
  // An empty key counts as absent, here and for the installation's key.
  std::string key = diversionKey().value_or("");
  if (key.empty()) key = installationDiversionKey().value_or("");
  if (key.empty()) {
    ZMEManager::monitor().logWithLevel(1, 860001, "Diversion key is empty");
    return nullptr;
  }
  auto message = ZMPBClientProperty::initWithMessageInfo();
  if (!message) return nullptr;
  ZMPBSetString(message.get(), ZMPBClientProperty::name, name_);
  // The name suffix keeps SDKs that share the installation's key apart: key "abc" and name "ads"
  // give "abc-ads".
  ZMPBSetString(message.get(), ZMPBClientProperty::diversion_key, key + "-" + name_);
  ZMPBSetInt64(message.get(), ZMPBClientProperty::version, version());
  if (auto app = appID()) ZMPBSetString(message.get(), ZMPBClientProperty::app_id, *app);

  // A copy, so the merge below leaves the stored properties as they are. No lock is held when the
  // delegate is called, so it can use this property's getters and setters.
  std::map<std::string, std::string> properties = customProperties();
  auto provider = delegate();
  if (provider && provider->respondsToDynamicCustomPropertiesForSDKProperty()) {
    if (auto dynamic = provider->dynamicCustomPropertiesForSDKProperty(*this)) {
      for (const auto& [k, v] : *dynamic) properties[k] = v;  // the dynamic value wins
    }
  }
  // With no properties the field is left unset rather than set to an empty array.
  if (!properties.empty()) {
    std::vector<std::shared_ptr<ZMPBCustomProperty>> items;
    for (const auto& [k, v] : properties) {
      auto item = ZMPBCustomProperty::initWithMessageInfo();
      ZMPBSetString(item.get(), ZMPBCustomProperty::key, k);
      ZMPBSetString(item.get(), ZMPBCustomProperty::value, v);
      items.push_back(item);
    }
    ZMPBSetMessageArray(message.get(), ZMPBClientProperty::custom_properties, items);
  }
  return message;
}
