// Every wire message, driven from its description: round trip, independent decoding by protoc,
// the all-absent message, and malformed input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "MessageTestSupport.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/Text.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBMessageEngine.h"

namespace {

// Runs one parameterised suite over the whole descriptor table, so each test body handles any
// message by walking its slots, flags and tag order instead of naming fields. The usual path is
// makeMessage, then populate, then protoBuffer, after which the bytes go to our own decoder or to
// protoc. Two sources outside the encoder check the result: protoc's output and the text of
// measurement.proto, which schemaFields reads with regular expressions. Tests that hold a
// LogCapture also check what the message layer logged on the way.
std::vector<const ZMPBMessageDescriptor*> allMessages() {
  size_t count = 0;
  const ZMPBMessageDescriptor* const* all = ZMPBAllMessageDescriptors(&count);
  return {all, all + count};
}

// The parameter is a borrowed pointer into the descriptor table. Each TEST_P dereferences it
// without a check, so the table must hold no null entries.
class EveryMessage : public ::testing::TestWithParam<const ZMPBMessageDescriptor*> {};

// A null result is how callers tell rejected input from an empty message: zero bytes decode to a
// real object with nothing set.
std::shared_ptr<ZMPBMessageObject> decodeObject(const ZMPBMessageDescriptor& message, const Data& bytes) {
  MessageInfo* record = ZMPBMessageObject::decodeRecord(message, bytes.data(), bytes.size());
  return record != nullptr ? std::make_shared<ZMPBMessageObject>(message, record) : nullptr;
}

// The encoding of `message` with every slot set, nested two levels deep, from `seed`.
Data populatedBytes(const ZMPBMessageDescriptor& message, int seed) {
  auto populated = makeMessage(message);
  populate(populated.get(), 2, seed);
  // protoBuffer yields an optional; the round-trip test is where its having a value is asserted
  // for each message.
  return *populated->protoBuffer();
}

// The text of group index of a match in text; empty when the group took no part.
std::string groupText(const std::string& text, const TextCheckingResult& match, size_t index) {
  Range range = match.rangeAtIndex(index);
  return range.found() ? Text::substringWithRange(text, range) : std::string();
}

// A pattern that doesn't compile is reported as a test failure and then counts as no match, so an
// EXPECT_FALSE around this call can't pass silently on a broken pattern.
bool contains(const std::string& text, const std::string& pattern) {
  auto expression = RegularExpression::regularExpressionWithPattern(pattern, 0);
  EXPECT_TRUE(expression) << pattern;
  return expression && expression->firstMatchInString(text).has_value();
}

// Top-level field numbers of protoc's raw decoding, with how often each occurs.
std::map<uint32_t, int> topLevelFields(const std::string& text) {
  std::map<uint32_t, int> fields;
  std::istringstream in(text);
  std::string line;
  // The digits must stand at the very start of the line. Nested fields are indented by protoc and
  // so drop out: "3: 5" and "3 {" both count for field 3, while "  1: 2" counts for nothing.
  static const auto field = RegularExpression::regularExpressionWithPattern(R"(^(\d+)(: | \{))", 0);
  while (std::getline(in, line)) {
    if (auto match = field->firstMatchInString(line)) {
      fields[static_cast<uint32_t>(std::stoul(groupText(line, *match, 1)))] += 1;
    }
  }
  return fields;
}

// The fields of one message in the test schema, in tag order: "tag label type name".
std::vector<std::string> schemaFields(const std::string& messageName) {
  // Without CORV_SOURCE_DIR the path is relative, so the test then has to run from the source
  // root.
  std::ifstream in(std::string(getenv("CORV_SOURCE_DIR") ? getenv("CORV_SOURCE_DIR") : ".") +
                   "/tests/sdk/measurement/messages/measurement.proto");
  std::stringstream text;
  text << in.rdbuf();
  std::string proto = text.str();
  // The body ends at the first closing brace, so messages in the schema can't contain nested
  // blocks. The space and brace after the name keep "Event" from matching "EventConfig", and the
  // leading keyword keeps "Setting" from matching "PsmSetting".
  auto body = RegularExpression::regularExpressionWithPattern("message " + messageName + " \\{([^}]*)\\}", 0)
                  ->firstMatchInString(proto);
  EXPECT_TRUE(body) << messageName;
  // Keyed by number, so the result comes out in tag order whatever the order of lines in the
  // schema.
  std::map<uint32_t, std::string> fields;
  // Groups are label, type, name, number and the enum marker. The part up to the semicolon skips
  // options such as a declared default, which the table comparison leaves out.
  static const auto field = RegularExpression::regularExpressionWithPattern(
      R"((optional|repeated) (\w+) (\w+) = (\d+)[^;]*;( *// enum)?)", 0);
  std::string rest = body ? groupText(proto, *body, 1) : std::string();
  for (const auto& m : field->matchesInString(rest)) {
    // The trailing "// enum" marker overrides the declared type: "optional int32 status = 3; //
    // enum" gives "3 optional enum status". Removing such a marker from the schema therefore
    // changes the expected type.
    std::string type = m.rangeAtIndex(5).found() ? "enum" : groupText(rest, m, 2);
    std::string tag = groupText(rest, m, 4);
    fields[static_cast<uint32_t>(std::stoul(tag))] =
        tag + " " + groupText(rest, m, 1) + " " + type + " " + groupText(rest, m, 3);
  }
  std::vector<std::string> out;
  for (const auto& [tag, line] : fields) out.push_back(line);
  return out;
}

// Spells the type bits the way the schema does, so both sides compare as plain strings. Flags with
// no known type bit, or with several, end in "?", which no schema type can equal.
std::string typeName(const ZMPBFieldDescriptor& field) {
  switch (field.flags & kZMPBTypeMask) {
    case kZMPBTypeBool: return "bool";
    case kZMPBTypeEnum: return "enum";
    case kZMPBTypeInt32: return "int32";
    case kZMPBTypeUInt32: return "uint32";
    case kZMPBTypeInt64: return "int64";
    case kZMPBTypeUInt64: return "uint64";
    case kZMPBTypeFloat: return "float";
    case kZMPBTypeDouble: return "double";
    case kZMPBTypeString: return "string";
    case kZMPBTypeBytes: return "bytes";
    case kZMPBTypeMessage: return field.message->name;
  }
  return "?";
}

TEST(MessageTable, HasFortyTwoMessagesWithTheirSlotCounts) {
  std::map<std::string, uint32_t> expected = {{"AdCampaignInfo", 8},
                                              {"AppProperty", 7},
                                              {"Audience", 5},
                                              {"AudienceLeafFilterResult", 4},
                                              {"ClientProperty", 5},
                                              {"ConsentConfig", 5},
                                              {"ConsentDefaultEntry", 2},
                                              {"ConsentDelegationEntry", 2},
                                              {"CorePlatformServiceEntry", 2},
                                              {"CustomProperty", 2},
                                              {"DataControl", 3},
                                              {"DynamicFilterResultTimestamp", 2},
                                              {"Event", 5},
                                              {"EventConfig", 4},
                                              {"EventFilter", 8},
                                              {"EventParam", 6},
                                              {"Experiment", 2},
                                              {"ExperimentRequest", 2},
                                              {"ExperimentResponse", 2},
                                              {"Filter", 4},
                                              {"Flag", 5},
                                              {"MeasurementBatch", 4},
                                              {"MeasurementBundle", 53},
                                              {"MeasurementConfig", 16},
                                              {"NumberFilter", 5},
                                              {"OgtActivities", 1},
                                              {"OgtActivity", 2},
                                              {"Program", 2},
                                              {"PropertyFilter", 6},
                                              {"PsmSetting", 3},
                                              {"Region", 2},
                                              {"ResultData", 4},
                                              {"RuntimeEntity", 6},
                                              {"SdkResponse", 3},
                                              {"SequenceFilterResultTimestamp", 2},
                                              {"Setting", 2},
                                              {"SztmSetting", 4},
                                              {"SkAdNetworkConversionValueRequest", 6},
                                              {"SkAdNetworkConversionValueResponse", 8},
                                              {"Snapshot", 2},
                                              {"StringFilter", 4},
                                              {"UserAttribute", 6}};
  // The maps are compared whole, so a message that is missing, extra or of another slot count
  // fails.
  std::map<std::string, uint32_t> actual;
  for (const auto* message : allMessages()) {
    actual[message->name] = message->slotCount;
    for (uint32_t slot = 0; slot < message->slotCount; ++slot) {
      uint32_t flags = message->flags[slot];
      uint32_t type = flags & kZMPBTypeMask;
      // typeName and populate switch on the masked value, so a slot with two type bits or none
      // would fall through to their default cases.
      EXPECT_EQ(__builtin_popcount(type), 1) << message->name << " slot " << slot;
      // The inequality of two booleans is an exclusive or: a slot is either repeated or singular,
      // not both and not neither.
      EXPECT_NE((flags & kZMPBRepeated) != 0, (flags & kZMPBSingular) != 0) << message->name << " slot " << slot;
      // The test helpers follow field.message for message slots without a null check, which relies
      // on this rule.
      EXPECT_EQ(type == kZMPBTypeMessage, message->fields[slot].message != nullptr)
          << message->name << " slot " << slot;
    }
  }
  EXPECT_EQ(actual, expected);
}

TEST_P(EveryMessage, FieldTableAgreesWithTheIndependentSchema) {
  const ZMPBMessageDescriptor& message = *GetParam();
  std::vector<std::string> table;
  for (uint32_t k = 0; k < message.slotCount; ++k) {
    // tagOrder[k] is the slot with the k-th smallest tag: slots with tags 5, 1 and 3 need the
    // order 1, 2, 0. As schemaFields sorts by number, a wrong order fails here just like a wrong
    // tag.
    const ZMPBFieldDescriptor& field = message.fields[message.tagOrder[k]];
    table.push_back(std::to_string(field.tag) + ((field.flags & kZMPBRepeated) ? " repeated " : " optional ") +
                    typeName(field) + " " + field.name);
  }
  EXPECT_EQ(table, schemaFields(message.name));
}

TEST_P(EveryMessage, RoundTripsEverySlotThroughEncodeDecodeAndCopy) {
  const ZMPBMessageDescriptor& message = *GetParam();
  LogCapture log;
  auto original = makeMessage(message);
  populate(original.get(), 2, 1);
  auto bytes = original->protoBuffer();
  ASSERT_TRUE(bytes.has_value());
  ASSERT_FALSE(bytes->empty());

  auto decoded = decodeObject(message, *bytes);
  ASSERT_NE(decoded, nullptr);
  std::string why;
  EXPECT_TRUE(sameRecords(message, original->messageInfo(), decoded->messageInfo(), &why)) << why;
  // Stricter than comparing records: it also pins the order of fields and the exact form of each
  // value in the encoding.
  EXPECT_EQ(decoded->protoBuffer(), bytes);

  MessageInfo* copy = nullptr;
  ASSERT_EQ(message.functions->copyMessageInfo(&copy, original->messageInfo()), 1);
  original.reset();  // the copy owns everything it holds
  // Compared with the decoded record, since the original's object has been released by now.
  EXPECT_TRUE(sameRecords(message, decoded->messageInfo(), copy, &why)) << why;
  // The copy is a bare record with no object around it, so the test has to free it itself.
  EXPECT_EQ(message.functions->freeMessageInfo(copy), 1);
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(log.lines().empty()) << log.texts().front();
}

// A decoded tree keeps its values in one arena; every field of it can still be changed, cleared
// and decoded into again, and the tree frees with nothing left behind (the sanitizers' leak check).
TEST_P(EveryMessage, DecodedMessagesTakeChangesAndFreeCleanly) {
  const ZMPBMessageDescriptor& message = *GetParam();
  LogCapture log;
  Data bytes = populatedBytes(message, 1);
  auto wanted = makeMessage(message);
  // Built from nothing with seed 5, as the model for a record that starts from decoded seed 1
  // values. An unsigned 32-bit slot 0, for example, has to go from 2 to 6.
  populate(wanted.get(), 2, 5);

  auto changed = decodeObject(message, bytes);
  ASSERT_NE(changed, nullptr);
  populate(changed.get(), 2, 5);
  std::string why;
  EXPECT_TRUE(sameRecords(message, wanted->messageInfo(), changed->messageInfo(), &why)) << why;
  EXPECT_EQ(changed->protoBuffer(), wanted->protoBuffer());

  auto cleared = decodeObject(message, bytes);
  ASSERT_NE(cleared, nullptr);
  for (uint32_t slot = 0; slot < message.slotCount; ++slot) ZMPBClearField(cleared.get(), static_cast<int32_t>(slot));
  // The optional must hold zero bytes; a failed encoding, which has no value, would not compare
  // equal to empty Data.
  EXPECT_EQ(cleared->protoBuffer(), Data());

  // Decoding again into records that hold values of their own: a decoded one and a built one.
  auto redecoded = decodeObject(message, bytes);
  ASSERT_NE(redecoded, nullptr);
  // The record already holds the same values, so this shows that decoding replaces them. If
  // repeated fields were appended to, they would have four elements instead of two and the bytes
  // would differ.
  EXPECT_EQ(message.functions->decode(bytes.data(), static_cast<uint32_t>(bytes.size()), redecoded->messageInfo()), 1);
  EXPECT_EQ(redecoded->protoBuffer(), bytes);
  EXPECT_EQ(message.functions->decode(bytes.data(), static_cast<uint32_t>(bytes.size()), wanted->messageInfo()), 1);
  EXPECT_TRUE(log.lines().empty()) << log.texts().front();
}

TEST_P(EveryMessage, ProtocReadsOurEncodingWithTheSchemasNumbersAndNames) {
  const ZMPBMessageDescriptor& message = *GetParam();
  auto populated = makeMessage(message);
  // One level of nesting sets each slot of the message itself, nested messages included, since the
  // depth limit only stops populate below that.
  populate(populated.get(), 1, 4);
  auto bytes = populated->protoBuffer();
  ASSERT_TRUE(bytes.has_value());

  std::map<uint32_t, int> expected;
  for (uint32_t slot = 0; slot < message.slotCount; ++slot) {
    // populate puts two elements in a repeated field and each must appear under its own tag. A
    // packed encoding would show up in the raw output as a single value and give 1.
    expected[message.fields[slot].tag] = (message.flags[slot] & kZMPBRepeated) ? 2 : 1;
  }
  EXPECT_EQ(topLevelFields(protocDecodeRaw(*bytes)), expected);

  // With the independent schema every field is known by its name: a tag or wire type that differed
  // from the schema would show up as a bare number.
  std::string named = protocDecode(message.name, *bytes);
  // The optional white space finds a bare number at any nesting depth, whereas the name check
  // below allows no indentation and so covers only the message's own fields.
  EXPECT_FALSE(contains(named, R"((^|\n)\s*\d+(: | \{))")) << named;
  for (uint32_t slot = 0; slot < message.slotCount; ++slot) {
    std::string name = message.fields[slot].name;
    EXPECT_TRUE(contains(named, "(^|\n)" + name + "(: | \\{)")) << name << "\n" << named;
  }
}

TEST_P(EveryMessage, AbsentFieldsReadAsUnsetWithoutDeclaredDefaults) {
  const ZMPBMessageDescriptor& message = *GetParam();
  LogCapture log;
  // Zero bytes are the valid encoding of a message with no field set, so this must decode rather
  // than fail.
  auto empty = decodeObject(message, Data());
  ASSERT_NE(empty, nullptr);
  for (uint32_t slot = 0; slot < message.slotCount; ++slot) {
    int32_t s = static_cast<int32_t>(slot);
    uint32_t flags = message.flags[slot];
    if (flags & kZMPBRepeated) {
      // A repeated field counts as present even without elements and reads as an empty array, not
      // as a missing one.
      EXPECT_TRUE(ZMPBHasField(empty.get(), s));
      auto values = ZMPBGetArray(empty.get(), s);
      ASSERT_TRUE(values.has_value());
      EXPECT_TRUE(values->empty());
      continue;
    }
    EXPECT_FALSE(ZMPBHasField(empty.get(), s)) << message.name << " slot " << slot;
    if (flags & kZMPBTypeBool) { EXPECT_FALSE(ZMPBGetBool(empty.get(), s)); }
    // Enums and unsigned 32-bit fields share the signed 32-bit accessor, as unsigned 64-bit fields
    // share the signed 64-bit one below.
    if (flags & (kZMPBTypeEnum | kZMPBTypeInt32 | kZMPBTypeUInt32)) { EXPECT_EQ(ZMPBGetInt32(empty.get(), s), 0); }
    if (flags & (kZMPBTypeInt64 | kZMPBTypeUInt64)) { EXPECT_EQ(ZMPBGetInt64(empty.get(), s), 0); }
    if (flags & kZMPBTypeDouble) { EXPECT_EQ(ZMPBGetDouble(empty.get(), s), 0.0); }
    if (flags & kZMPBTypeString) { EXPECT_FALSE(ZMPBGetString(empty.get(), s).has_value()); }
  }
  // Checked after the getters, so it also shows that reading an absent field doesn't create a
  // value in the record.
  EXPECT_EQ(empty->protoBuffer(), Data());
  EXPECT_TRUE(log.lines().empty());
}

TEST_P(EveryMessage, TruncatedAndGarbageInputFailsCleanly) {
  const ZMPBMessageDescriptor& message = *GetParam();
  LogCapture log;
  Data bytes = populatedBytes(message, 2);

  // Keeps the number of prefixes bounded for long messages: 2,000 bytes give step 5 and 400
  // prefixes, while 300 bytes give step 1 and every length. The lower bound of 1 keeps a short
  // message from looping forever on a zero step.
  size_t step = std::max<size_t>(1, bytes.size() / 400);
  for (size_t length = 0; length < bytes.size(); length += step) {
    Data prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    size_t before = log.lines().size();
    // A cut that falls between two fields leaves a valid shorter message, so a prefix may decode.
    // Only a refusal is required to leave a log line.
    if (decodeObject(message, prefix) == nullptr) {
      // Asserted rather than expected, because back() below must not be called on an empty list.
      ASSERT_GT(log.lines().size(), before);
      EXPECT_NE(log.lines().back().text.find("decoder failed"), std::string::npos) << log.lines().back().text;
    }
  }
  // Changed bytes and random bytes: any outcome but a crash, a leak or an unterminated run.
  srand(1234);
  for (int round = 0; round < 300; ++round) {
    Data mutated = bytes;
    // Changes one to four bytes, depending on the round. An index can come up twice, and the new
    // byte can equal the old one.
    for (int flips = 0; flips < 1 + round % 4; ++flips) {
      mutated[static_cast<size_t>(rand()) % mutated.size()] = static_cast<uint8_t>(rand());
    }
    decodeObject(message, mutated);
    // Between 0 and 47 bytes, so the empty input is among the possible cases.
    Data garbage(static_cast<size_t>(rand() % 48));
    for (auto& byte : garbage) byte = static_cast<uint8_t>(rand());
    decodeObject(message, garbage);
  }
}

// The message name becomes the last part of the test name. GoogleTest requires these suffixes to
// be unique and free of punctuation, so the names in the table must be too.
INSTANTIATE_TEST_SUITE_P(Messages, EveryMessage, ::testing::ValuesIn(allMessages()),
                         [](const ::testing::TestParamInfo<const ZMPBMessageDescriptor*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
