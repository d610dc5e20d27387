// The commands of declarations, variables, literals, property access and typeof; handlers receive the arguments
// evaluated.
#pragma once

#include "sdk/measurement/script/ZMPCommandEvaluator.h"

class ZMPVariableCommandEvaluator : public ZMPCommandEvaluator {
 public:
  ZMPVariableCommandEvaluator();
};
