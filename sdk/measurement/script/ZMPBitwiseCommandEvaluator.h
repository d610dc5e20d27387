// The commands of the bitwise operators; handlers receive the arguments evaluated.
#pragma once

#include "sdk/measurement/script/ZMPCommandEvaluator.h"

class ZMPBitwiseCommandEvaluator : public ZMPCommandEvaluator {
 public:
  ZMPBitwiseCommandEvaluator();
};
