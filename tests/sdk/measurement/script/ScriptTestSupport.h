// Small builders for script tests: statements, literals and a runtime-like pair of scopes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>

#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPEvaluator.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPRuntimeValue.h"
#include "sdk/measurement/script/ZMPScope.h"
#include "sdk/measurement/script/ZMPStatementValue.h"
#include "sdk/measurement/script/ZMPStringValue.h"

namespace script_test {

inline ZMPValueRef str(const std::string& text) { return ZMPStringValue::stringValueWithUTF8(text); }
inline ZMPValueRef num(double value) { return ZMPNumber(value); }
inline ZMPValueRef nan() { return ZMPNumber(std::nan("")); }
inline ZMPValueRef stmt(const std::string& command, std::initializer_list<ZMPValueRef> arguments = {}) {
  return std::make_shared<ZMPStatementValue>(ZMPStringFromUTF8(command), ZMPValueArray(arguments));
}
inline ZMPValueRef stmt(const std::string& command, ZMPValueArray arguments) {
  return std::make_shared<ZMPStatementValue>(ZMPStringFromUTF8(command), std::move(arguments));
}
// Common statements, in the command numbers programs use.
inline ZMPValueRef readVar(const std::string& name) { return stmt("15", {str(name)}); }
inline ZMPValueRef declare(const std::string& name) { return stmt("41", {str(name)}); }
inline ZMPValueRef assign(const std::string& name, ZMPValueRef value) { return stmt("3", {str(name), value}); }
inline ZMPValueRef list(ZMPValueArray statements) { return stmt("46", std::move(statements)); }
inline ZMPValueRef ret(ZMPValueRef value) { return stmt("36", {value}); }
// function name(parameters) { body } as a declaration.
inline ZMPValueRef function(const std::string& name, std::initializer_list<std::string> parameters,
                            ZMPValueArray body) {
  ZMPValueArray names;
  for (const auto& p : parameters) names.push_back(str(p));
  ZMPValueArray arguments{str(name), stmt("7", names)};
  arguments.insert(arguments.end(), body.begin(), body.end());
  return stmt("50", std::move(arguments));
}
inline ZMPValueRef call(const std::string& name, ZMPValueArray arguments = {}) {
  return stmt(name, std::move(arguments));
}
// receiver.name(arguments) with the arguments as values.
inline ZMPValueRef method(ZMPValueRef receiver, const char* name, ZMPValueArray arguments = {}) {
  return stmt("2", {std::move(receiver), str(name), stmt("7", std::move(arguments))});
}
// log.push(value), for programs that record what they visit in the variable log.
inline ZMPValueRef logValue(ZMPValueRef value) { return method(readVar("log"), "push", {std::move(value)}); }

inline std::string text(const ZMPValueRef& value) {
  Error error;
  return ZMPUTF8FromString(value->stringValueOrError(&error));
}

// An initial scope holding the object manager and a global scope under it, both roots.
struct TestRuntime {
  std::shared_ptr<ZMPObjectManager> manager = std::make_shared<ZMPObjectManager>();
  ZMPScopeRef initialScope = std::make_shared<ZMPScope>();
  ZMPScopeRef globalScope;

  TestRuntime() {
    initialScope->setObjectManager(manager);
    globalScope = initialScope->createChildScope();
    manager->addRoot(initialScope);
    manager->addRoot(globalScope);
  }

  ~TestRuntime() {
    // Scopes and closures reference each other in cycles: break them as a runtime does at its end.
    globalScope->propertyMap().clear();
    initialScope->propertyMap().clear();
    manager->releaseAllObjects();
  }

  ZMPValueRef run(const ZMPValueArray& statements, Error* error) {
    return ZMPEvaluator::executeStatements(statements, globalScope, error);
  }
  ZMPValueRef run(const ZMPValueArray& statements) {
    Error error;
    ZMPValueRef result = run(statements, &error);
    EXPECT_FALSE(ZMPHasError(&error)) << error.description();
    return result;
  }
};

// Runs the program in a runtime of its own: it must end without an error, its last value reading
// as the expected text. The name labels a failure.
inline void expectProgramText(const char* name, const ZMPValueArray& program, const std::string& expected) {
  TestRuntime rt;
  Error error;
  ZMPValueRef result = rt.run(program, &error);
  EXPECT_FALSE(ZMPHasError(&error)) << name << ": " << error.description();
  EXPECT_EQ(text(result), expected) << name;
}

// Runs the program in a runtime of its own: it must fail with the code and answer undefined.
inline void expectProgramError(const char* name, const ZMPValueArray& program, int64_t code) {
  TestRuntime rt;
  Error error;
  EXPECT_EQ(rt.run(program, &error), ZMPUndefined()) << name;
  EXPECT_EQ(error.code(), code) << name;
}

// Evaluates one statement in a runtime of its own: it must fail with the code and answer undefined.
inline void expectStatementError(const char* name, const ZMPValueRef& statement, int64_t code) {
  TestRuntime rt;
  Error error;
  EXPECT_EQ(ZMPEvaluator::evaluateStatement(statement, rt.globalScope, &error), ZMPUndefined()) << name;
  EXPECT_EQ(error.code(), code) << name;
}

}  // namespace script_test
