// Scopes, property maps and collection of cyclic garbage.
#include "ScriptTestSupport.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPMapValue.h"

namespace script_test::scope_test {

TEST(ScriptScopeTest, DeclarationAssignmentAndConstants) {
  TestRuntime rt;
  ZMPScopeRef inner = rt.globalScope->createChildScope();
  EXPECT_EQ(inner->valueForName(u"nothing"), ZMPUndefined());

  rt.globalScope->addValue(num(1), u"g");
  inner->setValue(num(2), u"g");  // lands in the global scope, not a new local
  EXPECT_FALSE(inner->propertyMap().hasName(u"g"));
  EXPECT_EQ(text(rt.globalScope->valueForName(u"g")), "2");

  inner->setValue(num(3), u"fresh");  // nobody binds it: bound here
  EXPECT_TRUE(inner->propertyMap().hasName(u"fresh"));
  EXPECT_FALSE(rt.globalScope->hasName(u"fresh"));

  rt.globalScope->addImmutableValue(num(10), u"c");
  rt.globalScope->addValue(num(11), u"c");
  rt.globalScope->setValue(num(12), u"c");
  inner->setValue(num(13), u"c");
  rt.globalScope->addImmutableValue(num(14), u"c");
  EXPECT_EQ(text(rt.globalScope->valueForName(u"c")), "10");

  // An immutable scope on the way refuses the assignment.
  ZMPScopeRef frozen = rt.globalScope->createChildScope();
  ZMPScopeRef below = frozen->createChildScope();
  frozen->makeImmutable();
  below->setValue(num(99), u"g");
  frozen->addValue(num(1), u"x");
  EXPECT_EQ(text(rt.globalScope->valueForName(u"g")), "2");
  EXPECT_FALSE(frozen->hasName(u"x"));
  below->setValue(num(5), u"local");  // unbound anywhere: this scope, which is mutable
  EXPECT_TRUE(below->propertyMap().hasName(u"local"));
}

TEST(ScriptScopeTest, AssignmentCommandNeedsADeclaration) {
  TestRuntime rt;
  Error error;
  rt.run({assign("x", num(1))}, &error);
  EXPECT_EQ(error.code(), kZMPErrorUndeclaredAssignment);

  // A function body assigning a global changes the global binding; a constant keeps its value
  // but the assignment still yields the new one.
  ZMPValueRef result = rt.run({
      declare("g"),
      stmt("52", {str("k"), num(1)}),
      function("f", {}, {assign("g", num(5)), assign("k", num(2))}),
      call("f"),
  });
  EXPECT_EQ(text(result), "2");
  EXPECT_EQ(text(rt.globalScope->valueForName(u"g")), "5");
  EXPECT_EQ(text(rt.globalScope->valueForName(u"k")), "1");
}

TEST(ScriptScopeTest, UnreachableCyclesAreBrokenReachableObjectsKept) {
  TestRuntime rt;
  std::weak_ptr<ZMPRuntimeValue> lost;
  {
    ZMPValueRef map = ZMPObjectManager::mapValueWithScope(rt.globalScope);
    static_cast<ZMPMapValue&>(*map).setValueForProperty(map, u"self");
    lost = map;
  }
  ZMPValueRef kept = ZMPObjectManager::mapValueWithScope(rt.globalScope);
  static_cast<ZMPMapValue&>(*kept).setValueForProperty(kept, u"self");
  static_cast<ZMPMapValue&>(*kept).setValueForProperty(num(1), u"n");
  rt.globalScope->addValue(kept, u"kept");

  EXPECT_FALSE(lost.expired());  // the cycle keeps it alive until a collection
  rt.manager->collectGarbage();
  EXPECT_TRUE(lost.expired());
  EXPECT_EQ(static_cast<ZMPMapValue&>(*kept).propertyMap().count(), 2u);
  EXPECT_EQ(rt.manager->trackedObjects().size(), 1u);
  // Marks are cleared after each pass, so a second collection keeps it as well.
  rt.manager->collectGarbage();
  EXPECT_EQ(static_cast<ZMPMapValue&>(*kept).propertyMap().count(), 2u);

  std::weak_ptr<ZMPRuntimeValue> keptWeak = kept;
  kept.reset();
  rt.globalScope->propertyMap().clear();
  rt.manager->collectGarbage();
  EXPECT_TRUE(keptWeak.expired());
}

TEST(ScriptScopeTest, ClosureKeepsEveryEnclosingScopeOfItsDefiningScope) {
  TestRuntime rt;
  // function outer() { var m = {v: 7}; { return function inner() { return m.v } } }
  // inner is defined in the block scope; m lives in the call scope above it.
  ZMPValueRef inner = stmt("51", {str("inner"), stmt("7"), ret(stmt("16", {readVar("m"), str("v")}))});
  ZMPValueRef result = rt.run({
      function("outer", {}, {declare("m"), assign("m", stmt("8", {str("v"), num(7)})), stmt("53", {ret(inner)})}),
      declare("g"),
      assign("g", call("outer")),
  });
  ASSERT_EQ(result->kind(), ZMPValueKind::Function);
  result.reset();
  rt.manager->collectGarbage();
  rt.manager->collectGarbage();
  EXPECT_EQ(text(rt.run({call("g")})), "7");
}

TEST(ScriptScopeTest, LongChainsAreMarkedAndFreedWithoutDeepRecursion) {
  TestRuntime rt;
  const int kLength = 100000;
  ZMPValueRef head = ZMPNull();
  for (int i = 0; i < kLength; ++i) {
    ZMPValueRef map = ZMPObjectManager::mapValueWithScope(rt.globalScope);
    static_cast<ZMPMapValue&>(*map).setValueForProperty(head, u"next");
    head = map;
  }
  rt.globalScope->addValue(head, u"list");
  head.reset();
  rt.manager->collectGarbage();  // marks the whole list from the root
  EXPECT_EQ(rt.manager->trackedObjects().size(), static_cast<size_t>(kLength));
  rt.globalScope->propertyMap().clear();  // drops the list: freed in a loop
  EXPECT_TRUE(rt.manager->trackedObjects().empty());

  // A chain of closures, each defined in the call scope of the previous one.
  ZMPValueRef f = ZMPObjectManager::functionValueWithFunctionName(u"f", {}, {}, rt.globalScope);
  for (int i = 0; i < kLength; ++i) {
    ZMPScopeRef scope = static_cast<ZMPFunctionValue&>(*f).definingScope()->createChildScope();
    scope->addValue(f, u"previous");
    f = ZMPObjectManager::functionValueWithFunctionName(u"f", {}, {}, scope);
  }
  rt.globalScope->addValue(f, u"f");
  f.reset();
  rt.manager->collectGarbage();
  EXPECT_EQ(rt.manager->trackedObjects().size(), static_cast<size_t>(kLength) + 1);
  rt.globalScope->propertyMap().clear();
  EXPECT_TRUE(rt.manager->trackedObjects().empty());
}

}  // namespace script_test::scope_test
