// Builds the experiment fetch request from the registered SDK properties and the app's facts.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

class ZMESDKProperty;
class ZMPBAppProperty;
class ZMPBExperimentRequest;

class ZMEExperimentRequestBuilder {
 public:
  static std::shared_ptr<ZMEExperimentRequestBuilder> sharedInstance();

  // Stores under the property's name, replacing; null is refused (logged, 880000).
  void addSDKProperty(const std::shared_ptr<ZMESDKProperty>& property);
  std::shared_ptr<ZMPBAppProperty> appPropertyProto() const;
  // One client property per registered SDK that has a diversion key, then the app property.
  std::shared_ptr<ZMPBExperimentRequest> request() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ZMESDKProperty>> clientPropertyBySDKName_;
};
