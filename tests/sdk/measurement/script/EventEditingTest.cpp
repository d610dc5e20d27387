// The event-editing host: parameter normalisation, event equality, program loading, callbacks
// with their priorities and results, event access and creation, and the host modules.
#include <gtest/gtest.h>

#include <cmath>

#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPMapValue.h"
#include "sdk/measurement/script/ZMPRuntime.h"
#include "sdk/measurement/script/ZMPScope.h"
#include "sdk/measurement/script/ZMPStringValue.h"
#include "sdk/measurement/script/host/ZIDPixieLogger.h"
#include "sdk/measurement/script/host/ZMPEventEditing.h"
#include "sdk/measurement/script/host/ZMPHostModules.h"

namespace {
using Entity = ZMPRuntimeEntity;
using Program = ZMPRuntimeEntityMessageAdapter::Program;

// The comma fold pushes the operands left to right, so they stand in the statement as written in
// the call. Forwarding moves temporary entities in, so a nested tree is not copied again at each
// level.
template <class... Operands> Entity op(const char* command, Operands&&... operands) {
  std::vector<Entity> list;
  (list.push_back(std::forward<Operands>(operands)), ...);
  return Entity::statementWith(command, std::move(list));
}
// Builds a statement list the same way as op builds operands. It returns a plain vector, so a test
// can append to it or move it into a program.
template <class... Items> std::vector<Entity> list(Items&&... items) {
  std::vector<Entity> out;
  (out.push_back(std::forward<Items>(items)), ...);
  return out;
}
Entity s(const char* text) { return Entity::string(text); }
Entity n(double value) { return Entity::number(value); }
// Command "15" looks a variable up by name, so the operand is the name as a string entity and not
// the value itself.
Entity read(const char* name) { return op("15", s(name)); }
Entity ret(Entity value) { return op("36", std::move(value)); }
// var name = value;
Entity let(const char* name, Entity value) { return op("13", op("41", s(name)), op("3", s(name), std::move(value))); }
// receiver.name(arguments)
template <class... Arguments> Entity call(const char* receiver, const char* name, Arguments&&... arguments) {
  return op("2", read(receiver), s(name), op("7", std::forward<Arguments>(arguments)...));
}
// function (e) { body }
Entity callback(std::vector<Entity> body) {
  Entity function = Entity::statementWith("51", list(s(""), op("7", s("e"))));
  for (auto& statement : body) function.value.push_back(std::move(statement));
  return function;
}
// require(module)(0, callback, {type, priority}) inside a rule function named "rule".
Entity ruleRegistering(const char* type, double priority, std::vector<Entity> body) {
  Entity rule = Entity::statementWith("50", list(s("rule"), op("7", s("options"))));
  rule.value.push_back(let("reg", op("require", s("internal.registerCallback"))));
  rule.value.push_back(
      op("reg", n(0), callback(std::move(body)), op("8", s("type"), s(type), s("priority"), n(priority))));
  return rule;
}
// A program: the rule function at the top level and one activity that runs it once.
Program programWithRule(Entity rule) {
  Program program;
  program.instructions.push_back(std::move(rule));
  ZMPRuntimeEntityMessageAdapter::Activity activity;
  activity.name = "rule";
  activity.data.push_back(op("8", s("k"), s("v")));
  program.activities.push_back(std::move(activity));
  return program;
}

// The timestamp has a fraction on purpose of comparison: a host that cut it to whole seconds would
// hand scripts 1000 and not 1000.5.
ZMPEvent event(Value::Dictionary parameters = {}) { return ZMPEvent("purchase", 1000.5, std::move(parameters)); }

// Runtime errors and editing errors come from different domains, so a code is only meaningful
// together with its domain.
void expectCode(const Error& error, const char* domain, int64_t code) {
  EXPECT_EQ(error.domain(), domain);
  EXPECT_EQ(error.code(), code);
}
}  // namespace

TEST(EventEditing, ParametersKeepTheirStoredKind) {
  // The expected values follow these rules. A stored integer cuts a written fraction towards zero,
  // 2.7 to 2, and saturates, 1e300 to INT64_MAX. A stored text turns numbers into text, 5.0 to
  // "5". A stored floating-point value leaves a written integer alone. "_err" and "_el" become
  // integers whatever was stored, -3.9 to -3, while "_x" keeps 2.7 even over a stored integer. A
  // text written over a number stays a text.
  struct Case {
    const char* name;
    Value stored;
    Value written;
    Value expected;
  } cases[] = {
      {"value", Value(int64_t{4}), Value(2.7), Value(int64_t{2})},
      {"_x", Value(int64_t{4}), Value(2.7), Value(2.7)},
      {"value", Value(1.5), Value(int64_t{3}), Value(int64_t{3})},
      {"label", Value("a"), Value(5.0), Value("5")},
      {"label", Value("a"), Value(2.5), Value("2.5")},
      {"_err", Value(), Value(3.9), Value(int64_t{3})},
      {"_el", Value(1.5), Value(-3.9), Value(int64_t{-3})},
      {"fresh", Value(), Value(2.7), Value(2.7)},
      {"value", Value(int64_t{1}), Value("text"), Value("text")},
      {"value", Value(int64_t{1}), Value(1e300), Value(INT64_MAX)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " <- " + c.written.description());
    Value out = ZMPNormalizeParameterValue(c.name, c.stored, c.written);
    // The kind is compared separately, so a floating-point 3 cannot pass for an integer 3 whatever
    // the equality below makes of the two.
    EXPECT_EQ(out.type(), c.expected.type());
    EXPECT_EQ(out, c.expected);
  }
  ZMPEvent e = event({{"value", int64_t{4}}});
  // Writing an empty Value removes the parameter; it does not leave a null behind under the name.
  e.setParameter(Value(), "value");
  EXPECT_FALSE(e.hasParameterName("value"));
}

TEST(EventEditing, EqualityComparesTimestampsNamesAndNumberKinds) {
  ZMPEvent a("e", 1.0, {{"n", int64_t{2}}});
  ZMPEvent b = a;
  EXPECT_TRUE(a.isEqualToEvent(b));
  // Doubles near 1.0 are about 2e-16 apart, so 1e-10 is a real difference, and the comparison
  // allows no tolerance of that size.
  b.setTimestamp(1.0 + 1e-10);
  EXPECT_FALSE(a.isEqualToEvent(b));
  b = a;
  b.setParameter(Value(int64_t{2}), "other");
  EXPECT_FALSE(a.isEqualToEvent(b));
  ZMPEvent real("e", 1.0, {{"n", 2.0}});
  EXPECT_FALSE(a.isEqualToEvent(real)) << "an integer and a floating-point 2 differ in kind";
  b = a;
  b.setName("f");
  EXPECT_FALSE(a.isEqualToEvent(b));
}

TEST(EventEditing, LoadingFailsWithTheEditingCodes) {
  {
    ZMPEventEditing host;
    Program program;
    program.instructions = list(let("x", n(1)), ret(n(2)), let("y", n(3)));
    Error error;
    EXPECT_TRUE(host.loadProgram(program, &error)) << "a return in the middle is passed over";
    // "y" is declared after the return, so finding it shows that loading went on to the statements
    // behind it.
    EXPECT_TRUE(host.runtime()->globalScope()->hasName(u"y"));
    // Now the return is the last statement, so loading ends on a control value, and that is what
    // gets refused.
    program.instructions = list(let("z", n(1)), ret(n(2)));
    EXPECT_FALSE(host.loadProgram(program, &error));
    expectCode(error, kZMPEditingErrorDomain, kZMPEditingErrorControlAtTopLevel);
  }
  {
    ZMPEventEditing host;
    Program program = programWithRule(ruleRegistering("edit", 1, {}));
    // The valid map has to go first, so that the number 5 is the activity's only data.
    program.activities[0].data.clear();
    program.activities[0].data.push_back(n(5));
    Error error;
    EXPECT_FALSE(host.loadProgram(program, &error));
    expectCode(error, kZMPEditingErrorDomain, kZMPEditingErrorActivityNotMap);
  }
  {
    ZMPEventEditing host;
    Program program = programWithRule(ruleRegistering("edit", 1, {}));
    // Only the activity is renamed. The function "rule" is still defined, but no function answers
    // to "missing".
    program.activities[0].name = "missing";
    Error error;
    EXPECT_FALSE(host.loadProgram(program, &error));
    expectCode(error, kZMPEditingErrorDomain, kZMPEditingErrorUnknownRule);
  }
  {
    ZMPEventEditing host;
    Error error;
    // The program itself is well formed. The unknown type is noticed when the activity runs the
    // rule and the rule calls the registration, and that error makes the whole load fail.
    EXPECT_FALSE(host.loadProgram(programWithRule(ruleRegistering("other", 1, {})), &error));
    expectCode(error, kZMPEditingErrorDomain, kZMPEditingErrorUnknownType);
  }
}

TEST(EventEditing, EditCallbacksKeepTheirChangesOnlyWhenTheyAnswerANumberOtherThanTwo) {
  struct Case {
    const char* label;
    // A function rather than a stored list, because the entities are moved into the body and each
    // case needs its own. The lambdas capture nothing and so convert to a plain function pointer.
    std::vector<Entity> (*tail)();
    bool edited;
  } cases[] = {
      {"no return", [] { return std::vector<Entity>{}; }, false},
      {"returns 1", [] { return list(ret(n(1))); }, true},
      {"returns 2", [] { return list(ret(n(2))); }, false},
      {"returns a string", [] { return list(ret(s("1"))); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Entity> body = list(call("e", "setEventName", s("renamed")));
    for (auto& statement : c.tail()) body.push_back(std::move(statement));
    ZMPEventEditing host;
    Error error;
    ASSERT_TRUE(host.loadProgram(programWithRule(ruleRegistering("edit", 5, std::move(body))), &error))
        << error.description();
    // Each body renames the event before its tail decides. The rename survives only for a numeric
    // answer other than 2; the text "1" is not converted to a number and counts as no such answer.
    EXPECT_EQ(host.handleEvent(event(), &error), c.edited);
    // Dropping the changes is a normal outcome, not a failure, so no error may be set even where
    // handleEvent returns false.
    EXPECT_FALSE(ZMPHasError(&error));
    EXPECT_EQ(host.eventContext().outputEvent().name(), c.edited ? "renamed" : "purchase");
  }
}

TEST(EventEditing, CallbacksRunByPriorityAndEqualPrioritiesInRegistrationOrder) {
  // Each callback appends its mark to the parameter "trail".
  auto appending = [](const char* mark) {
    // Reads the trail, adds the mark and writes it back. The returned 1 keeps the change, without
    // which the next callback would not see the mark.
    return list(call("e", "setParamValue", s("trail"), op("0", call("e", "getParamValue", s("trail")), s(mark))),
                ret(n(1)));
  };
  Program program;
  program.instructions.push_back(ruleRegistering("edit", 5, appending("a")));
  Entity second = ruleRegistering("edit", 5, appending("b"));
  // Operand 0 of the function statement is its name; three rules of one name could not be told
  // apart by the activities.
  second.value[0] = s("rule2");
  program.instructions.push_back(std::move(second));
  Entity first = ruleRegistering("edit", 1, appending("c"));
  first.value[0] = s("rule3");
  program.instructions.push_back(std::move(first));
  for (const char* name : {"rule", "rule2", "rule3"}) {
    ZMPRuntimeEntityMessageAdapter::Activity activity;
    activity.name = name;
    activity.data.push_back(op("8"));
    program.activities.push_back(std::move(activity));
  }
  ZMPEventEditing host;
  Error error;
  ASSERT_TRUE(host.loadProgram(program, &error)) << error.description();
  // The first rule takes key 5. The second also asks for 5, finds it taken and moves on to 6. The
  // third takes 1. Running the keys in ascending order gives c, a, b, hence ">cab" below.
  EXPECT_EQ(host.callbackHandler()->editKeys(), (std::vector<int64_t>{1, 5, 6}));
  EXPECT_TRUE(host.handleEvent(event({{"trail", ">"}}), &error));
  EXPECT_EQ(host.eventContext().outputEvent().parameterForName("trail")->stringValue(), ">cab");
}

TEST(EventEditing, EventAccessReadsAndChangesTheOutputEvent) {
  ZMPEventEditing host;
  Error error;
  // The order of the calls matters: "size" reads "count" through getParams after it was rewritten,
  // so it sees 2 and not the incoming 7. The final 0 is a number other than 2, so the edits are
  // kept.
  std::vector<Entity> body = list(
      // A missing parameter reads as null; null removes one; numbers follow the stored kind.
      call("e", "setParamValue", s("was_missing"), op("20", call("e", "getParamValue", s("nothing")), op("45"))),
      call("e", "setParamValue", s("drop"), op("45")), call("e", "setParamValue", s("count"), n(2.7)),
      call("e", "setParamValue", s("stamp"), call("e", "getTimestamp")),
      call("e", "setParamValue", s("size"), op("16", call("e", "getParams"), s("count"))), ret(n(0)));
  ASSERT_TRUE(host.loadProgram(programWithRule(ruleRegistering("edit", 1, std::move(body))), &error))
      << error.description();
  EXPECT_TRUE(host.handleEvent(event({{"drop", "x"}, {"count", int64_t{7}}}), &error)) << error.description();
  const ZMPEvent& out = host.eventContext().outputEvent();
  EXPECT_FALSE(out.hasParameterName("drop"));
  EXPECT_EQ(out.parameterForName("was_missing")->boolValue(), true);
  // The incoming "count" was an integer, so the written 2.7 is cut to 2.
  EXPECT_EQ(*out.parameterForName("count"), Value(int64_t{2}));
  EXPECT_EQ(out.parameterForName("stamp")->doubleValue(), 1000.5);
  EXPECT_EQ(out.parameterForName("size")->integerValue(), 2);
  EXPECT_TRUE(host.hasEdits());
  EXPECT_FALSE(host.hasCreatedEvents());

  // The next event starts afresh: nothing carries over.
  EXPECT_TRUE(host.handleEvent(event({{"count", int64_t{7}}}), &error));
  // The first event had two parameters. Finding one shows that the input event was replaced and
  // not merged with the one before.
  EXPECT_EQ(host.eventContext().inputEvent().parameters().count(), 1u);
}

TEST(EventEditing, CreateCallbacksLogEventsWithoutTheirNullParameters) {
  ZMPEventEditing host;
  Error error;
  // The script logs a name, a timestamp and a parameter map. The timestamp 12.9 is cut to 12, and
  // "gone" is null and so left out of the created event.
  std::vector<Entity> body = list(let("log", op("require", s("internal.eventLogger"))),
                                  op("log", s("created"), n(12.9), op("8", s("value"), n(4), s("gone"), op("45"))));
  ASSERT_TRUE(host.loadProgram(programWithRule(ruleRegistering("create", 1, std::move(body))), &error))
      << error.description();
  // The create callback returns nothing and handleEvent still answers true, unlike an edit
  // callback, whose changes depend on its return value.
  EXPECT_TRUE(host.handleEvent(event({{"value", int64_t{1}}}), &error));
  ASSERT_EQ(host.eventContext().eventsToLog().size(), 1u);
  const ZMPEvent& created = host.eventContext().eventsToLog()[0];
  EXPECT_EQ(created.name(), "created");
  EXPECT_EQ(created.timestamp(), 12.0);
  EXPECT_EQ(created.parameters().count(), 1u);
  // The script wrote the number 4; it becomes an integer because the input event stores "value" as
  // the integer 1.
  EXPECT_EQ(*created.parameterForName("value"), Value(int64_t{4})) << "normalised against the input event";
  EXPECT_FALSE(host.hasEdits());
}

TEST(EventEditing, AFailingCallbackLeavesTheEventAsItWasAndReportsTheError) {
  ZMPEventEditing host;
  Error error;
  // The first rename succeeds and the second fails on its null argument, so the test can tell
  // whether the earlier change is undone as well.
  std::vector<Entity> body = list(call("e", "setEventName", s("changed")), call("e", "setEventName", op("45")));
  ASSERT_TRUE(host.loadProgram(programWithRule(ruleRegistering("edit", 1, std::move(body))), &error));
  EXPECT_FALSE(host.handleEvent(event(), &error));
  expectCode(error, kZMPErrorDomain, kZMPErrorArgumentKind);
  EXPECT_EQ(host.eventContext().outputEvent().name(), "purchase");
}

TEST(EventEditing, RegistrationChecksItsArgumentsAndTheCallbackLimit) {
  auto handler = std::make_shared<ZMPEditingCallbackHandler>();
  ZMPRegisterCallbackNativeFunctionValue reg(handler);
  auto function = std::make_shared<ZMPFunctionValue>(u"f");
  auto options = std::make_shared<ZMPMapValue>();
  Error error;
  // The options map is still empty, so the arguments have the right count and kinds and only the
  // type is missing.
  reg.invokeWithEvaluatedArguments({ZMPNumber(0), function, options}, &error);
  expectCode(error, kZMPEditingErrorDomain, kZMPEditingErrorMissingType);
  // The error is reset before each check, so that every expected code comes from the call just
  // made.
  error = Error();
  reg.invokeWithEvaluatedArguments({ZMPNumber(0), ZMPNumber(1), options}, &error);
  expectCode(error, kZMPErrorDomain, kZMPErrorArgumentKind);
  error = Error();
  reg.invokeWithEvaluatedArguments({ZMPNumber(0), function}, &error);
  expectCode(error, kZMPErrorDomain, kZMPErrorArgumentCount);

  options->setValueForProperty(ZMPStringValue::stringValueWithUTF8("edit"), u"type");
  // The options name no priority, so every registration starts at key 1000 and takes the next free
  // one. The first gets 1000, the second 1001 and the last of the thousand 1999; one more is
  // refused.
  for (int i = 0; i < 1000; ++i) {
    error = Error();
    reg.invokeWithEvaluatedArguments({ZMPNumber(0), function, options}, &error);
    ASSERT_FALSE(ZMPHasError(&error)) << i;
  }
  EXPECT_EQ(handler->editKeys().front(), 1000);
  EXPECT_EQ(handler->editKeys().back(), 1999);
  reg.invokeWithEvaluatedArguments({ZMPNumber(0), function, options}, &error);
  expectCode(error, kZMPEditingErrorDomain, kZMPEditingErrorCallbackLimit);
}

namespace {
// Keeps a copy of every line in the order of arrival, so the test can inspect them after the
// scripts have run.
struct RecordingLogger : ZMPLoggerDelegate {
  struct Line {
    int64_t level;
    std::string message;
    std::vector<std::string> context;
    bool silent, monitored;
  };
  std::vector<Line> lines;
  void logWithLevel(int64_t level, const std::string& message, const std::vector<std::string>& context, bool silent,
                    bool monitored) override {
    lines.push_back({level, message, context, silent, monitored});
  }
};
}  // namespace

TEST(EventEditing, HostModulesForConfigurationMetadataAndLogging) {
  ZMPRuntime runtime;
  runtime.setModuleCreator(
      [] {
        // Only "three" has a value. For any other key the empty optional makes getValue fall back
        // to the default the script passes.
        return std::make_shared<ZMPKeyValueStore>(u"internal.remoteConfig", [](const std::string& key) {
          return key == "three" ? std::optional<std::string>("3") : std::nullopt;
        });
      },
      u"internal.remoteConfig");
  int provided = 0;
  runtime.setModuleCreator(
      [&provided] {
        return std::make_shared<ZMPObjectProvider>(u"internal.appMetadata", [&provided] {
          ++provided;
          return Value::dictionary({{"platform", "ios"}});
        });
      },
      u"internal.appMetadata");
  auto logger = std::make_shared<RecordingLogger>();
  // The module and the test share one logger, which is how the test sees the lines the scripts
  // write.
  runtime.setModuleCreator([logger] { return std::make_shared<ZMPMessageLogger>(logger); }, u"internal.logger");

  Error error;
  // Every run uses the same runtime, so variables declared by the first run are there for the
  // later ones. They also share one error, so the call meant to fail comes last.
  auto run = [&](std::vector<Entity> statements) { return runtime.executeStatements(statements, &error); };
  run(list(let("config", op("require", s("internal.remoteConfig"))),
           let("meta", op("require", s("internal.appMetadata"))), let("logger", op("require", s("internal.logger")))));
  ASSERT_FALSE(ZMPHasError(&error)) << error.description();

  ZMPValueRef missing = run(list(call("config", "getValue", s("absent"), n(7))));
  EXPECT_EQ(missing->kind(), ZMPValueKind::Number);
  EXPECT_EQ(missing->doubleValueOrError(&error), 7);
  ZMPValueRef three = run(list(call("config", "getValue", s("three"), n(7))));
  // A found value arrives as the text "3"; the numeric default does not turn it into a number.
  EXPECT_EQ(three->kind(), ZMPValueKind::String);

  ZMPValueRef first = run(list(op("meta")));
  ZMPValueRef second = run(list(op("meta")));
  EXPECT_EQ(first->kind(), ZMPValueKind::Map);
  EXPECT_NE(first, second) << "each call gives a new map";
  EXPECT_EQ(provided, 2);

  run(list(call("logger", "log", s("plain"))));
  // A leading number is the level and the text after it the message. Of the four context texts
  // only the first three are passed on.
  run(list(call("logger", "log", n(5), s("detailed"), s("a"), s("b"), s("c"), s("d"))));
  // The receiver is the logger's "silent" property and not a variable, so the call helper does not
  // fit.
  run(list(op("2", op("16", read("logger"), s("silent")), s("log"), op("7", n(6), s("quiet")))));
  ASSERT_FALSE(ZMPHasError(&error)) << error.description();
  ASSERT_EQ(logger->lines.size(), 3u);
  // Without a level the message is logged at level 4.
  EXPECT_EQ(logger->lines[0].level, 4);
  EXPECT_TRUE(logger->lines[0].context.empty());
  EXPECT_EQ(logger->lines[1].level, 5);
  EXPECT_EQ(logger->lines[1].context, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(logger->lines[2].silent);
  EXPECT_TRUE(logger->lines[2].monitored);
  EXPECT_EQ(run(list(op("logger")))->kind(), ZMPValueKind::Undefined);

  run(list(call("logger", "log")));
  expectCode(error, kZMPErrorDomain, kZMPErrorArgumentCount);
}

TEST(EventEditing, ScriptLevelsMapToMonitorLevels) {
  // The flags matter only for levels 5 and 6. Silence raises the result by one, 4 to 5 and 1 to 2,
  // and missing monitoring lowers it by one, 4 to 3 and 1 to 0. With both, silence wins. Level 9
  // is outside the known range and gets the same 6 as level 4.
  struct Case {
    int64_t level;
    int64_t plain, silent, unmonitored, silentUnmonitored;
  } cases[] = {{2, 8, 8, 8, 8}, {3, 7, 7, 7, 7}, {4, 6, 6, 6, 6}, {5, 4, 5, 3, 5}, {6, 1, 2, 0, 2}, {9, 6, 6, 6, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(ZIDPixieLogger::monitorLevelForScriptLevel(c.level, false, true), c.plain);
    EXPECT_EQ(ZIDPixieLogger::monitorLevelForScriptLevel(c.level, true, true), c.silent);
    EXPECT_EQ(ZIDPixieLogger::monitorLevelForScriptLevel(c.level, false, false), c.unmonitored);
    EXPECT_EQ(ZIDPixieLogger::monitorLevelForScriptLevel(c.level, true, false), c.silentUnmonitored);
  }
}
