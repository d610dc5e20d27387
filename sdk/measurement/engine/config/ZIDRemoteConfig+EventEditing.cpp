// The event-editing host set up from the programs of a measurement configuration.
#include "platform/foundation/Bundle.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/script/ZMPRuntimeEntityMessageAdapter.h"
#include "sdk/measurement/script/ZMPText.h"
#include "sdk/measurement/script/host/ZIDPixieLogger.h"
#include "sdk/measurement/script/host/ZMPEventEditing.h"
#include "sdk/measurement/script/host/ZMPHostModules.h"

// Builds an event-editing host, gives it three modules for its scripts (settings lookup, app
// metadata, logging), loads the first program into it and publishes it only if that load succeeds.
// A failure drops a host set earlier and returns false. The array must not be empty, since its
// first element is read unchecked. parseRemoteConfigFromMeasurementConfig calls this with mutex_
// held and it is locked again here, so that mutex has to be one the same thread can take twice.
bool ZIDRemoteConfig::setUpEventEditingWithPrograms(const Value::Array& programs) {
  auto editing = std::make_shared<ZMPEventEditing>();
  // The config keeps the host in eventEditing_ and the host keeps these callbacks, so a strong
  // reference here would form a cycle and neither would be freed.
  std::weak_ptr<const ZIDRemoteConfig> weakSelf = shared_from_this();
  editing->setModuleCreator(
      [weakSelf]() -> ZMPValueRef {
        return std::make_shared<ZMPKeyValueStore>(u"internal.remoteConfig",
                                                  [weakSelf](const std::string& key) -> std::optional<std::string> {
                                                    auto self = weakSelf.lock();
                                                    if (!self) return std::nullopt;
                                                    Value value = self->cachedValueForKey(key);
                                                    if (value.isString()) return value.asString();
                                                    // The store hands out text only, so a number goes
                                                    // out in its string form. Other kinds read as
                                                    // absent, as does any key once the config is gone.
                                                    if (value.isNumber()) return value.stringValue();
                                                    return std::nullopt;
                                                  });
      },
      u"internal.remoteConfig");
  editing->setModuleCreator(
      []() -> ZMPValueRef {
        return std::make_shared<ZMPObjectProvider>(u"internal.appMetadata", []() -> Value {
          Value::Dictionary metadata{
              {"platform", "ios"},
              {"package_name", Bundle::mainBundle()->bundleIdentifier()},
              {"zud_version", Value(static_cast<long long>(ZIDIdentity::ruvEvavivadodaLibraryVersion()))}};
          auto identity = ZIDIdentity::sharedInstance();
          if (identity && !identity->appVersion().empty()) metadata.set("app_version", identity->appVersion());
          return Value(metadata);
        });
      },
      u"internal.appMetadata");
  editing->setModuleCreator(
      []() -> ZMPValueRef { return std::make_shared<ZMPMessageLogger>(std::make_shared<ZIDPixieLogger>()); },
      u"internal.logger");

  // Programs travel as their encoded bytes and are decoded here, apart from the configuration.
  Error error;
  std::optional<ZMPRuntimeEntityMessageAdapter::Program> program;
  if (programs.front().isData())
    program = ZMPRuntimeEntityMessageAdapter::programFromData(programs.front().asData(), &error);
  // When decoding gives no program, the load is not tried and error still holds what the decoder
  // reported.
  bool loaded = program && editing->loadProgram(*program, &error);
  std::lock_guard lock(mutex_);
  if (!loaded) {
    // The reason: a program nested too deeply, too large or malformed to read, or one whose
    // statements failed as it loaded.
    std::vector<std::string> reason{ZMPRuntimeEntityMessageAdapter::failureReason(error)};
    if (!programs.front().isData()) reason = {"malformed"};
    // With an empty reason the log gets the error's domain and code instead: code 7 in domain "D"
    // gives "D 7".
    if (reason.front().empty()) reason = {"load error", error.domain() + " " + std::to_string(error.code())};
    ZIDMonitorLog(1, 29026, "Failed to initiate event editing instance", reason);
    eventEditing_.reset();
    hasEventEditing_.store(false, std::memory_order_release);
    return false;
  }
  // The host is stored before the flag, so a thread that reads true with acquire order also sees
  // the host.
  eventEditing_ = editing;
  hasEventEditing_.store(true, std::memory_order_release);
  ZIDMonitorLog(7, 29027, "Loading Event Modification and Creation programs", {std::to_string(programs.size())});
  return true;
}
