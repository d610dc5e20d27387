// Running the programs of listings in an editing host.
#include "tests/support/ZMPListingHost.h"

#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPRuntime.h"
#include "sdk/measurement/script/host/ZIDPixieLogger.h"
#include "sdk/measurement/script/host/ZMPHostModules.h"

// Runs a listing's setup statements and event body in an editing host. This constructor first
// delegates to the one that installs the module creators, then runs the setup in order and
// registers the event body as an edit callback; with the other constructor the caller takes these
// steps itself. An error in registering is kept in loadError_, which handleEvent returns instead
// of sending an event.
ZMPListingHost::ZMPListingHost(const ZMPProgramText::Listing& listing) : ZMPListingHost(listing, kStepByStep) {
  for (size_t i = 0; i < listing.setup.size(); ++i) runSetupStatement(i);
  registerEventBody();
}

ZMPListingHost::ZMPListingHost(const ZMPProgramText::Listing& listing, Steps)
    : listing_(listing), editing_(std::make_shared<ZMPEventEditing>()) {
  editing_->setModuleCreator(
      [] {
        // The lookup answers with the key itself, so "limit" gives "limit" and no key comes back
        // empty.
        return std::make_shared<ZMPKeyValueStore>(
            u"internal.remoteConfig", [](const std::string& key) -> std::optional<std::string> { return key; });
      },
      u"internal.remoteConfig");
  editing_->setModuleCreator(
      [] {
        return std::make_shared<ZMPObjectProvider>(u"internal.appMetadata", [] {
          return Value(Value::Dictionary{{"platform", "ios"}, {"package_name", "com.example.app"}});
        });
      },
      u"internal.appMetadata");
  editing_->setModuleCreator([] { return std::make_shared<ZMPMessageLogger>(std::make_shared<ZIDPixieLogger>()); },
                             u"internal.logger");
}

Error ZMPListingHost::runSetupStatement(size_t i) {
  ZMPRuntime& runtime = *editing_->runtime();
  // Reset for each statement, so that instructions run by earlier ones do not count towards this
  // one.
  runtime.resetInstructionCount();
  Error error;
  // at() throws std::out_of_range when i is past the last setup statement.
  runtime.executeStatement(listing_.setup.at(i), &error);
  runtime.collectGarbage();
  return error;
}

ZMPRuntimeEntity ZMPListingHost::eventBodyFunction() const {
  // function (event) { body }
  std::vector<ZMPRuntimeEntity> function;
  function.push_back(ZMPRuntimeEntity::string(""));
  std::vector<ZMPRuntimeEntity> parameter;
  parameter.push_back(ZMPRuntimeEntity::string("event"));
  function.push_back(ZMPRuntimeEntity::statementWith("7", std::move(parameter)));
  // Cloned, since the listing keeps its own statements and the function can be built again.
  for (const auto& statement : listing_.event) function.push_back(statement.clone());
  return ZMPRuntimeEntity::statementWith("51", std::move(function));
}

void ZMPListingHost::registerEventBody(const ZMPRuntimeEntity& function) {
  ZMPRuntime& runtime = *editing_->runtime();
  // Registered as an edit callback.
  runtime.resetInstructionCount();
  // Executing the function statement yields the callback value; the event body itself is not
  // called here.
  ZMPValueRef callback = runtime.executeStatement(function, &loadError_);
  editing_->callbackHandler()->registerWithPriority(kZMPDefaultCallbackPriority, callback, "edit", &loadError_);
}

Error ZMPListingHost::handleEvent() {
  if (ZMPHasError(&loadError_)) return loadError_;
  Error error;
  editing_->handleEvent(ZMPEvent("e", 0, {}), &error);
  return error;
}
