// The experiment fetch request: client properties of the registered SDKs and the app property.
#include "sdk/measurement/reporters/experiments/ZMEExperimentRequestBuilder.h"

#include <algorithm>
#include <cctype>

#include "platform/dispatch/DispatchOnce.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceSettings.h"
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBAppProperty.h"
#include "sdk/measurement/messages/ZMPBClientProperty.h"
#include "sdk/measurement/messages/ZMPBExperimentRequest.h"
#include "sdk/measurement/reporters/experiments/ZMEManager.h"
#include "sdk/measurement/reporters/experiments/ZMEMonitor.h"
#include "sdk/measurement/reporters/experiments/ZMESDKProperty.h"

// Collects SDK properties by name and builds the experiment fetch request from them together with
// facts about the app and device. Properties are added as SDKs register, possibly on another
// thread than the one asking for a request, so mutex_ guards the map. Each request is built anew
// from the properties present at that moment.
std::shared_ptr<ZMEExperimentRequestBuilder> ZMEExperimentRequestBuilder::sharedInstance() {
  static DispatchOnce once;
  static std::shared_ptr<ZMEExperimentRequestBuilder> shared;
  dispatchOnce(once, [] { shared = std::make_shared<ZMEExperimentRequestBuilder>(); });
  return shared;
}

void ZMEExperimentRequestBuilder::addSDKProperty(const std::shared_ptr<ZMESDKProperty>& property) {
  if (!property) {
    ZMEManager::monitor().logWithLevel(2, 880000, "Cannot add an empty SDK property.");
    return;
  }
  std::lock_guard lock(mutex_);
  clientPropertyBySDKName_[property->name()] = property;
}

// Everything is read afresh at each call, so a changed device language shows in the next request.
std::shared_ptr<ZMPBAppProperty> ZMEExperimentRequestBuilder::appPropertyProto() const {
  auto message = ZMPBAppProperty::initWithMessageInfo();
  if (!message) return nullptr;
  ZMPBSetString(message.get(), ZMPBAppProperty::platform, "ios");
  auto languages = DeviceSettings::current().preferredLanguages;
  // Without a preferred language the field stays unset. Otherwise the first one is sent in lower
  // case, for example en-US as en-us.
  if (!languages.empty()) {
    std::string language = languages.front();
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(language.begin(), language.end(), language.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    ZMPBSetString(message.get(), ZMPBAppProperty::language, language);
  }
  ZMPBSetString(message.get(), ZMPBAppProperty::bundle_id, Bundle::mainBundle()->bundleIdentifier());
  ZMPBSetBool(message.get(), ZMPBAppProperty::from_app_store, ZUTAppEnvironmentUtil::isFromAppStore());
  ZMPBSetInt64(message.get(), ZMPBAppProperty::sdk_version, ZMEManager::version());
  return message;
}

std::shared_ptr<ZMPBExperimentRequest> ZMEExperimentRequestBuilder::request() const {
  auto message = ZMPBExperimentRequest::initWithMessageInfo();
  if (!message) return nullptr;
  std::map<std::string, std::shared_ptr<ZMESDKProperty>> properties;
  {
    // The map is copied under the lock, so the properties build their messages below without
    // blocking addSDKProperty.
    std::lock_guard lock(mutex_);
    properties = clientPropertyBySDKName_;
  }
  std::vector<std::shared_ptr<ZMPBClientProperty>> clients;
  for (const auto& [name, property] : properties) {
    // A property that yields no message is left out and does not fail the request.
    if (auto proto = property->proto()) clients.push_back(proto);
  }
  // With no clients the field stays unset and the request still goes out with the app property.
  if (!clients.empty()) ZMPBSetMessageArray(message.get(), ZMPBExperimentRequest::client_properties, clients);
  auto app = appPropertyProto();
  ZMPBSetMessage(message.get(), ZMPBExperimentRequest::app_property, app.get());
  return message;
}
