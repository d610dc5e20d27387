// Program entities to values, and values to and from host objects.
#include <cmath>

#include "ScriptTestSupport.h"
#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPBooleanValue.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPMapValue.h"
#include "sdk/measurement/script/ZMPRuntimeEntityConverter.h"

namespace script_test::entity_converter_test {

namespace {
// Only the type is set, so the converter meets an entity whose other fields are all absent. An
// empty optional leaves out the type as well.
ZMPRuntimeEntity typed(std::optional<int32_t> type) {
  ZMPRuntimeEntity entity;
  entity.type = type;
  return entity;
}
}  // namespace

// A literal without its field still converts, to a default of its kind: an empty string, NaN or
// false. A type that is missing or unknown is an error and gives undefined.
TEST(ScriptEntityConverterTest, LiteralsWithAbsentFieldsAndUnknownTypes) {
  Error error;
  ZMPValueRef s = ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(typed(1), &error);
  ASSERT_EQ(s->kind(), ZMPValueKind::String);
  EXPECT_EQ(text(s), "");
  ZMPValueRef n = ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(typed(2), &error);
  ASSERT_EQ(n->kind(), ZMPValueKind::Number);
  // NaN compares unequal to itself, so an equality check could not confirm it.
  EXPECT_TRUE(std::isnan(n->doubleValueOrError(&error)));
  EXPECT_EQ(ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(typed(3), &error), ZMPBoolean(false));
  EXPECT_EQ(ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(ZMPRuntimeEntity::boolean(true), &error),
            ZMPBoolean(true));
  // The two escaped bytes are the UTF-8 form of one accented letter, so this checks that text
  // beyond ASCII comes back unchanged.
  EXPECT_EQ(
      text(ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(ZMPRuntimeEntity::string("h\xc3\xa9"), &error)),
      "h\xc3\xa9");
  EXPECT_FALSE(ZMPHasError(&error));

  // The tests here use types 1 to 4 for string, number, boolean and statement; 0 and 5 lie just
  // outside that range.
  for (std::optional<int32_t> bad :
       {std::optional<int32_t>(), std::optional<int32_t>(0), std::optional<int32_t>(5), std::optional<int32_t>(-1)}) {
    // A new error for each round, so that a code left by an earlier type cannot satisfy the
    // checks.
    Error typeError;
    EXPECT_EQ(ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(typed(bad), &typeError), ZMPUndefined());
    EXPECT_EQ(typeError.code(), kZMPErrorUnknownEntityType);
    EXPECT_EQ(typeError.domain(), kZMPErrorDomain);
  }
}

TEST(ScriptEntityConverterTest, StatementsKeepOperandOrderAndNeedAName) {
  std::vector<ZMPRuntimeEntity> operands;
  operands.push_back(ZMPRuntimeEntity::number(1));
  operands.push_back(ZMPRuntimeEntity::statementWith("15", [] {
    std::vector<ZMPRuntimeEntity> inner;
    inner.push_back(ZMPRuntimeEntity::string("x"));
    return inner;
  }()));
  operands.push_back(ZMPRuntimeEntity::boolean(true));
  Error error;
  ZMPValueRef value = ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(
      ZMPRuntimeEntity::statementWith("0", std::move(operands)), &error);
  EXPECT_FALSE(ZMPHasError(&error));
  // The expected statement is built separately, so the two are compared by structure: name,
  // operands and their order, down into the nested statement.
  EXPECT_TRUE(value->isEqualToRuntimeValue(*stmt("0", {num(1), stmt("15", {str("x")}), ZMPBoolean(true)})));

  // Type 4 without a name fails even though its operand is good.
  ZMPRuntimeEntity unnamed = typed(4);
  unnamed.value.push_back(ZMPRuntimeEntity::number(1));
  Error nameError;
  EXPECT_EQ(ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(unnamed, &nameError), ZMPUndefined());
  EXPECT_EQ(nameError.code(), kZMPErrorStatementWithoutName);

  // The first bad operand anywhere below ends the conversion.
  ZMPRuntimeEntity outer = ZMPRuntimeEntity::statementWith("5");
  // The tree holds two faults with different codes: an unknown type inside the first operand and a
  // nameless statement as the second. Conversion goes depth first from left to right, so the
  // unknown type is the one reported.
  outer.value.push_back(ZMPRuntimeEntity::statementWith("6"));
  outer.value[0].value.push_back(typed(9));
  outer.value.push_back(std::move(unnamed));
  Error nestedError;
  EXPECT_EQ(ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(outer, &nestedError), ZMPUndefined());
  EXPECT_EQ(nestedError.code(), kZMPErrorUnknownEntityType);
}

TEST(ScriptEntityConverterTest, DeepEntityTreesFailWithoutExhaustingTheStack) {
  // A chain far deeper than any program: refused on conversion, and freed without recursion.
  ZMPRuntimeEntity root = ZMPRuntimeEntity::statementWith("13");
  ZMPRuntimeEntity* tip = &root;
  for (int i = 0; i < 300000; ++i) {
    tip->value.push_back(ZMPRuntimeEntity::statementWith("13"));
    // The pointer stays valid because each list gets a single element, so no later push moves the
    // entity it points to.
    tip = &tip->value.back();
  }
  Error error;
  EXPECT_EQ(ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(root, &error), ZMPUndefined());
  EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted);

  // Moving a deep tree into another entity frees the old one without recursion, too.
  ZMPRuntimeEntity other = ZMPRuntimeEntity::statementWith("13");
  other.value.push_back(ZMPRuntimeEntity::number(1));
  // The 300000 nested entities that root held are released by this assignment.
  root = std::move(other);
  EXPECT_EQ(root.value.size(), 1u);

  // Within the bound, a nested program converts and runs.
  ZMPRuntimeEntity nested = ZMPRuntimeEntity::number(4);
  // The number itself counts as a level, hence one wrap fewer than the maximum. With a maximum of
  // 3, two wraps would give a statement in a statement around the number, three levels in all.
  for (int i = 0; i < kZMPMaximumEntityDepth - 1; ++i) {
    std::vector<ZMPRuntimeEntity> operands;
    operands.push_back(std::move(nested));
    nested = ZMPRuntimeEntity::statementWith("13", std::move(operands));
  }
  Error ok;
  ZMPValueRef program = ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(nested, &ok);
  ASSERT_FALSE(ZMPHasError(&ok)) << ok.description();
  TestRuntime rt;
  EXPECT_EQ(text(rt.run({program})), "4");
}

TEST(ScriptEntityConverterTest, HostObjectsToValues) {
  TestRuntime rt;
  Value host = Value::dictionary({{"flag", true},
                                  {"one", 1},
                                  {"half", 0.5},
                                  {"name", "n"},
                                  {"nothing", nullptr},
                                  {"list", Value::array({1, "a", Value::dictionary({{"k", false}})})}});
  Error error;
  ZMPValueRef value = ZMPRuntimeEntityConverter::runtimeValueFromNSObject(host, rt.globalScope, &error);
  ASSERT_FALSE(ZMPHasError(&error));
  ASSERT_EQ(value->kind(), ZMPValueKind::Map);
  auto& map = static_cast<ZMPMapValue&>(*value);
  EXPECT_EQ(map.valueForProperty(u"flag"), ZMPBoolean(true));  // the shared boolean
  // A host integer 1 must become a number and not be taken for the boolean true.
  EXPECT_EQ(map.valueForProperty(u"one")->kind(), ZMPValueKind::Number);
  EXPECT_EQ(text(map.valueForProperty(u"one")), "1");
  EXPECT_EQ(map.valueForProperty(u"nothing"), ZMPNull());
  EXPECT_EQ(text(map.valueForProperty(u"list")), "1,a,[object Object]");
  // The map and the array and map inside it are tracked for collection.
  EXPECT_EQ(rt.manager->trackedObjects().size(), 3u);

  Error dataError;
  // Raw bytes have no script value. One such element fails the whole array, and the result is
  // undefined rather than an array holding the 1.
  Value withData = Value::array({1, Value(Data{1, 2})});
  EXPECT_EQ(ZMPRuntimeEntityConverter::runtimeValueFromNSObject(withData, rt.globalScope, &dataError), ZMPUndefined());
  EXPECT_EQ(dataError.code(), kZMPErrorUnconvertibleHostObject);

  Value deep = Value::array();
  for (int i = 0; i < 1000; ++i) deep = Value::array({deep});
  Error deepError;
  EXPECT_EQ(ZMPRuntimeEntityConverter::runtimeValueFromNSObject(deep, rt.globalScope, &deepError), ZMPUndefined());
  EXPECT_EQ(deepError.code(), kZMPErrorBudgetExhausted);
}

// Several kinds change on the way out: true becomes 1.0, undefined an empty string, a function its
// name, and NaN its text. A string that reads as a number becomes one, so 42 turns into 42.0 while
// 4x stays text.
TEST(ScriptEntityConverterTest, ValuesToHostObjects) {
  TestRuntime rt;
  ZMPValueRef fn = ZMPObjectManager::functionValueWithFunctionName(u"callback", {}, {}, rt.globalScope);
  ZMPValueRef array = ZMPObjectManager::arrayValueWithArray({num(1), ZMPNull(), ZMPUndefined()}, rt.globalScope);
  ZMPValueRef map = ZMPObjectManager::mapValueWithScope(rt.globalScope);
  auto& m = static_cast<ZMPMapValue&>(*map);
  // A null property is left out of the host dictionary, whereas a null inside an array keeps its
  // place, as the list below shows.
  m.setValueForProperty(ZMPNull(), u"gone");
  m.setValueForProperty(ZMPUndefined(), u"empty");
  m.setValueForProperty(ZMPBoolean(true), u"yes");
  m.setValueForProperty(str("42"), u"numeric");
  m.setValueForProperty(str("4x"), u"text");
  m.setValueForProperty(num(std::nan("")), u"nan");
  m.setValueForProperty(fn, u"fn");
  m.setValueForProperty(array, u"list");
  Error error;
  Value host = ZMPRuntimeEntityConverter::objectFromRuntimeValue(map, &error);
  ASSERT_FALSE(ZMPHasError(&error));
  Value expected = Value::dictionary({{"empty", ""},
                                      {"fn", "callback"},
                                      {"list", Value::array({1.0, nullptr, ""})},
                                      {"nan", "NaN"},
                                      {"numeric", 42.0},
                                      {"text", "4x"},
                                      {"yes", 1.0}});
  EXPECT_EQ(host, expected) << host.description();
  EXPECT_FALSE(host.asDictionary().contains("gone"));
  EXPECT_TRUE(ZMPRuntimeEntityConverter::objectFromRuntimeValue(ZMPNull(), &error).isNull());

  // A control value has no number: the conversion fails and what was built so far comes back.
  Error controlError;
  // The 1 is converted before the break statement fails, so the partial result holds just that
  // element. The other direction gives undefined on failure instead.
  ZMPValueRef withControl = ZMPObjectManager::arrayValueWithArray({num(1), stmt("4")}, rt.globalScope);
  Value partial = ZMPRuntimeEntityConverter::objectFromRuntimeValue(withControl, &controlError);
  EXPECT_EQ(controlError.code(), kZMPErrorNoNumberConversion);
  EXPECT_EQ(partial, Value::array({1.0}));
}

TEST(ScriptEntityConverterTest, CyclicAndHeavilySharedValuesAreBounded) {
  TestRuntime rt;
  ZMPValueRef self = ZMPObjectManager::mapValueWithScope(rt.globalScope);
  // The map is its own property, so following its values never reaches an end; only the budget
  // stops the conversion.
  static_cast<ZMPMapValue&>(*self).setValueForProperty(self, u"self");
  Error cycleError;
  ZMPRuntimeEntityConverter::objectFromRuntimeValue(self, &cycleError);
  EXPECT_EQ(cycleError.code(), kZMPErrorBudgetExhausted);

  // 40 levels of [x, x]: a tree of 2^40 leaves if unfolded.
  auto doubling = [&](ZMPValueRef leaf) {
    // Each level is one new array that refers twice to the level below, so 40 small arrays are
    // enough to stand for the huge tree.
    for (int i = 0; i < 40; ++i) leaf = ZMPObjectManager::arrayValueWithArray({leaf, leaf}, rt.globalScope);
    return leaf;
  };
  ZMPValueRef shared = doubling(num(1));
  Error sizeError;
  ZMPRuntimeEntityConverter::objectFromRuntimeValue(shared, &sizeError);
  EXPECT_EQ(sizeError.code(), kZMPErrorBudgetExhausted);
  Error textError;
  // Text conversion is bounded too: unfolded, this would be 2^40 copies of a 4096 character
  // string.
  doubling(str(std::string(4096, 'x')))->stringValueOrError(&textError);
  EXPECT_EQ(textError.code(), kZMPErrorBudgetExhausted);
  // Structural equality of two such graphs terminates.
  EXPECT_TRUE(shared->isEqualToRuntimeValue(*shared));
}

}  // namespace script_test::entity_converter_test
