// An array value: dense elements with a shared hole marker, plus a property map for names that
// are not array indexes.
#pragma once

#include "sdk/measurement/script/ZMPPropertyMap.h"

class ZMPArrayValue : public ZMPRuntimeValue {
 public:
  ZMPArrayValue() : ZMPRuntimeValue(ZMPValueKind::Array) {}
  explicit ZMPArrayValue(ZMPValueArray elements);
  ~ZMPArrayValue() override;
  // The marker of a missing element; never visible to scripts.
  static const ZMPValueRef& emptyValue();

  size_t count() const { return elements_.size(); }
  const ZMPValueArray& elements() const { return elements_; }
  // Drops elements from n on, or appends holes up to n; more than the array bound fails with 18.
  bool setLength(size_t n, Error* error);
  ZMPValueRef valueForProperty(const ZMPRuntimeValue& name, Error* error) const;
  void setValueForProperty(ZMPValueRef value, const ZMPRuntimeValue& name, Error* error);
  void removeValueForProperty(const ZMPRuntimeValue& name, Error* error);
  bool hasProperty(const ZMPRuntimeValue& name, Error* error) const;
  // Property names first, then the indexes that hold an element, ascending. When the run cannot
  // pay for the list, it is empty with code 18 in *error (when given).
  std::vector<ZMPString> allPropertyNames(Error* error = nullptr) const;
  // The elements with holes read as undefined.
  ZMPValueArray allElements() const;
  // The same within the run's budget and CPU time, read between chunks of a long list: empty, with
  // code 18 in *error, when either runs out.
  ZMPValueArray allElements(Error* error) const;
  // Appends without a length check: callers check against the array bound first.
  void appendElements(const ZMPValueArray& values);
  // The elements from location, at most length of them, both clamped to the array; holes stay.
  ZMPValueArray subarrayWithRange(size_t location, size_t length) const;
  ZMPPropertyMap& propertyMap() { return propertyMap_; }

  // True when index is below the count and holds no hole.
  bool holdsElementAtIndex(uint64_t index) const;
  // Sets element index, appending holes before it as needed; past the array bound fails with 18.
  bool setElementAtIndex(uint64_t index, ZMPValueRef value, Error* error);
  // Removes deleteCount elements from start (both clamped to the array), inserts values there and
  // returns the removed ones, holes kept. The caller checks the new count against the bound.
  ZMPValueArray spliceFrom(size_t start, size_t deleteCount, const ZMPValueArray& values);
  // Appends the elements of an array value (holes kept) or the value itself; a control value
  // fails with code 10, passing the array bound with code 18.
  bool concat(const ZMPValueRef& value, Error* error);
  void reverse();
  // The removed element; undefined when empty or when it was a hole.
  ZMPValueRef removeFirstElement();
  ZMPValueRef removeLastElement();
  // Inserts at the front in their order; callers check against the array bound first.
  size_t prependElements(const ZMPValueArray& values);
  // The first index at or after from (the last at or before from) whose element is strictly
  // equal to value; -1 when none.
  int64_t indexOfValue(const ZMPRuntimeValue& value, size_t from, Error* error) const;
  int64_t lastIndexOfValue(const ZMPRuntimeValue& value, int64_t from, Error* error) const;
  // Sorts in place by the script function (called in scope) or, when it is null, by text; holes
  // last, undefined values before them. The first error is reported after the sort.
  void sortUsingFunctionValue(const ZMPValueRef& function, const ZMPScopeRef& scope, Error* error);

  ZMPString stringValueWithSeparator(const ZMPString& separator, Error* error) const;
  ZMPString stringValueOrError(Error* error) const override { return stringValueWithSeparator(u",", error); }
  double doubleValueOrError(Error* error) const override;
  bool booleanValueOrError(Error*) const override { return true; }
  ZMPValueRef applyWithName(const ZMPString& name, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                            Error* error) override;
  bool shallowEquals(const ZMPRuntimeValue& other,
                     std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>& parts) const override;
  void markInto(ZMPMarker& marker) override;
  void sweep() override;
  bool isMarked() const { return mark_; }

 private:
  // Charges moving the slots to a larger block when adding that many outgrows the present one.
  void chargeGrowth(size_t added) const;
  // The same, false (with the budget error) when the run cannot pay for it.
  bool chargeGrowth(size_t added, Error* error) const;

  ZMPPropertyMap propertyMap_;
  ZMPValueArray elements_;
  bool mark_ = false;
  // The last mark pass that visited this array (an array made outside any manager is never
  // swept, so its flag alone would stop later passes at it).
  uint64_t markPass_ = 0;
};
