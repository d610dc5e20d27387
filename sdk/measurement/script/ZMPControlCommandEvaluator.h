// The commands of blocks, statement lists, conditionals, functions, return/break/continue and method calls; handlers
// receive the arguments unevaluated.
#pragma once

#include "sdk/measurement/script/ZMPCommandEvaluator.h"

class ZMPControlCommandEvaluator : public ZMPCommandEvaluator {
 public:
  ZMPControlCommandEvaluator();
};
