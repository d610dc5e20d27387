// A MetricKit call-stack tree flattened into one frame list per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class MXCallStackTree;

struct RDZFrame {
  int64_t address = 0;
  int64_t sampleCount = 0;
  int64_t offsetIntoBinaryTextSegment = 0;
  std::string binaryName;
  std::string binaryUUID;
};

struct RDZThread {
  bool threadBlamed = false;
  std::vector<RDZFrame> frames;
};

class RDZCallStackTree {
 public:
  // Null when the tree's JSON form is empty or does not parse.
  static std::shared_ptr<RDZCallStackTree> initWithMXCallStackTree(const std::shared_ptr<MXCallStackTree>& tree);
  static std::shared_ptr<RDZCallStackTree> initWithJSONObject(const Value& json);

  // Follows the first element of each level only.
  static void flattenSubFrames(const Value& frames, std::vector<RDZFrame>& into);
  Value::Array getArrayRepresentation() const;
  static Value getDictionaryRepresentation(const RDZThread& thread);
  Value::Array getFramesOfBlamedThread() const;
  static Value::Array convertFramesFor(const RDZThread& thread);

  std::vector<RDZThread> threads;
  bool callStackPerThread = false;
};
