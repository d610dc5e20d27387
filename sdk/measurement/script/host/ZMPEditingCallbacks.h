// The callbacks scripts register on events ("edit" and "create", ordered by priority), the
// modules that register them and log new events, and the event-access object handed to each.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPMapValue.h"
#include "sdk/measurement/script/host/ZMPEventContext.h"

// Reports an error of the editing host's domain unless one is already pending.
void ZMPSetEditingError(Error* error, int64_t code);

inline constexpr size_t kZMPMaximumCallbackCount = 1000;
inline constexpr int32_t kZMPDefaultCallbackPriority = 1000;

class ZMPEditingCallbackHandler : public ZMPMarkable {
 public:
  // Editing code 4 once 1000 callbacks are registered, 3 for a type other than "edit" and "create",
  // pixie code 10 for a callback that is no function.
  // A priority already taken becomes one above the highest of that type.
  bool registerWithPriority(int64_t priority, const ZMPValueRef& callback, const std::string& ruleType, Error* error);
  // Edit callbacks in ascending priority, each on a copy it may lose (error, or a result that is
  // 2 or not a number), then create callbacks, whose result is ignored. The first error ends it.
  bool triggerCallbacksWithScope(const ZMPScopeRef& scope, const std::shared_ptr<ZMPEventContext>& context,
                                 Error* error);

  const std::map<int64_t, ZMPValueRef>& editCallbacks() const { return editCallbacks_; }
  const std::vector<int64_t>& editKeys() const { return editKeys_; }
  const std::map<int64_t, ZMPValueRef>& createCallbacks() const { return createCallbacks_; }
  const std::vector<int64_t>& createKeys() const { return createKeys_; }

  // A collection root: every registered function stays alive.
  void markInto(ZMPMarker& marker) override;

 private:
  static void addCallback(const ZMPValueRef& callback, std::map<int64_t, ZMPValueRef>& dictionary,
                          std::vector<int64_t>& keys, int64_t priority);
  // The callback's code: its number result as a 32-bit integer, -1 for any other result, 2 when it failed.
  static int32_t invokeCallback(const ZMPValueRef& function, const ZMPValueRef& eventHandler, Error* error);

  std::map<int64_t, ZMPValueRef> editCallbacks_;
  std::vector<int64_t> editKeys_;
  std::map<int64_t, ZMPValueRef> createCallbacks_;
  std::vector<int64_t> createKeys_;
};

// The module "internal.registerCallback": (unused, function, {type, priority}).
class ZMPRegisterCallbackNativeFunctionValue : public ZMPFunctionValue {
 public:
  explicit ZMPRegisterCallbackNativeFunctionValue(std::shared_ptr<ZMPEditingCallbackHandler> handler)
      : ZMPFunctionValue(u"internal.registerCallback"), callbackHandler_(std::move(handler)) {}
  ZMPValueRef invokeWithArguments(const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) override;
  ZMPValueRef invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error) override;

 private:
  std::shared_ptr<ZMPEditingCallbackHandler> callbackHandler_;
};

// The argument of every callback: methods that read and change the output event; other names
// behave as on any map.
class ZMPEventNativeFunctions : public ZMPMapValue {
 public:
  using Handler = std::function<ZMPValueRef(const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                                            ZMPEventContext& context, Error* error)>;
  explicit ZMPEventNativeFunctions(std::shared_ptr<ZMPEventContext> context);
  ZMPValueRef applyWithName(const ZMPString& name, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                            Error* error) override;

 private:
  std::shared_ptr<ZMPEventContext> eventContext_;
  const std::map<ZMPString, Handler>& handlers() const;
};

// The module "internal.eventLogger": (name, timestamp, parameters) logs a new event.
class ZMPEventLogger : public ZMPFunctionValue {
 public:
  explicit ZMPEventLogger(std::shared_ptr<ZMPEventContext> context)
      : ZMPFunctionValue(u"internal.eventLogger"), eventContext_(std::move(context)) {}
  ZMPValueRef invokeWithArguments(const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) override;
  ZMPValueRef invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error) override;

 private:
  std::shared_ptr<ZMPEventContext> eventContext_;
};
