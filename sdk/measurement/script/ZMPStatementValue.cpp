// Statement values.
#include "sdk/measurement/script/ZMPStatementValue.h"

#include "sdk/measurement/script/ZMPCommandRegistrar.h"
#include "sdk/measurement/script/ZMPReleaseQueue.h"

// Pairs a function name with its argument values, looking up the command and hashing the name
// once, at construction. Equality compares only the name and argument count directly, and the
// destructor passes each argument to the release queue.
ZMPStatementValue::ZMPStatementValue(ZMPString functionName, ZMPValueArray arguments)
    : ZMPRuntimeValue(ZMPValueKind::Statement), functionName_(std::move(functionName)),
      arguments_(std::move(arguments)), command_(ZMPCommandRegistrar::sharedInstance().commandNamed(functionName_)),
      nameHash_(ZMPName(functionName_).hash) {}

ZMPStatementValue::~ZMPStatementValue() {
  for (auto& argument : arguments_) ZMPReleaseQueue::release(std::move(argument));
}

bool ZMPStatementValue::shallowEquals(
    const ZMPRuntimeValue& other, std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>& parts) const {
  const auto& o = static_cast<const ZMPStatementValue&>(other);
  if (o.functionName_ != functionName_ || o.arguments_.size() != arguments_.size()) return false;
  // The size check above keeps the index valid in both lists; the arguments themselves are
  // compared later, by the caller's loop.
  for (size_t i = 0; i < arguments_.size(); ++i) parts.emplace_back(arguments_[i].get(), o.arguments_[i].get());
  return true;
}
