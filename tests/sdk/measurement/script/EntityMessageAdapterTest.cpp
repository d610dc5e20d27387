// Programs from their wire bytes: decode, read into entity trees, convert and run.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ScriptTestSupport.h"
#include "sdk/measurement/messages/ZMPBRuntimeEntity.h"
#include "sdk/measurement/messages/ZMPBStreamCallbacks.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPRuntimeEntityConverter.h"
#include "sdk/measurement/script/ZMPRuntimeEntityMessageAdapter.h"

namespace script_test::entity_message_adapter_test {
using Adapter = ZMPRuntimeEntityMessageAdapter;

namespace {

// The encoding protoc makes of `text` as message `messageName` of the messages' test schema.
Data protocEncode(const std::string& messageName, const std::string& text) {
  const char* root = getenv("CORV_SOURCE_DIR");
  std::string protoDirectory = std::string(root != nullptr ? root : ".") + "/tests/sdk/measurement/messages";
  char pattern[] = "/tmp/zmp-adapter-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  std::string in = std::string(pattern) + ".txt";
  std::string out = std::string(pattern) + ".bin";
  std::ofstream(in) << text;
  std::string command =
      "protoc -I" + protoDirectory + " --encode=" + messageName + " measurement.proto < " + in + " > " + out + " 2>&1";
  int status = system(command.c_str());
  std::ifstream result(out, std::ios::binary);
  std::stringstream buffer;
  buffer << result.rdbuf();
  std::string bytes = buffer.str();
  remove(in.c_str());
  remove(out.c_str());
  remove(pattern);
  EXPECT_EQ(status, 0) << bytes;
  return Data(bytes.begin(), bytes.end());
}

Data bytesOf(const std::string& bytes) { return Data(bytes.begin(), bytes.end()); }

std::string varint(size_t value) {
  std::string out;
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    out.push_back(static_cast<char>(value != 0 ? byte | 0x80 : byte));
  } while (value != 0);
  return out;
}

// A program whose one instruction is `levels` statements "5", each the only operand of the one above.
// Written back to front, so that each level only appends.
Data nestedProgram(int levels) {
  const std::string header = "\x08\x04\x1A\x01"
                             "5";
  std::string reversed(header.rbegin(), header.rend());
  auto wrap = [&](const std::string& head, char tag) {
    std::string length = varint(reversed.size());
    reversed.append(length.rbegin(), length.rend());
    reversed.push_back(tag);
    reversed.append(head.rbegin(), head.rend());
  };
  for (int i = 1; i < levels; ++i) wrap(header, '\x12');
  wrap("", '\x0A');
  return Data(reversed.rbegin(), reversed.rend());
}

ZMPValueArray convertAll(const std::vector<ZMPRuntimeEntity>& entities, Error* error) {
  ZMPValueArray values;
  for (const auto& entity : entities) {
    values.push_back(ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(entity, error));
    if (ZMPHasError(error)) return {};
  }
  return values;
}

}  // namespace

TEST(ScriptEntityMessageAdapterTest, ProgramFromProtocBytesRunsToItsResult) {
  // var x; x = 6 * 7; true ? x + "!" : <number without value>
  // activity "rule": { k: x }
  Data bytes = protocEncode("Program", R"(
    instructions { type: 4 statement: "41" value { type: 1 string_value: "x" } }
    instructions { type: 4 statement: "3" value { type: 1 string_value: "x" }
      value { type: 4 statement: "26" value { type: 2 number_value: 6 } value { type: 2 number_value: 7 } } }
    instructions { type: 4 statement: "39" value { type: 3 boolean_value: true }
      value { type: 4 statement: "0" value { type: 4 statement: "15" value { type: 1 string_value: "x" } }
                                      value { type: 1 string_value: "!" } }
      value { type: 2 } }
    ogt_activities { activities { name: "rule" data { type: 4 statement: "8" value { type: 1 string_value: "k" }
      value { type: 4 statement: "15" value { type: 1 string_value: "x" } } } } }
  )");
  Error error;
  std::optional<Adapter::Program> program = Adapter::programFromData(bytes, &error);
  ASSERT_TRUE(program.has_value()) << error.description();
  ASSERT_EQ(program->instructions.size(), 3u);
  ASSERT_EQ(program->activities.size(), 1u);
  EXPECT_EQ(program->activities[0].name, "rule");
  ASSERT_EQ(program->activities[0].data.size(), 1u);

  TestRuntime runtime;
  ZMPValueArray statements = convertAll(program->instructions, &error);
  ASSERT_FALSE(ZMPHasError(&error)) << error.description();
  EXPECT_EQ(text(runtime.run(statements)), "42!");

  ZMPValueArray data = convertAll(program->activities[0].data, &error);
  ASSERT_EQ(data.size(), 1u);
  ZMPValueRef map = ZMPEvaluator::evaluateStatement(data[0], runtime.globalScope, &error);
  Value object = ZMPRuntimeEntityConverter::objectFromRuntimeValue(map, &error);
  ASSERT_FALSE(ZMPHasError(&error)) << error.description();
  EXPECT_EQ(object, Value(Value::Dictionary{{"k", Value(42.0)}}));

  // Without activities the instructions still load.
  program = Adapter::programFromData(protocEncode("Program", "instructions { type: 1 }"), &error);
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(program->instructions.size(), 1u);
  EXPECT_TRUE(program->activities.empty());
}

TEST(ScriptEntityMessageAdapterTest, FieldsAreCopiedOnlyWhenPresent) {
  auto entity = [](const std::string& text) {
    auto message = ZMPBRuntimeEntity::initWithBuffer(protocEncode("RuntimeEntity", text));
    if (message == nullptr) {
      ADD_FAILURE() << "does not decode: " << text;
      return ZMPRuntimeEntity();
    }
    Error error;
    std::optional<ZMPRuntimeEntity> out = Adapter::runtimeEntityFromMessage(*message, &error);
    EXPECT_TRUE(out.has_value()) << error.description();
    return out ? std::move(*out) : ZMPRuntimeEntity();
  };

  ZMPRuntimeEntity empty = entity("");
  EXPECT_FALSE(empty.type || empty.statement || empty.stringValue || empty.booleanValue || empty.numberValue);
  EXPECT_TRUE(empty.value.empty());
  Error error;
  ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(empty, &error);
  EXPECT_EQ(error.code(), kZMPErrorUnknownEntityType);

  // Zero, false and the empty text are present values, not absent ones.
  ZMPRuntimeEntity zeros = entity(R"(type: 2 number_value: 0 boolean_value: false string_value: "" statement: "")");
  EXPECT_EQ(zeros.type, 2);
  EXPECT_EQ(zeros.numberValue, 0.0);
  EXPECT_EQ(zeros.booleanValue, false);
  EXPECT_EQ(zeros.stringValue, "");
  EXPECT_EQ(zeros.statement, "");

  ZMPRuntimeEntity number = entity("type: 2");
  EXPECT_FALSE(number.numberValue.has_value());
  error = Error();
  EXPECT_TRUE(
      std::isnan(ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(number, &error)->doubleValueOrError(&error)));

  // Operands keep their order; a statement without a name still fails in conversion.
  ZMPRuntimeEntity nameless =
      entity(R"(type: 4 value { type: 1 string_value: "a" } value { type: 3 boolean_value: true }
                                        value { type: 4 statement: "7" })");
  ASSERT_EQ(nameless.value.size(), 3u);
  EXPECT_EQ(nameless.value[0].stringValue, "a");
  EXPECT_EQ(nameless.value[1].booleanValue, true);
  EXPECT_EQ(nameless.value[2].statement, "7");
  error = Error();
  ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(nameless, &error);
  EXPECT_EQ(error.code(), kZMPErrorStatementWithoutName);

  // An unknown type is kept as it came, for conversion to refuse.
  EXPECT_EQ(entity("type: 7").type, 7);
}

TEST(ScriptEntityMessageAdapterTest, HostileAndMalformedBytesFailCleanly) {
  Error error;
  // Statements nested to the one bound of decoder and converter read and convert; one level more
  // is refused as too deep, by the reader or, far deeper, by the decoder, without a crash.
  std::optional<Adapter::Program> program = Adapter::programFromData(nestedProgram(kZMPMaximumEntityDepth), &error);
  ASSERT_TRUE(program.has_value()) << error.description();
  EXPECT_FALSE(ZMPHasError(&error));
  EXPECT_EQ(convertAll(program->instructions, &error).size(), 1u);
  EXPECT_FALSE(ZMPHasError(&error));
  struct Deep {
    int levels;
    Error error;
  } deep[] = {{kZMPMaximumEntityDepth + 1, Error(kZMPErrorDomain, kZMPErrorBudgetExhausted)},
              {20000, Error(kCocoaErrorDomain, kZMPProgramCorruptDataErrorCode)}};
  for (const auto& d : deep) {
    Error failed;
    EXPECT_FALSE(Adapter::programFromData(nestedProgram(d.levels), &failed).has_value()) << d.levels;
    EXPECT_EQ(failed, d.error) << d.levels;
    EXPECT_EQ(Adapter::failureReason(failed), "too deep") << d.levels;
  }

  const std::string malformed[] = {
      std::string("\x0A\x05\x08", 3),          // length past the end
      std::string("\x08", 1),                  // field without its value
      std::string("\x0F", 1),                  // wire type that does not exist
      std::string("\x0A\x02\x08\x80", 4),      // truncated number inside an instruction
      std::string("\x0A\x03\x31\x00\x00", 5),  // instruction holding a number cut short
  };
  for (const std::string& bytes : malformed) {
    Error bad;
    EXPECT_FALSE(Adapter::programFromData(bytesOf(bytes), &bad).has_value());
    EXPECT_EQ(bad, Error(kCocoaErrorDomain, kZMPProgramCorruptDataErrorCode));
    EXPECT_EQ(Adapter::failureReason(bad), "malformed");
  }
  // A text longer than a decode accepts is too large.
  std::string longText =
      "\x08\x01\x22" + varint(kZMPBMaxDecodedValueLength + 1) + std::string(kZMPBMaxDecodedValueLength + 1, 'x');
  Error large;
  EXPECT_FALSE(Adapter::programFromData(bytesOf("\x0A" + varint(longText.size()) + longText), &large).has_value());
  EXPECT_EQ(Adapter::failureReason(large), "too large");

  // A text that is not UTF-8 is refused rather than read as an absent field.
  for (const std::string& bytes :
       {std::string("\x0A\x06\x08\x01\x22\x02\xC3\x28", 8), std::string("\x0A\x06\x08\x04\x1A\x02\xC3\x28", 8),
        std::string("\x12\x06\x0A\x04\x0A\x02\xC3\x28", 8)}) {
    Error text;
    EXPECT_FALSE(Adapter::programFromData(bytesOf(bytes), &text).has_value());
    EXPECT_EQ(text, Error(kZMPErrorDomain, kZMPErrorUnconvertibleHostObject));
    EXPECT_EQ(Adapter::failureReason(text), "malformed");
  }

  // No bytes are an empty program.
  program = Adapter::programFromData(Data(), &error);
  ASSERT_TRUE(program.has_value());
  EXPECT_TRUE(program->instructions.empty() && program->activities.empty());
}

}  // namespace script_test::entity_message_adapter_test
