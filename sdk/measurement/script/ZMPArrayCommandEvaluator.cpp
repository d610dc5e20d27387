// The array method table: searches, ranges, callbacks, folds, sort and in-place edits.
#include "sdk/measurement/script/ZMPArrayCommandEvaluator.h"

#include <algorithm>
#include <cmath>

#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"

namespace {

// A position counted from the end when negative, clamped to [low, n].
size_t relativePosition(double position, double low, size_t n) {
  double count = static_cast<double>(n);
  if (position < 0) position += count;
  // With n = 5, -2 gives 3, -9 gives -4 and then 0, and 8 gives 5. The clamp comes before the cast
  // because a negative double cannot be turned into a size_t. It needs low <= n, which slice meets
  // by passing a start that was clamped itself.
  return static_cast<size_t>(std::clamp(position, low, count));
}

// The callback of every, filter, forEach, map and some: exactly one argument, a function.
ZMPFunctionValue* callbackOf(const ZMPValueArray& arguments, Error* error) {
  // A null answer means that the error is already set, so callers just return undefined.
  if (!ZMPCheckArgumentCount(arguments, 1, error)) return nullptr;
  if (arguments[0]->kind() != ZMPValueKind::Function) {
    ZMPSetError(error, kZMPErrorArgumentKind);
    return nullptr;
  }
  // The pointer is borrowed from the argument list. It stays valid because evaluateCommand holds
  // that list until the handler returns.
  return static_cast<ZMPFunctionValue*>(arguments[0].get());
}

// Calls the callback with (element, index, array) for every present element among the first n,
// in order, until visit answers false or an error is set.
template <class Visit>
void walk(ZMPArrayValue& array, ZMPFunctionValue& callback, const ZMPScopeRef& scope, Error* error, Visit visit) {
  ZMPValueRef receiver = array.shared_from_this();
  // The length is fixed before the first call, so elements the callback appends are not visited,
  // and a callback that keeps pushing cannot make the walk endless.
  const size_t n = array.count();
  // Every slot is visited, holes included: a long sparse array costs its length, not its elements.
  if (!ZMPObjectManager::chargeElements(n, error)) return;
  for (size_t i = 0; i < n; ++i) {
    // Asked anew at each index, because an earlier callback may have changed the array.
    if (!array.holdsElementAtIndex(i)) continue;
    // Holds its own reference, so the element outlives a callback that removes it from the array.
    ZMPValueRef element = array.elements()[i];
    ZMPValueRef result =
        callback.invokeWithArguments({element, ZMPNumber(static_cast<double>(i)), receiver}, scope, error);
    // Checked before visit, so visit is not handed the result of a call that failed.
    if (ZMPHasError(error)) return;
    if (!visit(i, element, result)) return;
  }
}

// The truth of a callback result; false with the error set when it has none.
bool truthOf(const ZMPValueRef& result, Error* error) { return result->booleanValueOrError(error); }

ZMPValueRef every(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  ZMPFunctionValue* callback = callbackOf(arguments, error);
  if (!callback) return ZMPUndefined();
  // Stays true for an empty array or one of holes only, as no callback runs. The first false
  // result ends the walk.
  bool all = true;
  walk(array, *callback, scope, error, [&](size_t, const ZMPValueRef&, const ZMPValueRef& result) {
    bool truth = truthOf(result, error);
    // A result without a truth value counts as false here only to stop the walk; the error that is
    // set tells the caller what happened.
    if (ZMPHasError(error) || !truth) all = false;
    return all;
  });
  return ZMPBoolean(all);
}

ZMPValueRef some(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  ZMPFunctionValue* callback = callbackOf(arguments, error);
  if (!callback) return ZMPUndefined();
  // Stays false when no callback runs, the opposite of every.
  bool any = false;
  walk(array, *callback, scope, error, [&](size_t, const ZMPValueRef&, const ZMPValueRef& result) {
    bool truth = truthOf(result, error);
    any = !ZMPHasError(error) && truth;
    // Goes on only while nothing was found and nothing failed, so callbacks after the first true
    // result do not run.
    return !any && !ZMPHasError(error);
  });
  return ZMPBoolean(any);
}

ZMPValueRef filter(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  ZMPFunctionValue* callback = callbackOf(arguments, error);
  if (!callback) return ZMPUndefined();
  ZMPValueRef out = ZMPObjectManager::arrayValueWithScope(scope);
  auto& kept = static_cast<ZMPArrayValue&>(*out);
  walk(array, *callback, scope, error, [&](size_t, const ZMPValueRef& element, const ZMPValueRef& result) {
    bool truth = truthOf(result, error);
    // Comes before the use of truth, which means nothing once the conversion has failed.
    if (ZMPHasError(error)) return false;
    // Kept elements are packed together and lose their old indexes: keeping the even ones of [1,
    // 2, 3, 4] gives [2, 4] at 0 and 1.
    if (truth) kept.appendElements({element});
    return true;
  });
  return out;
}

ZMPValueRef forEach(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  ZMPFunctionValue* callback = callbackOf(arguments, error);
  if (!callback) return ZMPUndefined();
  // The callback's results are ignored, so only an error ends this walk early.
  walk(array, *callback, scope, error, [](size_t, const ZMPValueRef&, const ZMPValueRef&) { return true; });
  return ZMPUndefined();
}

ZMPValueRef map(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  ZMPFunctionValue* callback = callbackOf(arguments, error);
  if (!callback) return ZMPUndefined();
  ZMPValueRef out = ZMPObjectManager::arrayValueWithScope(scope);
  auto& mapped = static_cast<ZMPArrayValue&>(*out);
  walk(array, *callback, scope, error, [&](size_t i, const ZMPValueRef&, const ZMPValueRef& result) {
    // Written at the source index rather than appended, so a hole between elements stays a hole:
    // with index 1 missing, results land at 0 and 2. A refused write ends the walk.
    return mapped.setElementAtIndex(i, result, error);
  });
  return out;
}

// reduce walks up from the first index, reduceRight down from the last.
ZMPValueRef fold(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error,
                 bool fromRight) {
  if (!ZMPCheckMinimumArgumentCount(arguments, 1, error) || !ZMPCheckMaximumArgumentCount(arguments, 2, error))
    return ZMPUndefined();
  // The size is tested before arguments[1] is read, as the start value is optional. A control
  // value is refused as a start value.
  if (arguments[0]->kind() != ZMPValueKind::Function ||
      (arguments.size() == 2 && arguments[1]->kind() == ZMPValueKind::Control)) {
    ZMPSetError(error, kZMPErrorArgumentKind);
    return ZMPUndefined();
  }
  auto& callback = static_cast<ZMPFunctionValue&>(*arguments[0]);
  ZMPValueRef receiver = array.shared_from_this();
  const int64_t n = static_cast<int64_t>(array.count());
  const int64_t step = fromRight ? -1 : 1;
  // Signed because the downward walk ends at -1: three elements are visited as 2, 1, 0. An
  // unsigned index would wrap past zero and miss the end.
  const int64_t end = fromRight ? -1 : n;
  int64_t i = fromRight ? n - 1 : 0;
  // Charged before the search for a start value, since that search steps over holes as well.
  if (!ZMPObjectManager::chargeElements(static_cast<size_t>(n), error)) return ZMPUndefined();
  ZMPValueRef accumulator;
  if (arguments.size() == 2) {
    accumulator = arguments[1];
  } else {
    while (i != end && !array.holdsElementAtIndex(static_cast<size_t>(i))) i += step;
    // Without a start value there must be at least one present element. With one given, an empty
    // array simply answers that value.
    if (i == end) {
      ZMPSetError(error, kZMPErrorReduceOfEmptyArray);
      return ZMPUndefined();
    }
    // The first present element becomes the start value and is not passed as an element. For 5, a
    // hole and 7, reduce calls back once, with 5, 7 and index 2.
    accumulator = array.elements()[static_cast<size_t>(i)];
    i += step;
  }
  // The end was fixed above, so elements appended by the callback are not folded in.
  for (; i != end; i += step) {
    if (!array.holdsElementAtIndex(static_cast<size_t>(i))) continue;
    ZMPValueRef element = array.elements()[static_cast<size_t>(i)];
    accumulator =
        callback.invokeWithArguments({accumulator, element, ZMPNumber(static_cast<double>(i)), receiver}, scope, error);
    // Answers undefined rather than the failed call's result, and the remaining elements are not
    // visited.
    if (ZMPHasError(error)) return ZMPUndefined();
  }
  return accumulator;
}

ZMPValueRef reduce(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  return fold(array, arguments, scope, error, false);
}

ZMPValueRef reduceRight(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  return fold(array, arguments, scope, error, true);
}

ZMPValueRef concat(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  // The array's own elements are copied like an argument's: in chunks, under the run's clock.
  ZMPValueRef out = ZMPObjectManager::arrayValueWithScope(scope);
  auto& joined = static_cast<ZMPArrayValue&>(*out);
  // Joining into a new array leaves the receiver unchanged. If any step fails, the partly filled
  // array is dropped.
  if (!joined.concat(array.shared_from_this(), error)) return ZMPUndefined();
  for (const auto& argument : arguments)
    if (!joined.concat(argument, error)) return ZMPUndefined();
  return out;
}

ZMPValueRef hasOwnProperty(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 1, error)) return ZMPUndefined();
  ZMPString name = arguments[0]->stringValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  // Answered here without asking the array. Other names go to hasProperty as the original value,
  // not as the string made above.
  if (name == u"length") return ZMPBoolean(true);
  bool has = array.hasProperty(*arguments[0], error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return ZMPBoolean(has);
}

ZMPValueRef arrayIndexOf(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  // Called without arguments, this searches for undefined rather than failing.
  const ZMPValueRef& value = arguments.empty() ? ZMPUndefined() : arguments[0];
  const double n = static_cast<double>(array.count());
  double start = 0;
  if (!ZMPIntegerArgument(arguments, 1, 0, &start, error)) return ZMPUndefined();
  // Also covers the empty array with the default start, where 0 >= 0. It keeps a start beyond the
  // end away from the cast below.
  if (start >= n) return ZMPNumber(-1);
  // With four elements, -1 starts at 3, while -9 gives -5 and is raised to 0, so the whole array
  // is searched.
  if (start < 0) start = std::max(start + n, 0.0);
  int64_t found = array.indexOfValue(*value, static_cast<size_t>(start), error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return ZMPNumber(static_cast<double>(found));
}

ZMPValueRef lastIndexOf(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  const ZMPValueRef& value = arguments.empty() ? ZMPUndefined() : arguments[0];
  const double n = static_cast<double>(array.count());
  // For an empty array this is -1, which the test for a negative start below turns into the answer
  // -1.
  double start = n - 1;
  if (arguments.size() == 2) {
    double d = arguments[1]->doubleValueOrError(error);
    if (ZMPHasError(error)) return ZMPUndefined();
    // NaN keeps the default, so the search still begins at the last element.
    if (!std::isnan(d)) {
      start = ZMPToInteger(d);
      if (start < 0) start += n;
    }
  }
  // Unlike in indexOf, a start still negative is not raised to 0, because a backward search from
  // before the first element has nothing to look at: -6 with four elements gives -2 and answers
  // -1.
  if (start < 0) return ZMPNumber(-1);
  // A start past the end is pulled back to the last index: 10 with four elements becomes 3.
  start = std::min(start, n - 1);
  int64_t found = array.lastIndexOfValue(*value, static_cast<int64_t>(start), error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return ZMPNumber(static_cast<double>(found));
}

ZMPValueRef join(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 1, error)) return ZMPUndefined();
  ZMPString separator = u",";
  if (!arguments.empty()) {
    ZMPValueKind kind = arguments[0]->kind();
    // An explicit undefined or null joins with nothing between the elements, while a missing
    // argument keeps the comma.
    if (kind == ZMPValueKind::Undefined || kind == ZMPValueKind::Null) {
      separator.clear();
    } else {
      separator = arguments[0]->stringValueOrError(error);
      if (ZMPHasError(error)) return ZMPUndefined();
    }
  }
  ZMPString text = array.stringValueWithSeparator(separator, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return ZMPStringValueWith(std::move(text));
}

ZMPValueRef pop(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 0, error)) return ZMPUndefined();
  return array.removeLastElement();
}

ZMPValueRef shift(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 0, error)) return ZMPUndefined();
  return array.removeFirstElement();
}

ZMPValueRef push(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  // Tested before anything is added, so a refused push leaves the array as it was.
  if (array.count() + arguments.size() > kZMPMaximumArrayLength) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return ZMPUndefined();
  }
  array.appendElements(arguments);
  return ZMPNumber(static_cast<double>(array.count()));
}

ZMPValueRef unshift(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  // The same limit as in push, again tested before the array changes.
  if (array.count() + arguments.size() > kZMPMaximumArrayLength) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return ZMPUndefined();
  }
  return ZMPNumber(static_cast<double>(array.prependElements(arguments)));
}

ZMPValueRef reverse(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 0, error)) return ZMPUndefined();
  array.reverse();
  // Answers the receiver itself, not a copy, so the script sees the reversed order through every
  // reference to it.
  return array.shared_from_this();
}

ZMPValueRef slice(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  const size_t n = array.count();
  double first = 0, last = 0;
  if (!ZMPIntegerArgument(arguments, 0, 0, &first, error)) return ZMPUndefined();
  // A missing end means the full length, so slice without arguments takes the whole array.
  if (!ZMPIntegerArgument(arguments, 1, static_cast<double>(n), &last, error)) return ZMPUndefined();
  size_t start = relativePosition(first, 0, n);
  // Using start as the lower bound keeps the subtraction below from wrapping: slice(3, 1) on five
  // elements gives end 3 and an empty result.
  size_t end = relativePosition(last, static_cast<double>(start), n);
  return ZMPObjectManager::subarrayWithArray(array.shared_from_this(), start, end - start, scope);
}

ZMPValueRef splice(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  // Without arguments nothing is removed, unlike the single-argument call, which removes
  // everything from start on.
  if (arguments.empty()) return ZMPObjectManager::arrayValueWithScope(scope);
  const size_t n = array.count();
  double first = 0;
  if (!ZMPIntegerArgument(arguments, 0, 0, &first, error)) return ZMPUndefined();
  size_t start = relativePosition(first, 0, n);
  size_t deleteCount = n - start;
  if (arguments.size() >= 2) {
    double d = 0;
    if (!ZMPIntegerArgument(arguments, 1, 0, &d, error)) return ZMPUndefined();
    // Limited to what follows start: with five elements and start 3, a count of 9 becomes 2 and a
    // negative one becomes 0.
    deleteCount = static_cast<size_t>(std::clamp(d, 0.0, static_cast<double>(n - start)));
  }
  ZMPValueArray inserted;
  if (arguments.size() > 2) inserted.assign(arguments.begin() + 2, arguments.end());
  // Subtracting first cannot wrap, since deleteCount is at most n - start: 5 - 2 + 3 checks 6
  // against the limit. The array is still untouched when this refuses.
  if (n - deleteCount + inserted.size() > kZMPMaximumArrayLength) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return ZMPUndefined();
  }
  // The script receives the removed elements as a new array, while the receiver is edited in
  // place.
  return ZMPObjectManager::arrayValueWithArray(array.spliceFrom(start, deleteCount, inserted), scope);
}

ZMPValueRef sort(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 1, error)) return ZMPUndefined();
  ZMPValueRef receiver = array.shared_from_this();
  // Nothing to order, so the argument's kind is not looked at either.
  if (array.count() < 2) return receiver;
  // Left null when the script gives no function, which is how sortUsingFunctionValue learns that
  // there is no comparison callback.
  ZMPValueRef function;
  if (!arguments.empty()) {
    if (arguments[0]->kind() != ZMPValueKind::Function) {
      ZMPSetError(error, kZMPErrorArgumentKind);
      return receiver;
    }
    function = arguments[0];
  }
  array.sortUsingFunctionValue(function, scope, error);
  // The receiver is returned even when sorting failed, so the caller has to go by the error.
  return receiver;
}

ZMPValueRef toString(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 0, error)) return ZMPUndefined();
  ZMPString text = array.stringValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return ZMPStringValueWith(std::move(text));
}

}  // namespace

ZMPArrayCommandEvaluator& ZMPArrayCommandEvaluator::sharedInstance() {
  // Created on first use, which the language makes thread-safe, and not deleted, so the table
  // stays usable while other static objects are destroyed at exit.
  static ZMPArrayCommandEvaluator* instance = new ZMPArrayCommandEvaluator();
  return *instance;
}

// Keys are the method names as scripts spell them, case included. The handlers share one
// signature, so evaluateCommand can call any of them the same way, and a new method needs only a
// handler and an entry here.
ZMPArrayCommandEvaluator::ZMPArrayCommandEvaluator() {
  handlers_[u"concat"] = concat;
  handlers_[u"every"] = every;
  handlers_[u"filter"] = filter;
  handlers_[u"forEach"] = forEach;
  handlers_[u"hasOwnProperty"] = hasOwnProperty;
  handlers_[u"indexOf"] = arrayIndexOf;
  handlers_[u"join"] = join;
  handlers_[u"lastIndexOf"] = lastIndexOf;
  handlers_[u"map"] = map;
  handlers_[u"pop"] = pop;
  handlers_[u"push"] = push;
  handlers_[u"reduce"] = reduce;
  handlers_[u"reduceRight"] = reduceRight;
  handlers_[u"reverse"] = reverse;
  handlers_[u"shift"] = shift;
  handlers_[u"slice"] = slice;
  handlers_[u"some"] = some;
  handlers_[u"sort"] = sort;
  handlers_[u"splice"] = splice;
  handlers_[u"toString"] = toString;
  handlers_[u"unshift"] = unshift;
}

ZMPValueRef ZMPArrayCommandEvaluator::evaluateCommand(const ZMPString& name, ZMPArrayValue& array,
                                                      const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                                                      Error* error) {
  // Looked up before the arguments are evaluated, so an unknown method fails without any of their
  // side effects.
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    ZMPSetError(error, kZMPErrorUnknownMethod);
    return ZMPUndefined();
  }
  // Keep the receiver alive while its arguments run (they may drop the last other reference).
  ZMPValueRef held = array.shared_from_this();
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  // A failed argument stops the call before the handler can change the array.
  if (ZMPHasError(error)) return ZMPUndefined();
  // The handler gets evaluated values, not expressions. Both they and the held receiver live until
  // it returns, which the borrowed callback pointers rely on.
  return it->second(array, values, scope, error);
}
