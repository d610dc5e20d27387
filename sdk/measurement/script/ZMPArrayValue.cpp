// Array values: element storage with holes, property access by index or name, conversions.
#include "sdk/measurement/script/ZMPArrayValue.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "sdk/measurement/script/ZMPArrayCommandEvaluator.h"
#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPReleaseQueue.h"
#include "sdk/measurement/script/ZMPStringValue.h"

namespace {
// Nesting of arrays being converted to text on this thread: an array that holds itself would
// otherwise recurse without end.
thread_local int textDepth = 0;

// Slots walked between two reads of the clock by the operations that go through a whole element
// list in one step, and slots filled or copied (into fresh memory, whose first touch costs a page
// fault every 256 slots: tens of microseconds each on a loaded virtual machine).
constexpr size_t kSlotsPerChunk = kZMPElementsPerChunk * 16;
constexpr size_t kSlotsFilledPerChunk = kZMPElementsPerChunk;

// The index a name value denotes, when it is one: a number or string whose number conversion is
// a finite, non-negative whole number (ZMPIsArrayIndex), read once.
bool indexOf(const ZMPRuntimeValue& name, uint64_t* index) {
  if (name.kind() != ZMPValueKind::Number && name.kind() != ZMPValueKind::String) return false;
  Error ignored;
  double d = name.doubleValueOrError(&ignored);
  if (ZMPHasError(&ignored) || !std::isfinite(d) || d < 0 || std::trunc(d) != d) return false;
  *index = d >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(d);
  return true;
}
}  // namespace

ZMPArrayValue::ZMPArrayValue(ZMPValueArray elements)
    : ZMPRuntimeValue(ZMPValueKind::Array), elements_(std::move(elements)) {}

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
    ZMPObjectManager::noteAllocation(ZMPObjectManager::bytesOfSlots(n - elements_.size()));
    // Charged before the slots are made: a run that cannot pay for them fails here with the budget
    // error, the array as it was, whatever the machine's speed, instead of touching megabytes of
    // fresh memory until the clock stops it (an array at the slot bound costs more than a whole
    // run's budget: no run makes one in a statement).
    if (!ZMPObjectManager::chargeElements(n - elements_.size(), error) || !chargeGrowth(n - elements_.size(), error))
      return false;
    // The new slots are filled a chunk at a time, with the clock read between chunks: a long
    // extension touches megabytes of fresh memory, at the speed of page faults. Out of time, the
    // array keeps the length it had.
    const size_t old = elements_.size();
    // One new block as charged (twice the list, or what is needed): extending an element at a
    // time keeps growing geometrically.
    if (n > elements_.capacity()) elements_.reserve(std::max(n, 2 * old));
    while (elements_.size() < n) {
      elements_.resize(std::min(n, elements_.size() + kSlotsFilledPerChunk), emptyValue());
      if (elements_.size() < n && !ZMPObjectManager::checkTime(error)) {
        elements_.resize(old);
        return false;
      }
    }
  }
  return true;
}

ZMPValueRef ZMPArrayValue::valueForProperty(const ZMPRuntimeValue& name, Error* error) const {
  uint64_t index = 0;
  if (indexOf(name, &index)) return holdsElementAtIndex(index) ? elements_[index] : ZMPUndefined();
  ZMPTextOf text(name, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  if (name.kind() == ZMPValueKind::String && text.view() == u"length") return ZMPNumber(static_cast<double>(count()));
  return propertyMap_.valueForName(text.view());
}

void ZMPArrayValue::setValueForProperty(ZMPValueRef value, const ZMPRuntimeValue& name, Error* error) {
  uint64_t index = 0;
  if (indexOf(name, &index)) {
    setElementAtIndex(index, std::move(value), error);
    return;
  }
  ZMPTextOf text(name, error);
  if (ZMPHasError(error)) return;
  if (name.kind() == ZMPValueKind::String && text.view() == u"length") {
    uint64_t length = 0;
    if (!indexOf(*value, &length)) {
      ZMPSetError(error, kZMPErrorArrayLength);
      return;
    }
    setLength(length > kZMPMaximumArrayLength ? kZMPMaximumArrayLength + 1 : static_cast<size_t>(length), error);
    return;
  }
  propertyMap_.setValue(std::move(value), text.view());
}

void ZMPArrayValue::removeValueForProperty(const ZMPRuntimeValue& name, Error* error) {
  uint64_t index = 0;
  if (indexOf(name, &index)) {
    if (index >= elements_.size()) return;
    ZMPValueRef old = std::move(elements_[index]);
    elements_[index] = emptyValue();
    ZMPReleaseQueue::release(std::move(old));
    return;
  }
  ZMPTextOf text(name, error);
  if (ZMPHasError(error)) return;
  propertyMap_.removeValueForName(text.view());
}

bool ZMPArrayValue::hasProperty(const ZMPRuntimeValue& name, Error* error) const {
  uint64_t index = 0;
  if (indexOf(name, &index)) return holdsElementAtIndex(index);
  ZMPTextOf text(name, error);
  if (ZMPHasError(error)) return false;
  return propertyMap_.hasName(text.view());
}

std::vector<ZMPString> ZMPArrayValue::allPropertyNames(Error* error) const {
  std::vector<ZMPString> names = propertyMap_.allNames(error);
  // Every slot is visited, holes included; each index that holds an element is formatted.
  if (!ZMPObjectManager::chargeElements(elements_.size(), error)) return {};
  const ZMPRuntimeValue* hole = emptyValue().get();
  // The walks only compare pointers, but a long list streams megabytes through a memory bus that
  // other processes share: the clock is read between chunks of slots.
  const size_t count = elements_.size();
  size_t present = 0;
  for (size_t start = 0; start < count; start += kSlotsPerChunk) {
    if (start > 0 && !ZMPObjectManager::checkTime(error)) return {};
    const size_t end = std::min(count, start + kSlotsPerChunk);
    for (size_t i = start; i < end; ++i) present += elements_[i].get() != hole;
  }
  if (!ZMPObjectManager::charge(present, kZMPWorkPerNumberFormatted + kZMPWorkPerAllocation, error)) return {};
  ZMPObjectManager::noteAllocation(present * sizeof(ZMPString));
  names.reserve(names.size() + present);
  for (size_t start = 0; start < count; start += kSlotsPerChunk) {
    if (start > 0 && !ZMPObjectManager::checkTime(error)) return {};
    const size_t end = std::min(count, start + kSlotsPerChunk);
    for (size_t i = start; i < end; ++i)
      if (elements_[i].get() != hole) names.push_back(ZMPStringFromDouble(static_cast<double>(i)));
  }
  return names;
}

ZMPValueArray ZMPArrayValue::allElements() const {
  ZMPObjectManager::noteAllocation(elements_.size() * sizeof(ZMPValueRef));
  ZMPObjectManager::chargeElements(elements_.size());
  ZMPValueArray out = elements_;
  for (auto& element : out)
    if (element == emptyValue()) element = ZMPUndefined();
  return out;
}

ZMPValueArray ZMPArrayValue::allElements(Error* error) const {
  ZMPObjectManager::noteAllocation(elements_.size() * sizeof(ZMPValueRef));
  if (!ZMPObjectManager::chargeElements(elements_.size(), error)) return {};
  // Copied a chunk at a time (each slot a reference count raised, into fresh memory), with the
  // clock read between chunks.
  const ZMPValueRef& hole = emptyValue();
  const ZMPValueRef undefined = ZMPUndefined();
  ZMPValueArray out;
  out.reserve(elements_.size());
  for (size_t start = 0; start < elements_.size(); start += kSlotsFilledPerChunk) {
    if (start > 0 && !ZMPObjectManager::checkTime(error)) return {};
    const size_t end = std::min(elements_.size(), start + kSlotsFilledPerChunk);
    for (size_t i = start; i < end; ++i) out.push_back(elements_[i] == hole ? undefined : elements_[i]);
  }
  return out;
}

void ZMPArrayValue::chargeGrowth(size_t added) const { chargeGrowth(added, nullptr); }

bool ZMPArrayValue::chargeGrowth(size_t added, Error* error) const {
  const size_t needed = elements_.size() + added;
  if (needed <= elements_.capacity()) return true;
  // The list moves to a new block, about twice as large, and every slot moves with it.
  return ZMPObjectManager::chargeBlock(std::max(needed, 2 * elements_.size()) * sizeof(ZMPValueRef), error) &&
         ZMPObjectManager::chargeElements(elements_.size(), error);
}

void ZMPArrayValue::appendElements(const ZMPValueArray& values) {
  ZMPObjectManager::noteAllocation(ZMPObjectManager::bytesOfSlots(values.size()));
  ZMPObjectManager::chargeElements(values.size());
  chargeGrowth(values.size());
  elements_.insert(elements_.end(), values.begin(), values.end());
}

ZMPValueArray ZMPArrayValue::subarrayWithRange(size_t location, size_t length) const {
  location = std::min(location, elements_.size());
  length = std::min(length, elements_.size() - location);
  ZMPObjectManager::chargeElements(length);
  auto first = elements_.begin() + static_cast<ptrdiff_t>(location);
  return ZMPValueArray(first, first + static_cast<ptrdiff_t>(length));
}

bool ZMPArrayValue::holdsElementAtIndex(uint64_t index) const {
  return index < elements_.size() && elements_[index] != emptyValue();
}

bool ZMPArrayValue::setElementAtIndex(uint64_t index, ZMPValueRef value, Error* error) {
  if (index >= kZMPMaximumArrayLength) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return false;
  }
  if (index >= elements_.size() && !setLength(static_cast<size_t>(index) + 1, error)) return false;
  ZMPValueRef old = std::move(elements_[index]);
  elements_[index] = std::move(value);
  ZMPReleaseQueue::release(std::move(old));
  return true;
}

ZMPValueArray ZMPArrayValue::spliceFrom(size_t start, size_t deleteCount, const ZMPValueArray& values) {
  start = std::min(start, elements_.size());
  deleteCount = std::min(deleteCount, elements_.size() - start);
  // Moving the tail is work that grows with the array.
  ZMPObjectManager::chargeElements(elements_.size() + values.size());
  ZMPObjectManager::noteAllocation(ZMPObjectManager::bytesOfSlots(values.size()));
  chargeGrowth(values.size() > deleteCount ? values.size() - deleteCount : 0);
  auto first = elements_.begin() + static_cast<ptrdiff_t>(start);
  ZMPValueArray removed(std::make_move_iterator(first),
                        std::make_move_iterator(first + static_cast<ptrdiff_t>(deleteCount)));
  first = elements_.erase(first, first + static_cast<ptrdiff_t>(deleteCount));
  elements_.insert(first, values.begin(), values.end());
  return removed;
}

bool ZMPArrayValue::concat(const ZMPValueRef& value, Error* error) {
  if (value->kind() == ZMPValueKind::Control) {
    ZMPSetError(error, kZMPErrorArgumentKind);
    return false;
  }
  if (value->kind() != ZMPValueKind::Array) {
    if (elements_.size() + 1 > kZMPMaximumArrayLength) {
      ZMPSetError(error, kZMPErrorBudgetExhausted);
      return false;
    }
    appendElements({value});
    return true;
  }
  const ZMPValueArray& added = static_cast<const ZMPArrayValue&>(*value).elements_;
  const size_t count = added.size();
  if (elements_.size() + count > kZMPMaximumArrayLength) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return false;
  }
  ZMPObjectManager::noteAllocation(ZMPObjectManager::bytesOfSlots(count));
  chargeGrowth(count);
  if (!ZMPObjectManager::chargeElements(count, error)) return false;
  // Room first, so that the slots copied stay in place when the value is this very array; then
  // the copy a chunk at a time, with a look at the run's CPU clock between chunks.
  elements_.reserve(elements_.size() + count);
  for (size_t done = 0; done < count;) {
    const size_t end = std::min(count, done + kZMPElementsPerChunk);
    for (; done < end; ++done) elements_.push_back(added[done]);
    if (done < count && !ZMPObjectManager::checkTime(error)) return false;
  }
  return true;
}

void ZMPArrayValue::reverse() {
  ZMPObjectManager::chargeElements(elements_.size());
  std::reverse(elements_.begin(), elements_.end());
}

ZMPValueRef ZMPArrayValue::removeFirstElement() {
  if (elements_.empty()) return ZMPUndefined();
  ZMPObjectManager::chargeElements(elements_.size());
  ZMPValueRef first = std::move(elements_.front());
  elements_.erase(elements_.begin());
  return first == emptyValue() ? ZMPUndefined() : first;
}

ZMPValueRef ZMPArrayValue::removeLastElement() {
  if (elements_.empty()) return ZMPUndefined();
  ZMPValueRef last = std::move(elements_.back());
  elements_.pop_back();
  return last == emptyValue() ? ZMPUndefined() : last;
}

size_t ZMPArrayValue::prependElements(const ZMPValueArray& values) {
  ZMPObjectManager::chargeElements(elements_.size() + values.size());
  ZMPObjectManager::noteAllocation(ZMPObjectManager::bytesOfSlots(values.size()));
  chargeGrowth(values.size());
  elements_.insert(elements_.begin(), values.begin(), values.end());
  return elements_.size();
}

int64_t ZMPArrayValue::indexOfValue(const ZMPRuntimeValue& value, size_t from, Error* error) const {
  // A search is work that grows with the array: repeated searches of a long array use up the
  // run's budget. Each element is read and compared (a text comparison is charged besides).
  if (!ZMPObjectManager::charge(elements_.size() - std::min(from, elements_.size()), 2 * kZMPWorkPerElement, error))
    return -1;
  for (size_t i = from; i < elements_.size(); ++i) {
    if (elements_[i] == emptyValue()) continue;
    bool equal = ZMPStrictEquals(value, *elements_[i], error);
    if (ZMPHasError(error)) return -1;
    if (equal) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t ZMPArrayValue::lastIndexOfValue(const ZMPRuntimeValue& value, int64_t from, Error* error) const {
  if (elements_.empty()) return -1;
  const int64_t last = std::min<int64_t>(from, static_cast<int64_t>(elements_.size()) - 1);
  if (!ZMPObjectManager::charge(static_cast<size_t>(std::max<int64_t>(last + 1, 0)), 2 * kZMPWorkPerElement, error))
    return -1;
  for (int64_t i = std::min<int64_t>(from, static_cast<int64_t>(elements_.size()) - 1); i >= 0; --i) {
    const ZMPValueRef& element = elements_[static_cast<size_t>(i)];
    if (element == emptyValue()) continue;
    bool equal = ZMPStrictEquals(value, *element, error);
    if (ZMPHasError(error)) return -1;
    if (equal) return i;
  }
  return -1;
}

namespace {
// The order of two elements for sort: negative, zero or positive. After the first error every
// pair is equal, so that the sort finishes quickly and unchanged from there.
class SortOrder {
 public:
  SortOrder(const ZMPValueRef& function, const ZMPScopeRef& scope, Error* error)
      : function_(function), scope_(scope), error_(error) {}

  int compare(const ZMPValueRef& a, const ZMPValueRef& b, const ZMPTextOf* textA, const ZMPTextOf* textB) {
    if (ZMPHasError(error_)) return 0;
    const ZMPValueRef& hole = ZMPArrayValue::emptyValue();
    if (a == hole || b == hole) return (a == hole) - (b == hole);
    bool undefinedA = a->kind() == ZMPValueKind::Undefined, undefinedB = b->kind() == ZMPValueKind::Undefined;
    if (undefinedA || undefinedB) return undefinedA - undefinedB;
    if (!function_) return ZMPCompareText(textA->view(), textB->view());
    ZMPValueRef result = static_cast<ZMPFunctionValue&>(*function_).invokeWithArguments({a, b}, scope_, error_);
    if (ZMPHasError(error_)) return 0;
    double order = result->doubleValueOrError(error_);
    if (ZMPHasError(error_) || std::isnan(order)) return 0;
    return order < 0 ? -1 : order > 0 ? 1 : 0;
  }

 private:
  const ZMPValueRef& function_;
  const ZMPScopeRef& scope_;
  Error* error_;
};
}  // namespace

void ZMPArrayValue::sortUsingFunctionValue(const ZMPValueRef& function, const ZMPScopeRef& scope, Error* error) {
  const size_t n = elements_.size();
  if (n < 2) return;
  size_t levels = 1;
  for (size_t width = 1; width < n; width *= 2) ++levels;
  // Each level of the merge makes up to n comparisons, each as costly as an evaluation: a sort
  // beyond the run's budget fails before it starts.
  if (!ZMPObjectManager::chargeInstructions(static_cast<int64_t>(n * levels), error)) return;
  // Sort a copy: the comparison function may change the array while it runs; the sorted copy
  // replaces the elements at the end.
  ZMPValueArray items = elements_;
  // Without a function the elements compare by text: each converted once (strings read in place).
  std::vector<std::unique_ptr<ZMPTextOf>> texts;
  size_t textLength = 0;
  if (!function) {
    texts.resize(n);
    for (size_t i = 0; i < n; ++i) {
      ZMPValueKind kind = items[i]->kind();
      if (items[i] == emptyValue() || kind == ZMPValueKind::Undefined) continue;
      texts[i] = std::make_unique<ZMPTextOf>(*items[i], error);
      if (ZMPHasError(error)) return;
      textLength += texts[i]->size();
    }
  }
  // Every level reads every text at most once.
  ZMPObjectManager::noteAllocation(n * 3 * sizeof(size_t));
  if (!ZMPObjectManager::charge(textLength * levels, kZMPWorkPerCodeUnit, error)) return;
  SortOrder order(function, scope, error);
  // A bottom-up merge sort of positions: stable, and it reads only inside the bounds whatever a
  // script comparison answers (an inconsistent order cannot make it run off the ends).
  std::vector<size_t> positions(n), merged(n);
  for (size_t i = 0; i < n; ++i) positions[i] = i;
  auto textOf = [&](size_t i) { return texts.empty() ? nullptr : texts[i].get(); };
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t left = 0; left < n; left += 2 * width) {
      size_t middle = std::min(left + width, n), right = std::min(left + 2 * width, n);
      size_t i = left, j = middle, k = left;
      while (i < middle && j < right) {
        size_t p = positions[i], q = positions[j];
        if (order.compare(items[q], items[p], textOf(q), textOf(p)) < 0) {
          merged[k++] = q;
          ++j;
        } else {
          merged[k++] = p;
          ++i;
        }
      }
      while (i < middle) merged[k++] = positions[i++];
      while (j < right) merged[k++] = positions[j++];
    }
    positions.swap(merged);
  }
  ZMPValueArray sorted;
  sorted.reserve(n);
  for (size_t p : positions) sorted.push_back(items[p]);
  ZMPValueArray old = std::move(elements_);
  elements_ = std::move(sorted);
  for (auto& element : old) ZMPReleaseQueue::release(std::move(element));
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
  // The elements are read where they are: converting values to text runs no script, so nothing
  // changes the array meanwhile.
  if (!ZMPObjectManager::chargeElements(elements_.size(), error)) return ZMPString();
  const ZMPValueArray& elements = elements_;
  const ZMPRuntimeValue* hole = emptyValue().get();
  ZMPString out;
  for (size_t i = 0; i < elements.size(); ++i) {
    const ZMPValueRef& element = elements[i];
    ZMPValueKind kind = element->kind();
    size_t added = i + 1 < elements.size() ? separator.size() : 0;
    std::optional<ZMPTextOf> text;
    if (element.get() != hole && kind != ZMPValueKind::Undefined && kind != ZMPValueKind::Null) {
      text.emplace(*element, error);
      if (ZMPHasError(error)) return ZMPString();
      added += text->size();
    }
    // The text is charged as it grows, so that a run that cannot pay for it stops early.
    if (!ZMPCheckStringLength(out.size() + added, error) || !ZMPObjectManager::chargeTextMade(added, error))
      return ZMPString();
    // Long pieces, and the text's moves to larger blocks as it grows, are copied in chunks that
    // read the run's clock.
    if (text && !ZMPAppendText(out, text->view(), error)) return ZMPString();
    if (i + 1 < elements.size() && !ZMPAppendText(out, separator, error)) return ZMPString();
  }
  return out;
}

double ZMPArrayValue::doubleValueOrError(Error* error) const {
  ZMPString text = stringValueOrError(error);
  if (ZMPHasError(error)) return std::nan("");
  return ZMPDoubleFromString(text);
}

ZMPValueRef ZMPArrayValue::applyWithName(const ZMPString& name, const ZMPValueArray& arguments,
                                         const ZMPScopeRef& scope, Error* error) {
  ZMPValueRef result;
  if (ZMPCallOwnProperty(propertyMap_, name, arguments, scope, error, &result)) return result;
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
  if (markPass_ == marker.pass()) return;
  markPass_ = marker.pass();
  mark_ = true;
  marker.noteBytes(ZMPObjectManager::bytesOfArray() + propertyMap_.count() * ZMPObjectManager::bytesOfProperty(8) +
                   ZMPObjectManager::bytesOfSlots(elements_.size()));
  propertyMap_.pushValues(marker);
  for (const auto& element : elements_) {
    marker.push(element.get());
    if (marker.stopped()) return;
  }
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
