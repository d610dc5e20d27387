// The methods of string values, a table from method name to handler.
#pragma once

#include <unordered_map>

#include "sdk/measurement/script/ZMPRuntimeValue.h"

// A string method: receiver text, evaluated arguments, scope, error out-parameter (never null).
using ZMPStringMethodHandler = ZMPValueRef (*)(const ZMPString& receiver, const ZMPValueArray& arguments,
                                               const ZMPScopeRef& scope, Error* error);

class ZMPStringCommandEvaluator {
 public:
  static ZMPStringCommandEvaluator& sharedInstance();
  ZMPStringCommandEvaluator();
  // Unknown names fail with code 17; the arguments are evaluated before the handler runs.
  ZMPValueRef evaluateCommand(const ZMPString& name, const ZMPString& receiver, const ZMPValueArray& arguments,
                              const ZMPScopeRef& scope, Error* error);
  // The canonical decomposition the searches compare texts in, made in time linear in the text
  // however long its runs of combining marks.
  static ZMPString canonicalDecomposition(std::u16string_view text);

 private:
  std::unordered_map<ZMPString, ZMPStringMethodHandler> handlers_;
};
