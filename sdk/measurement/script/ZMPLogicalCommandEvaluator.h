// The commands of the short-circuit operators and negation; handlers receive the arguments unevaluated.
#pragma once

#include "sdk/measurement/script/ZMPCommandEvaluator.h"

class ZMPLogicalCommandEvaluator : public ZMPCommandEvaluator {
 public:
  ZMPLogicalCommandEvaluator();
};
