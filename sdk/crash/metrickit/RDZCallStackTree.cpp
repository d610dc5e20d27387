// Flattening call-stack trees.
#include "sdk/crash/metrickit/RDZCallStackTree.h"

#include <cstdio>

#include "platform/foundation/JSONSerialization.h"
#include "platform/metrickit/MetricKit.h"

// Turns the JSON form of a MetricKit call-stack tree into one flat frame list per thread, and
// renders those lists as values for the record lines. The parsed object goes to
// initWithJSONObject(), which runs flattenSubFrames() once per call stack.
// getArrayRepresentation() then covers each thread, while getFramesOfBlamedThread() gives the
// frames of one.
std::shared_ptr<RDZCallStackTree>
RDZCallStackTree::initWithMXCallStackTree(const std::shared_ptr<MXCallStackTree>& tree) {
  if (!tree) return nullptr;
  Data json = tree->JSONRepresentation();
  if (json.empty()) return nullptr;
  Error error;
  std::optional<Value> object = JSONSerialization::JSONObjectWithData(json, 0, &error);
  if (!object || !object->isDictionary()) {
    fprintf(stderr, "Rodovadiruz: error creating json\n");
    return nullptr;
  }
  return initWithJSONObject(*object);
}

std::shared_ptr<RDZCallStackTree> RDZCallStackTree::initWithJSONObject(const Value& json) {
  auto tree = std::make_shared<RDZCallStackTree>();
  tree->callStackPerThread = json["callStackPerThread"].boolValue();
  const Value& stacks = json["callStacks"];
  if (stacks.isArray()) {
    for (const Value& stack : stacks.asArray()) {
      RDZThread thread;
      thread.threadBlamed = stack["threadAttributed"].boolValue();
      flattenSubFrames(stack["callStackRootFrames"], thread.frames);
      tree->threads.push_back(std::move(thread));
    }
  }
  return tree;
}

// Appends one frame and recurses into its sub-frames, so the caller's frame comes before its
// callee's. If root A has sub-frames B and C, and B has D, the result is A, B, D and C is dropped.
void RDZCallStackTree::flattenSubFrames(const Value& frames, std::vector<RDZFrame>& into) {
  // An empty list still yields one frame, of zeros, as reading the first of none gives nothing.
  const Value& first = frames.isArray() && frames.count() > 0 ? frames[size_t{0}] : Value::null();
  RDZFrame frame;
  frame.offsetIntoBinaryTextSegment = first["offsetIntoBinaryTextSegment"].integerValue();
  frame.address = first["address"].integerValue();
  frame.sampleCount = first["sampleCount"].integerValue();
  if (first["binaryUUID"].isString()) frame.binaryUUID = first["binaryUUID"].asString();
  if (first["binaryName"].isString()) frame.binaryName = first["binaryName"].asString();
  into.push_back(frame);
  const Value& sub = first["subFrames"];
  if (sub.isArray()) flattenSubFrames(sub, into);
}

Value::Array RDZCallStackTree::getArrayRepresentation() const {
  Value::Array array;
  for (const auto& thread : threads) array.push_back(getDictionaryRepresentation(thread));
  return array;
}

Value RDZCallStackTree::getDictionaryRepresentation(const RDZThread& thread) {
  Value::Array stacktrace;
  // Only addresses go into the stack trace; names, offsets and sample counts stay behind in the
  // RDZFrame.
  for (const auto& frame : thread.frames) stacktrace.push_back(Value(frame.address));
  return Value::dictionary(
      {{"registers", Value::dictionary()}, {"stacktrace", Value(stacktrace)}, {"crashed", Value(thread.threadBlamed)}});
}

Value::Array RDZCallStackTree::getFramesOfBlamedThread() const {
  // The first blamed thread wins if several are marked. With none marked the first thread stands
  // in, and with no threads the result is empty.
  for (const auto& thread : threads) {
    if (thread.threadBlamed) return convertFramesFor(thread);
  }
  if (!threads.empty()) return convertFramesFor(threads.front());
  return {};
}

Value::Array RDZCallStackTree::convertFramesFor(const RDZThread& thread) {
  Value::Array frames;
  for (const auto& frame : thread.frames) {
    // RDZFrame holds no line number, so "line" is written as 0.
    frames.push_back(Value::dictionary(
        {{"pc", Value(frame.address)}, {"offset", Value(frame.offsetIntoBinaryTextSegment)}, {"line", Value(0)}}));
  }
  return frames;
}
