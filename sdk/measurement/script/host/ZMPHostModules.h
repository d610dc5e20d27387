// Modules that give scripts the remote configuration ("internal.remoteConfig"), the app's
// metadata ("internal.appMetadata") and the SDK's log ("internal.logger").
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"

// Where script log lines go: the level the script gave, its text and up to three context texts.
class ZMPLoggerDelegate {
 public:
  virtual ~ZMPLoggerDelegate() = default;
  virtual void logWithLevel(int64_t level, const std::string& message, const std::vector<std::string>& context,
                            bool silent, bool monitored) = 0;
};

// The store module: only its "getValue" does anything; calling the module yields undefined.
class ZMPKeyValueStore : public ZMPFunctionValue {
 public:
  using GetValueBlock = std::function<std::optional<std::string>(const std::string& key)>;
  ZMPKeyValueStore(ZMPString name, GetValueBlock getValueBlock);
  ZMPValueRef invokeWithArguments(const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) override;
  ZMPValueRef invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error) override;
};

// getValue(key, default): the configured text for the key, else the default unchanged.
class ZMPKeyValueStoreGetValue : public ZMPFunctionValue {
 public:
  explicit ZMPKeyValueStoreGetValue(ZMPKeyValueStore::GetValueBlock block)
      : ZMPFunctionValue(u"getValue"), getValueBlock_(std::move(block)) {}
  ZMPValueRef invokeWithArguments(const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) override;
  ZMPValueRef invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error) override;

 private:
  ZMPKeyValueStore::GetValueBlock getValueBlock_;
};

// Calling the module gives a new map of what the host returns (a dictionary); arguments are ignored.
class ZMPObjectProvider : public ZMPFunctionValue {
 public:
  using ObjectProviderBlock = std::function<Value()>;
  ZMPObjectProvider(ZMPString name, ObjectProviderBlock block)
      : ZMPFunctionValue(std::move(name)), objectProviderBlock_(std::move(block)) {}
  ZMPValueRef invokeWithArguments(const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) override;
  ZMPValueRef invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error) override;

 private:
  ObjectProviderBlock objectProviderBlock_;
};

// log(message) at level 4, or log(level, message, context...) with at most three context texts.
class ZMPFunctionLog : public ZMPFunctionValue {
 public:
  ZMPFunctionLog(std::shared_ptr<ZMPLoggerDelegate> logger, bool silent, bool monitored)
      : ZMPFunctionValue(u"log"), logger_(std::move(logger)), silent_(silent), monitored_(monitored) {}
  ZMPValueRef invokeWithArguments(const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) override;
  ZMPValueRef invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error) override;
  bool silent() const { return silent_; }
  bool monitored() const { return monitored_; }

 private:
  std::shared_ptr<ZMPLoggerDelegate> logger_;
  bool silent_;
  bool monitored_;
};

// A module object that only carries properties: calling it yields undefined.
class ZMPPropertyCarrier : public ZMPFunctionValue {
 public:
  explicit ZMPPropertyCarrier(ZMPString name) : ZMPFunctionValue(std::move(name)) {}
  ZMPValueRef invokeWithArguments(const ZMPValueArray&, const ZMPScopeRef&, Error*) override { return ZMPUndefined(); }
  ZMPValueRef invokeWithEvaluatedArguments(const ZMPValueArray&, Error*) override { return ZMPUndefined(); }
};

// "silent": its "log" is silent and monitored.
class ZMPFunctionLogSilent : public ZMPPropertyCarrier {
 public:
  explicit ZMPFunctionLogSilent(const std::shared_ptr<ZMPLoggerDelegate>& logger);
};

// "unmonitored": its "log" is neither silent nor monitored.
class ZMPFunctionLogUnmonitored : public ZMPPropertyCarrier {
 public:
  explicit ZMPFunctionLogUnmonitored(const std::shared_ptr<ZMPLoggerDelegate>& logger);
};

// The module "internal.logger": "log", "silent" and "unmonitored".
class ZMPMessageLogger : public ZMPPropertyCarrier {
 public:
  explicit ZMPMessageLogger(const std::shared_ptr<ZMPLoggerDelegate>& logger);
};
