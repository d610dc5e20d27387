// The command table and the evaluation of one statement.
#include "sdk/measurement/script/ZMPCommandRegistrar.h"

#include <cstdint>
#include <pthread.h>

#include "platform/foundation/Sanitizers.h"
#include "sdk/measurement/script/ZMPBitwiseCommandEvaluator.h"
#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPComparisonCommandEvaluator.h"
#include "sdk/measurement/script/ZMPControlCommandEvaluator.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPLogicalCommandEvaluator.h"
#include "sdk/measurement/script/ZMPLoopCommandEvaluator.h"
#include "sdk/measurement/script/ZMPMathCommandEvaluator.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPScope.h"
#include "sdk/measurement/script/ZMPStatementValue.h"
#include "sdk/measurement/script/ZMPVariableCommandEvaluator.h"

namespace {

#if CORV_ADDRESS_SANITIZER
const uintptr_t kStackReserve = 512 * 1024;
#else
const uintptr_t kStackReserve = 128 * 1024;
#endif

// The lowest usable address of this thread's stack plus a reserve for the native work one
// evaluation level may do, or 0 when the platform does not tell.
uintptr_t stackLimit() {
  thread_local uintptr_t limit = [] {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return uintptr_t(0);
    void* address = nullptr;
    size_t size = 0;
    uintptr_t result = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0 && size > kStackReserve)
      result = reinterpret_cast<uintptr_t>(address) + kStackReserve;
    pthread_attr_destroy(&attributes);
    return result;
  }();
  return limit;
}

// True when the stack is nearly used up: a thread with a small stack stops before the depth bound.
bool stackNearlyExhausted() {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t limit = stackLimit();
  return limit != 0 && here < limit;
}

// Nested statement evaluations on this thread. Every recursion of the interpreter (arguments,
// bodies, calls, callbacks) passes through one statement evaluation, so bounding this depth
// bounds the native stack the interpreter uses.
thread_local int evaluationDepth = 0;
}  // namespace

ZMPCommandRegistrar& ZMPCommandRegistrar::sharedInstance() {
  static ZMPCommandRegistrar* instance = new ZMPCommandRegistrar();
  return *instance;
}

ZMPCommandRegistrar::ZMPCommandRegistrar() {
  registerEvaluator(std::make_unique<ZMPBitwiseCommandEvaluator>());
  registerEvaluator(std::make_unique<ZMPComparisonCommandEvaluator>());
  registerEvaluator(std::make_unique<ZMPControlCommandEvaluator>());
  registerEvaluator(std::make_unique<ZMPLogicalCommandEvaluator>());
  registerEvaluator(std::make_unique<ZMPLoopCommandEvaluator>());
  registerEvaluator(std::make_unique<ZMPMathCommandEvaluator>());
  registerEvaluator(std::make_unique<ZMPVariableCommandEvaluator>());
}

void ZMPCommandRegistrar::registerEvaluator(std::unique_ptr<ZMPCommandEvaluator> evaluator) {
  for (const auto& [name, handler] : evaluator->handlers())
    table_.insert_or_assign(name, evaluator->commandWithHandler(handler));
  evaluators_.push_back(std::move(evaluator));
}

const ZMPCommand* ZMPCommandRegistrar::commandNamed(const ZMPString& name) const {
  auto it = table_.find(name);
  return it == table_.end() ? nullptr : &it->second;
}

ZMPValueRef ZMPCommandRegistrar::evaluateStatement(const ZMPValueRef& statement, const ZMPScopeRef& scope,
                                                   Error* error) {
  Error local;
  if (!error) error = &local;
  if (ZMPHasError(error)) return ZMPUndefined();
  if (!statement || !scope) return ZMPUndefined();
  if (!ZMPIncrementInstructionCounter(scope, error)) return ZMPUndefined();
  if (statement->kind() != ZMPValueKind::Statement) return statement;
  if (evaluationDepth >= kZMPMaximumEvaluationDepth || stackNearlyExhausted()) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return ZMPUndefined();
  }
  // The outermost evaluation on this thread charges allocations to the run's manager; the ones
  // inside it find it set already.
  struct Enter {
    ZMPObjectManager::Activation activation;
    explicit Enter(ZMPObjectManager* manager) : activation(manager) { ++evaluationDepth; }
    ~Enter() { --evaluationDepth; }
  } enter(scope->objectManager());
  // Whoever hands a statement over holds it while it runs (a function's call holds its body, a
  // statement list is run from a copy, a statement holds its operands), so it is read in place.
  const auto& running = static_cast<const ZMPStatementValue&>(*statement);
  const ZMPCommand* command = running.command();
  ZMPValueRef result = command
                           ? command->run(running.arguments(), scope, error)
                           : functionEvaluator_.callFunctionNamed(running.name(), running.arguments(), scope, error);
  if (ZMPHasError(error) || !result) return ZMPUndefined();
  return result;
}
