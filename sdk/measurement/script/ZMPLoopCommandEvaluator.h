// The commands of the loops; handlers receive the arguments unevaluated.
#pragma once

#include "sdk/measurement/script/ZMPCommandEvaluator.h"

class ZMPLoopCommandEvaluator : public ZMPCommandEvaluator {
 public:
  ZMPLoopCommandEvaluator();
};
