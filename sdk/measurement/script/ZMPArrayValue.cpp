// Array values: element storage with holes, property access by index or name, conversions.
#include "sdk/measurement/script/ZMPArrayValue.h"

#include <algorithm>
#include <cmath>

#include "sdk/measurement/script/ZMPArrayCommandEvaluator.h"
#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPReleaseQueue.h"

namespace {
// Nesting of arrays being converted to text on this thread: an array that holds itself would
// otherwise recurse without end.
thread_local int textDepth = 0;

// The index a name value denotes, when it is one.
bool indexOf(const ZMPRuntimeValue& name, uint64_t* index) {
  if (!ZMPIsArrayIndex(name)) return false;
  Error ignored;
  double d = name.doubleValueOrError(&ignored);
  *index = d >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(d);
  return true;
}
}  // namespace

ZMPArrayValue::ZMPArrayValue(ZMPValueArray elements) : elements_(std::move(elements)) {}

ZMPArrayValue::~ZMPArrayValue() {
  ZMPValueArray elements = std::move(elements_);
  for (auto& element : elements) ZMPReleaseQueue::release(std::move(element));
}

const ZMPValueRef& ZMPArrayValue::emptyValue() {
  static const ZMPValueRef instance = std::make_shared<ZMPRuntimeValue>();
  return instance;
}

bool ZMPArrayValue::setLength(size_t n, Error* error) {
  if (n > kZMPMaximumArrayLength) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return false;
  }
  if (n < elements_.size()) {
    ZMPValueArray dropped(std::make_move_iterator(elements_.begin() + static_cast<ptrdiff_t>(n)),
                          std::make_move_iterator(elements_.end()));
    elements_.resize(n);
    for (auto& element : dropped) ZMPReleaseQueue::release(std::move(element));
  } else if (n > elements_.size()) {
    ZMPObjectManager::noteAllocation((n - elements_.size()) * sizeof(ZMPValueRef));
    elements_.resize(n, emptyValue());
  }
  return true;
}

ZMPValueRef ZMPArrayValue::valueForProperty(const ZMPRuntimeValue& name, Error* error) const {
  ZMPString text = name.stringValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  if (name.kind() == ZMPValueKind::String && text == u"length") return ZMPNumber(static_cast<double>(count()));
  uint64_t index = 0;
  if (!indexOf(name, &index)) return propertyMap_.valueForName(text);
  if (index < elements_.size() && elements_[index] != emptyValue()) return elements_[index];
  return ZMPUndefined();
}

void ZMPArrayValue::setValueForProperty(ZMPValueRef value, const ZMPRuntimeValue& name, Error* error) {
  ZMPString text = name.stringValueOrError(error);
  if (ZMPHasError(error)) return;
  if (name.kind() == ZMPValueKind::String && text == u"length") {
    if (!ZMPIsArrayIndex(*value)) {
      ZMPSetError(error, kZMPErrorArrayLength);
      return;
    }
    Error ignored;
    double n = value->doubleValueOrError(&ignored);
    if (n > static_cast<double>(kZMPMaximumArrayLength)) {
      ZMPSetError(error, kZMPErrorBudgetExhausted);
      return;
    }
    setLength(static_cast<size_t>(n), error);
    return;
  }
  uint64_t index = 0;
  if (!indexOf(name, &index)) {
    propertyMap_.setValue(std::move(value), text);
    return;
  }
  if (index >= kZMPMaximumArrayLength) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return;
  }
  if (index + 1 > elements_.size() && !setLength(static_cast<size_t>(index) + 1, error)) return;
  ZMPValueRef old = std::move(elements_[index]);
  elements_[index] = std::move(value);
  ZMPReleaseQueue::release(std::move(old));
}

void ZMPArrayValue::removeValueForProperty(const ZMPRuntimeValue& name, Error* error) {
  ZMPString text = name.stringValueOrError(error);
  if (ZMPHasError(error)) return;
  uint64_t index = 0;
  if (!indexOf(name, &index)) {
    propertyMap_.removeValueForName(text);
    return;
  }
  if (index >= elements_.size()) return;
  ZMPValueRef old = std::move(elements_[index]);
  elements_[index] = emptyValue();
  ZMPReleaseQueue::release(std::move(old));
}

bool ZMPArrayValue::hasProperty(const ZMPRuntimeValue& name, Error* error) const {
  uint64_t index = 0;
  if (indexOf(name, &index)) return index < elements_.size() && elements_[index] != emptyValue();
  ZMPString text = name.stringValueOrError(error);
  if (ZMPHasError(error)) return false;
  return propertyMap_.hasName(text);
}

std::vector<ZMPString> ZMPArrayValue::allPropertyNames() const {
  std::vector<ZMPString> names = propertyMap_.allNames();
  for (size_t i = 0; i < elements_.size(); ++i)
    if (elements_[i] != emptyValue()) names.push_back(ZMPStringFromDouble(static_cast<double>(i)));
  return names;
}

ZMPValueArray ZMPArrayValue::allElements() const {
  ZMPObjectManager::noteAllocation(elements_.size() * sizeof(ZMPValueRef));
  ZMPValueArray out = elements_;
  for (auto& element : out)
    if (element == emptyValue()) element = ZMPUndefined();
  return out;
}

void ZMPArrayValue::appendElements(const ZMPValueArray& values) {
  ZMPObjectManager::noteAllocation(values.size() * sizeof(ZMPValueRef));
  elements_.insert(elements_.end(), values.begin(), values.end());
}

ZMPValueArray ZMPArrayValue::subarrayWithRange(size_t location, size_t length) const {
  location = std::min(location, elements_.size());
  length = std::min(length, elements_.size() - location);
  auto first = elements_.begin() + static_cast<ptrdiff_t>(location);
  return ZMPValueArray(first, first + static_cast<ptrdiff_t>(length));
}

ZMPString ZMPArrayValue::stringValueWithSeparator(const ZMPString& separator, Error* error) const {
  if (elements_.empty()) return ZMPString();
  if (textDepth >= kZMPMaximumDataDepth) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return ZMPString();
  }
  ++textDepth;
  struct Leave {
    ~Leave() { --textDepth; }
  } leave;
  ZMPValueArray elements = allElements();
  ZMPString out;
  for (size_t i = 0; i < elements.size(); ++i) {
    const ZMPValueRef& element = elements[i];
    ZMPValueKind kind = element->kind();
    if (kind != ZMPValueKind::Undefined && kind != ZMPValueKind::Null) {
      ZMPString text = element->stringValueOrError(error);
      if (ZMPHasError(error)) return ZMPString();
      out += text;
    }
    if (i + 1 < elements.size()) out += separator;
    if (!ZMPCheckStringLength(out.size(), error)) return ZMPString();
  }
  ZMPObjectManager::noteAllocation(out.size() * 2);
  return out;
}

double ZMPArrayValue::doubleValueOrError(Error* error) const {
  ZMPString text = stringValueOrError(error);
  if (ZMPHasError(error)) return std::nan("");
  return ZMPDoubleFromString(text);
}

ZMPValueRef ZMPArrayValue::applyWithName(const ZMPString& name, const ZMPValueArray& arguments,
                                         const ZMPScopeRef& scope, Error* error) {
  if (const ZMPValueRef* property = propertyMap_.findValue(name)) {
    if ((*property)->kind() != ZMPValueKind::Function) {
      ZMPSetError(error, kZMPErrorUnknownMethod);
      return ZMPUndefined();
    }
    auto function = std::static_pointer_cast<ZMPFunctionValue>(*property);
    return function->invokeWithArguments(arguments, scope, error);
  }
  return ZMPArrayCommandEvaluator::sharedInstance().evaluateCommand(name, *this, arguments, scope, error);
}

bool ZMPArrayValue::shallowEquals(const ZMPRuntimeValue& other,
                                  std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>& parts) const {
  const auto& o = static_cast<const ZMPArrayValue&>(other);
  if (o.elements_.size() != elements_.size()) return false;
  for (size_t i = 0; i < elements_.size(); ++i) parts.emplace_back(elements_[i].get(), o.elements_[i].get());
  return true;
}

void ZMPArrayValue::markInto(ZMPMarker& marker) {
  if (mark_) return;
  mark_ = true;
  marker.noteBytes(128 + propertyMap_.count() * 64 + elements_.size() * 64);
  propertyMap_.pushValues(marker);
  for (const auto& element : elements_) marker.push(element.get());
}

void ZMPArrayValue::sweep() {
  if (mark_) {
    mark_ = false;
    return;
  }
  propertyMap_.clear();
  ZMPValueArray elements = std::move(elements_);
  elements_.clear();
  for (auto& element : elements) ZMPReleaseQueue::release(std::move(element));
}
