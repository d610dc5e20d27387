// The commands of the arithmetic operators; handlers receive the arguments evaluated.
#pragma once

#include "sdk/measurement/script/ZMPCommandEvaluator.h"

class ZMPMathCommandEvaluator : public ZMPCommandEvaluator {
 public:
  ZMPMathCommandEvaluator();
};
