// The base of every script value: conversions, method dispatch, structural equality and the
// collection hooks, with the fallback behaviour of values that do not override them.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "platform/foundation/Error.h"
#include "sdk/measurement/script/ZMPMarker.h"
#include "sdk/measurement/script/ZMPText.h"

class ZMPRuntimeValue;
class ZMPScope;
using ZMPValueRef = std::shared_ptr<ZMPRuntimeValue>;
// Long element lists live in blocks the runtimes keep from event to event (ZMPStorage.h).
using ZMPValueArray = std::vector<ZMPValueRef, ZMPStorageAllocator<ZMPValueRef>>;
// The arguments a command handler receives: a list's elements, or values evaluated into a buffer.
using ZMPArguments = std::span<const ZMPValueRef>;
using ZMPScopeRef = std::shared_ptr<ZMPScope>;

// The concrete kind of a value, so that type tests need no dynamic cast.
enum class ZMPValueKind { Base, Undefined, Null, Boolean, Number, String, Map, Array, Function, Control, Statement };

class ZMPRuntimeValue : public ZMPMarkable, public std::enable_shared_from_this<ZMPRuntimeValue> {
 public:
  ZMPRuntimeValue() = default;
  ZMPRuntimeValue(const ZMPRuntimeValue&) = delete;
  ZMPRuntimeValue& operator=(const ZMPRuntimeValue&) = delete;
  ~ZMPRuntimeValue() override = default;

  // Asked of nearly every value a run touches: kept in the value rather than asked virtually.
  ZMPValueKind kind() const { return kind_; }

  // Conversions: on failure they report the error and give "", NaN or false.
  virtual ZMPString stringValueOrError(Error* error) const;
  virtual double doubleValueOrError(Error* error) const;
  virtual bool booleanValueOrError(Error* error) const;

  // The method call: name, the unevaluated argument statements and the calling scope.
  virtual ZMPValueRef applyWithName(const ZMPString& name, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                                    Error* error);

  // Structural equality (maps, arrays, control and statement values compare their parts).
  // Runs without native recursion; reference cycles compare equal where their shapes agree.
  bool isEqualToRuntimeValue(const ZMPRuntimeValue& other) const;

  // Collection: marks this value and everything reachable from it.
  void mark();
  void markInto(ZMPMarker&) override {}
  virtual void sweep() {}

  // Compares the value's own fields with other (of the same kind, not the same object) and
  // appends the pairs of parts that must be equal too. The base answers identity.
  virtual bool shallowEquals(const ZMPRuntimeValue& other,
                             std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>& parts) const;

  // The fallback method call: "toString", anything else code 17.
  ZMPValueRef applyBaseMethod(const ZMPString& name, Error* error);

 protected:
  explicit ZMPRuntimeValue(ZMPValueKind kind) : kind_(kind) {}

 private:
  ZMPValueKind kind_ = ZMPValueKind::Base;
};

// The shared scalars and markers.
const ZMPValueRef& ZMPUndefined();
const ZMPValueRef& ZMPNull();
const ZMPValueRef& ZMPBoolean(bool value);
ZMPValueRef ZMPNumber(double value);
ZMPValueRef ZMPStringValueWith(ZMPString text);
