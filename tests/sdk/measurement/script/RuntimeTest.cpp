// The runtime: program runs from entities, require and its modules, run scopes, the counter,
// collection through native modules and the release of cycles at the end.
#include "ScriptTestSupport.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPMapValue.h"
#include "sdk/measurement/script/ZMPRuntime.h"

namespace script_test::runtime_test {

namespace {
using Entity = ZMPRuntimeEntity;

// The comma fold pushes the operands left to right, so their order in the call is their order in
// the statement. With no operands the list stays empty, as in op("4").
template <class... Operands> Entity op(const char* command, Operands&&... operands) {
  std::vector<Entity> list;
  (list.push_back(std::forward<Operands>(operands)), ...);
  return Entity::statementWith(command, std::move(list));
}
Entity s(const char* text) { return Entity::string(text); }
// The name goes in as a string literal operand. Commands that bind or declare, such as "3" and
// "41", take the bare s("m"), while a command that needs the value held under that name, such as
// "43", takes read("m").
Entity read(const char* name) { return op("15", s(name)); }
// require(name)
Entity require(Entity name) { return op("require", std::move(name)); }
// receiver.name()
Entity callMethod(Entity receiver, const char* name) { return op("2", std::move(receiver), s(name), op("7")); }

// Each argument becomes one top-level statement, run in the order given. The value of the last one
// is the result the tests compare.
template <class... Statements> std::vector<Entity> program(Statements&&... statements) {
  std::vector<Entity> list;
  (list.push_back(std::forward<Statements>(statements)), ...);
  return list;
}

// An error and a plain undefined value both read as "undefined" here, so callers must look at the
// error as well as the text.
std::string run(ZMPRuntime& runtime, std::vector<Entity> statements, Error* error) {
  return text(runtime.executeStatements(statements, error));
}
}  // namespace

// Each row gives a program, the text of its result and the error code it must leave, with 0 for no
// error.
TEST(ScriptRuntimeTest, ProgramsAndModules) {
  struct Case {
    const char* name;
    std::vector<Entity> program;
    const char* result;
    int64_t code;
  } cases[] = {
      {"getVersion of the platform module", program(callMethod(require(s("internal.platform")), "getVersion")), "0", 0},
      {"the platform module itself", program(op("40", require(s("internal.platform")))), "function", 0},
      {"calling the platform module",
       program(op("41", s("p")), op("3", s("p"), require(s("internal.platform"))), op("p", Entity::number(1))),
       "undefined", 0},
      {"unknown module", program(op("40", require(s("nothing")))), "undefined", 0},
      {"one module object per name",
       program(op("20", require(s("internal.platform")), require(s("internal.platform")))), "true", 0},
      {"a property set on a module is seen by the next require",
       program(op("43", require(s("internal.platform")), s("k"), s("v")),
               op("16", require(s("internal.platform")), s("k"))),
       "v", 0},
      {"require without argument", program(require(s("x")), op("require")), "undefined", kZMPErrorArgumentCount},
      {"require with two arguments", program(op("require", s("a"), s("b"))), "undefined", kZMPErrorArgumentCount},
      {"a creator that makes nothing", program(require(s("broken"))), "undefined", kZMPErrorNoModule},
      {"a replaced creator", program(op("16", require(s("replaced")), s("which"))), "second", 0},
      {"control values do not stop a run", program(op("4"), Entity::number(5)), "5", 0},
      // The result is the break value itself, which has no text.
      {"a break at the end is the result", program(Entity::number(5), op("4")), "", 0},
      {"the first error ends the run", program(op("3", s("x"), Entity::number(1)), Entity::number(5)), "undefined",
       kZMPErrorUndeclaredAssignment},
      {"a bad entity ends the run", program(Entity::number(1), Entity()), "undefined", kZMPErrorUnknownEntityType},
  };
  for (auto& c : cases) {
    // A new runtime for each row keeps variables, module properties and creators from reaching the
    // next one.
    ZMPRuntime runtime;
    // An empty reference means no module was made, and require reports it as kZMPErrorNoModule.
    runtime.setModuleCreator([] { return ZMPValueRef(); }, u"broken");
    // Registered first under the same name as the creator below. The row expects "second", so the
    // later registration must win.
    runtime.setModuleCreator([] { return ZMPUndefined(); }, u"replaced");
    runtime.setModuleCreator(
        [&runtime] {
          // The map is made when the creator is called, not when it is registered. The captured
          // reference stays valid because the run ends before this iteration's runtime is
          // destroyed.
          ZMPValueRef module = ZMPObjectManager::mapValueWithScope(runtime.globalScope());
          static_cast<ZMPMapValue&>(*module).setValueForProperty(ZMPStringValueWith(u"second"), u"which");
          return module;
        },
        u"replaced");
    Error error;
    // The program is moved out of its row, which is why the loop takes the cases by non-const
    // reference. A row can run only once.
    EXPECT_EQ(run(runtime, std::move(c.program), &error), c.result) << c.name;
    EXPECT_EQ(error.code(), c.code) << c.name;
  }
}

TEST(ScriptRuntimeTest, RunScopesCounterAndVersion) {
  ZMPRuntime runtime;
  EXPECT_EQ(ZMPRuntime::runtimeVersion(), 0);
  EXPECT_EQ(runtime.getInstructionCount(), 0);
  EXPECT_EQ(runtime.globalScope()->parentScope(), runtime.initialScope());
  // Nothing a script can read or write holds the counter.
  EXPECT_FALSE(runtime.globalScope()->hasName(u"runtime.counter"));

  Error error;
  run(runtime, program(op("34", s("g"))), &error);
  // The statement and its literal, and the work of converting them from the program's entities.
  const int64_t first = runtime.objectManager().work();
  EXPECT_GT(runtime.getInstructionCount(), 2);
  // The same program again must cost the same work, and the total carries over between runs: if
  // the first run cost 10, the total is now 20.
  run(runtime, program(op("34", s("g"))), &error);
  EXPECT_EQ(runtime.objectManager().work(), 2 * first);
  // Declares g in the global scope. Without it the assignment below would fail as undeclared.
  run(runtime, program(op("41", s("g"))), &error);
  ZMPScopeRef runScope = runtime.getRunScope();
  EXPECT_EQ(runScope->parentScope(), runtime.globalScope());
  ZMPEvaluator::evaluateStatement(stmt("41", {str("local")}), runScope, &error);
  // The run scope has no g of its own, so the assignment goes up to the global binding, while
  // "local" stays in the run scope.
  ZMPEvaluator::evaluateStatement(assign("g", num(3)), runScope, &error);
  EXPECT_FALSE(runtime.globalScope()->hasName(u"local"));
  EXPECT_EQ(text(runtime.globalScope()->valueForName(u"g")), "3");
  EXPECT_FALSE(ZMPHasError(&error));
  runtime.resetInstructionCount();
  EXPECT_EQ(runtime.getInstructionCount(), 0);
}

TEST(ScriptRuntimeTest, ObjectsKeptOnModulesSurviveCollections) {
  // require("internal.platform").kept = { inner: 1 }: the module is made outside the object
  // manager, and what it holds must stay whole through any number of collections.
  ZMPRuntime runtime;
  Error error;
  run(runtime, program(op("43", require(s("internal.platform")), s("kept"), op("8", s("inner"), Entity::number(1)))),
      &error);
  for (int i = 0; i < 3; ++i) runtime.collectGarbage();
  // The inner "16" fetches kept from the module and the outer one fetches inner from that map, so
  // both links must have survived.
  EXPECT_EQ(run(runtime, program(op("16", op("16", require(s("internal.platform")), s("kept")), s("inner"))), &error),
            "1");
  EXPECT_FALSE(ZMPHasError(&error));

  // An extra root keeps its objects too, and an unreachable cycle is emptied.
  auto root = std::make_shared<ZMPScope>();
  // The root is still empty when registered. What is added to it later must count too, so its
  // contents have to be looked up at collection time.
  runtime.addGarbageCollectionRoot(root);
  ZMPValueRef rooted = ZMPObjectManager::mapValueWithScope(runtime.globalScope());
  static_cast<ZMPMapValue&>(*rooted).setValueForProperty(rooted, u"self");
  root->addValue(rooted, u"m");
  // The local reference keeps this map allocated so it can be inspected, but no root reaches it.
  // Collection goes by reachability, not by reference count, so its properties are still cleared.
  ZMPValueRef loose = ZMPObjectManager::mapValueWithScope(runtime.globalScope());
  static_cast<ZMPMapValue&>(*loose).setValueForProperty(loose, u"self");
  runtime.collectGarbage();
  runtime.collectGarbage();
  EXPECT_TRUE(static_cast<ZMPMapValue&>(*rooted).hasProperty(u"self"));
  EXPECT_FALSE(static_cast<ZMPMapValue&>(*loose).hasProperty(u"self"));
}

TEST(ScriptRuntimeTest, CyclesAreFreedWithTheRuntime) {
  // Weak pointers watch the objects without keeping them alive.
  std::weak_ptr<ZMPRuntimeValue> map, closure, module;
  {
    ZMPRuntime runtime;
    Error error;
    // m = {}; m.self = m; function f() { return m; } ; p = require("internal.platform"); p.me = p
    run(runtime,
        program(op("41", s("m"), s("p")), op("3", s("m"), op("8")), op("43", read("m"), s("self"), read("m")),
                op("50", s("f"), op("7"), op("36", read("m"))), op("3", s("p"), require(s("internal.platform"))),
                op("43", read("p"), s("me"), read("p"))),
        &error);
    // A default weak pointer already counts as expired, so a failed program could let the checks
    // at the end pass without testing anything.
    ASSERT_FALSE(ZMPHasError(&error));
    map = runtime.globalScope()->valueForName(u"m");
    closure = runtime.globalScope()->valueForName(u"f");
    module = runtime.globalScope()->valueForName(u"p");
  }
  // Nothing in the block asks for a collection, so the cycles must have been broken by the
  // destruction of the runtime itself.
  EXPECT_TRUE(map.expired());
  EXPECT_TRUE(closure.expired());
  EXPECT_TRUE(module.expired());
}

}  // namespace script_test::runtime_test
