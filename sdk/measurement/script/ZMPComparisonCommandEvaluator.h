// The commands of the equality and ordering operators (exactly two arguments, checked before they are evaluated);
// handlers receive the arguments evaluated.
#pragma once

#include "sdk/measurement/script/ZMPCommandEvaluator.h"

class ZMPComparisonCommandEvaluator : public ZMPCommandEvaluator {
 public:
  ZMPComparisonCommandEvaluator();
};
