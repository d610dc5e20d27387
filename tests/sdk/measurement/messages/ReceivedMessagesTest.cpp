// Messages the system receives (configuration, experiment response, program) read through their
// classes, and the flag and filter-result helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "MessageTestSupport.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBAudience.h"
#include "sdk/measurement/messages/ZMPBConsentConfig.h"
#include "sdk/measurement/messages/ZMPBConsentDefaultEntry.h"
#include "sdk/measurement/messages/ZMPBEventFilter.h"
#include "sdk/measurement/messages/ZMPBExperiment.h"
#include "sdk/measurement/messages/ZMPBExperimentResponse.h"
#include "sdk/measurement/messages/ZMPBFilter.h"
#include "sdk/measurement/messages/ZMPBFlag.h"
#include "sdk/measurement/messages/ZMPBMeasurementConfig.h"
#include "sdk/measurement/messages/ZMPBMessageHelpers.h"
#include "sdk/measurement/messages/ZMPBNumberFilter.h"
#include "sdk/measurement/messages/ZMPBOgtActivities.h"
#include "sdk/measurement/messages/ZMPBOgtActivity.h"
#include "sdk/measurement/messages/ZMPBProgram.h"
#include "sdk/measurement/messages/ZMPBPsmSetting.h"
#include "sdk/measurement/messages/ZMPBResultData.h"
#include "sdk/measurement/messages/ZMPBRuntimeEntity.h"
#include "sdk/measurement/messages/ZMPBSdkResponse.h"
#include "sdk/measurement/messages/ZMPBSetting.h"
#include "sdk/measurement/messages/ZMPBSnapshot.h"
#include "sdk/measurement/messages/ZMPBStringFilter.h"

namespace {

// Feeds messages written in protobuf text form through protoc, decodes the bytes with the typed
// classes and follows nested fields with the accessors, so the decoder is tested against an
// encoder other than our own. One test then cuts or alters such bytes and expects the whole
// message to be refused. The other tests build objects directly to pin down the rules of
// ZMPBFlagValue, ZMPBFlagWithNameAndValue and ZMPBResultDataFilterResult. This program text serves
// three of the tests, so a change to it affects all of them.
const char* kProgramText = R"(
  instructions { type: 4 statement: "define" value { type: 1 string_value: "x" }
                 value { type: 4 statement: "add" value { type: 2 number_value: 1.5 } value { type: 3 boolean_value: true } } }
  ogt_activities { activities { name: "edit" data { type: 4 statement: "map" } } }
)";

// Bytes in the text form of a protoc bytes field.
std::string escaped(const Data& bytes) {
  std::string out;
  // The longest escape is a backslash, three digits and the terminator, five characters in all.
  char octal[8];
  for (uint8_t byte : bytes) {
    // Always three digits, so a digit that follows can't be read as part of the escape: the bytes
    // 10 and 49 give \012\061.
    snprintf(octal, sizeof octal, "\\%03o", byte);
    out += octal;
  }
  return out;
}

TEST(ReceivedMessages, ConfigurationReadsThroughItsClasses) {
  // Encoded by itself first, so the configuration can carry it as a plain bytes value and the test
  // can later compare what was stored with exactly these bytes.
  const Data program = protocEncode("Program", kProgramText);
  Data bytes = protocEncode("MeasurementConfig", std::string(R"(
    version: 42
    zud_app_id: "1:app"
    settings { name: "measurement.upload.max" value: "100" }
    audiences {
      audience_id: 7
      event_filters {
        filter_id: 1 event_name: "purchase"
        filters { param_name: "value" number_filter { comparison_type: 4 min_comparison_value: "1" max_comparison_value: "5" }
                  string_filter { match_type: 6 expression_list: "a" expression_list: "b" } complement: true }
        event_count_filter { comparison_type: 2 comparison_value: "3" }
        session_scoped: true
      }
    }
    dynamic_event_editing: ")") + escaped(program) + R"("
    data_controls { name: "device_model" opt_out_regions { field_1: "EU" } }
    consent_config { defaults { consent_type: 1 consent_value: 2 } defaults { consent_type: 5 consent_value: 3 } field_4: true }
    psm_setting { }
  )");
  LogCapture log;
  auto config = ZMPBMeasurementConfig::initWithBuffer(bytes);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(ZMPBGetInt64(config.get(), ZMPBMeasurementConfig::version), 42);
  EXPECT_EQ(ZMPBGetString(config.get(), ZMPBMeasurementConfig::zud_app_id), "1:app");
  auto settings = *ZMPBGetMessageArray<ZMPBSetting>(config.get(), ZMPBMeasurementConfig::settings);
  // Asserted before indexing, here and for the lists below, so a short list ends the test instead
  // of being read past its end.
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(ZMPBGetString(settings[0].get(), ZMPBSetting::value), "100");

  auto audiences = *ZMPBGetMessageArray<ZMPBAudience>(config.get(), ZMPBMeasurementConfig::audiences);
  ASSERT_EQ(audiences.size(), 1u);
  auto eventFilters = *ZMPBGetMessageArray<ZMPBEventFilter>(audiences[0].get(), ZMPBAudience::event_filters);
  ASSERT_EQ(eventFilters.size(), 1u);
  EXPECT_TRUE(ZMPBGetBool(eventFilters[0].get(), ZMPBEventFilter::session_scoped));
  // Left out of the text above, unlike session_scoped, so it must read as unset and not merely as
  // false.
  EXPECT_FALSE(ZMPBHasField(eventFilters[0].get(), ZMPBEventFilter::dynamic));
  auto count = ZMPBGetMessage<ZMPBNumberFilter>(eventFilters[0].get(), ZMPBEventFilter::event_count_filter);
  EXPECT_EQ(ZMPBGetString(count.get(), ZMPBNumberFilter::comparison_value), "3");
  auto filters = *ZMPBGetMessageArray<ZMPBFilter>(eventFilters[0].get(), ZMPBEventFilter::filters);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_TRUE(ZMPBGetBool(filters[0].get(), ZMPBFilter::complement));
  auto number = ZMPBGetMessage<ZMPBNumberFilter>(filters[0].get(), ZMPBFilter::number_filter);
  EXPECT_EQ(ZMPBGetInt32(number.get(), ZMPBNumberFilter::comparison_type), 4);
  EXPECT_EQ(ZMPBGetString(number.get(), ZMPBNumberFilter::max_comparison_value), "5");
  auto string = ZMPBGetMessage<ZMPBStringFilter>(filters[0].get(), ZMPBFilter::string_filter);
  // Compares the whole array, so the order of the two strings counts as well as their values.
  EXPECT_EQ(ZMPBGetArray(string.get(), ZMPBStringFilter::expression_list), (Value::Array{Value("a"), Value("b")}));

  auto consent = ZMPBGetMessage<ZMPBConsentConfig>(config.get(), ZMPBMeasurementConfig::consent_config);
  ASSERT_NE(consent, nullptr);
  EXPECT_TRUE(ZMPBGetBool(consent.get(), ZMPBConsentConfig::field_4));
  auto defaults = *ZMPBGetMessageArray<ZMPBConsentDefaultEntry>(consent.get(), ZMPBConsentConfig::defaults);
  ASSERT_EQ(defaults.size(), 2u);
  // Reading the second entry shows that repeated messages keep the order in which they arrived.
  EXPECT_EQ(ZMPBGetInt32(defaults[1].get(), ZMPBConsentDefaultEntry::consent_type), 5);

  // Present but empty: none of its three declared defaults (14, 11, 60) reaches the record.
  auto psm = ZMPBGetMessage<ZMPBPsmSetting>(config.get(), ZMPBMeasurementConfig::psm_setting);
  ASSERT_NE(psm, nullptr);
  // These are all the slots of a PsmSetting, whose count in the message table is three.
  for (int32_t slot : {0, 1, 2}) {
    EXPECT_FALSE(ZMPBHasField(psm.get(), slot));
    EXPECT_EQ(ZMPBGetInt32(psm.get(), slot), 0);
  }
  // Neither of these fields appears in the text: a nested message that is present but empty, as
  // above, differs from one that is absent.
  EXPECT_FALSE(ZMPBHasField(config.get(), ZMPBMeasurementConfig::sztm_setting));
  EXPECT_FALSE(ZMPBHasField(config.get(), ZMPBMeasurementConfig::field_8));

  // Storing the configuration without its audiences.
  ZMPBSetArray(config.get(), ZMPBMeasurementConfig::audiences, std::nullopt);
  auto stored = ZMPBMeasurementConfig::initWithBuffer(*config->protoBuffer());
  EXPECT_EQ(ZMPBGetArray(stored.get(), ZMPBMeasurementConfig::audiences, &ZMPBAudience::messageClass())->size(), 0u);
  // Programs stay the bytes they arrived as, decoded apart when the editing host is set up.
  EXPECT_EQ(ZMPBGetArray(stored.get(), ZMPBMeasurementConfig::dynamic_event_editing), (Value::Array{Value(program)}));
  EXPECT_TRUE(log.lines().empty());
}

// One class serves each level of the tree: the "define" entity holds the text "x" and an "add"
// entity, which in turn holds 1.5 and true. Operands are told apart only by position, so their
// order matters.
TEST(ReceivedMessages, ProgramEntitiesNestInOrder) {
  auto program = ZMPBProgram::initWithBuffer(protocEncode("Program", kProgramText));
  ASSERT_NE(program, nullptr);
  auto instructions = *ZMPBGetMessageArray<ZMPBRuntimeEntity>(program.get(), ZMPBProgram::instructions);
  ASSERT_EQ(instructions.size(), 1u);
  EXPECT_EQ(ZMPBGetString(instructions[0].get(), ZMPBRuntimeEntity::statement), "define");
  auto operands = *ZMPBGetMessageArray<ZMPBRuntimeEntity>(instructions[0].get(), ZMPBRuntimeEntity::value);
  ASSERT_EQ(operands.size(), 2u);
  EXPECT_EQ(ZMPBGetString(operands[0].get(), ZMPBRuntimeEntity::string_value), "x");
  auto inner = *ZMPBGetMessageArray<ZMPBRuntimeEntity>(operands[1].get(), ZMPBRuntimeEntity::value);
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(ZMPBGetDouble(inner[0].get(), ZMPBRuntimeEntity::number_value), 1.5);
  EXPECT_TRUE(ZMPBGetBool(inner[1].get(), ZMPBRuntimeEntity::boolean_value));
  auto activities = ZMPBGetMessage<ZMPBOgtActivities>(program.get(), ZMPBProgram::ogt_activities);
  // at(0) throws on an empty list, so a missing element fails the test. The element is copied out
  // before the temporary array goes away.
  auto activity = ZMPBGetMessageArray<ZMPBOgtActivity>(activities.get(), ZMPBOgtActivities::activities)->at(0);
  EXPECT_EQ(ZMPBGetString(activity.get(), ZMPBOgtActivity::name), "edit");

  // A program without activities still decodes, and the message field reads as absent instead of
  // as an empty object.
  auto withoutActivities = ZMPBProgram::initWithBuffer(protocEncode("Program", "instructions { type: 1 }"));
  EXPECT_FALSE(ZMPBHasField(withoutActivities.get(), ZMPBProgram::ogt_activities));
}

// Each case goes through three steps: the intact bytes must decode, then the same bytes one short,
// and then with a changed wire type, must give null and no partly filled object.
TEST(ReceivedMessages, MalformedConfigurationResponseAndProgramFailWhole) {
  struct Case {
    std::string name;
    std::string text;
    // Each class has its own initWithBuffer with its own return type, so the cases wrap it in a
    // function that only tells whether an object came back.
    std::function<bool(const Data&)> decodes;
  };
  std::vector<Case> cases = {
      {"MeasurementConfig", "version: 1 settings { name: \"a\" value: \"b\" } psm_setting { psm_prefix_email: 3 }",
       [](const Data& d) { return ZMPBMeasurementConfig::initWithBuffer(d) != nullptr; }},
      {"ExperimentResponse",
       "snapshots { sdk_name: \"s\" experiments { experiment_id: 1 flags { name: \"f\" } } } sdk_responses { status: 3 "
       "snapshot { } }",
       [](const Data& d) { return ZMPBExperimentResponse::initWithBuffer(d) != nullptr; }},
      {"Program", kProgramText, [](const Data& d) { return ZMPBProgram::initWithBuffer(d) != nullptr; }},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so the last line read below can't come from the case before it.
    LogCapture log;
    Data bytes = protocEncode(c.name, c.text);
    // Shows that the bytes are good to begin with; otherwise the refusals below would prove
    // nothing.
    ASSERT_TRUE(c.decodes(bytes)) << c.name;
    // The last byte belongs to the last field, so without it that field is incomplete, whichever
    // field the encoder wrote last.
    Data cut(bytes.begin(), bytes.end() - 1);
    EXPECT_FALSE(c.decodes(cut)) << c.name;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The last line must name the outer message, even when the cut lies inside a nested one.
    EXPECT_EQ(log.lines().back().text.rfind("<ERROR> " + c.name + " decoder failed: ", 0), 0u)
        << log.lines().back().text;
    Data wrongType = bytes;
    // The low three bits of a tag are the wire type and the bits above them the field number. A
    // first byte of 0x0A, field 1 with a length, becomes 0x0D, still field 1 but now a fixed
    // 32-bit value.
    wrongType[0] = static_cast<uint8_t>((wrongType[0] & 0xF8) | 5);  // first field as a 32-bit value
    EXPECT_FALSE(c.decodes(wrongType)) << c.name;
  }
}

// Snapshots occur in two places, in the response's own list and inside an SDK response, and both
// must be readable through the same class.
TEST(ReceivedMessages, ExperimentResponseCarriesSnapshotsAndStatuses) {
  auto response = ZMPBExperimentResponse::initWithBuffer(protocEncode("ExperimentResponse", R"(
    snapshots { sdk_name: "s" experiments { experiment_id: 9 flags { name: "f" int_value: 3 string_value: "x" } } }
    sdk_responses { sdk_name: "s" status: 3 snapshot { sdk_name: "inner" } }
  )"));
  ASSERT_NE(response, nullptr);
  auto snapshot = ZMPBGetMessageArray<ZMPBSnapshot>(response.get(), ZMPBExperimentResponse::snapshots)->at(0);
  auto experiment = ZMPBGetMessageArray<ZMPBExperiment>(snapshot.get(), ZMPBSnapshot::experiments)->at(0);
  EXPECT_EQ(ZMPBGetInt32(experiment.get(), ZMPBExperiment::experiment_id), 9);
  auto flag = ZMPBGetMessageArray<ZMPBFlag>(experiment.get(), ZMPBExperiment::flags)->at(0);
  EXPECT_EQ(ZMPBFlagValue(flag.get()), Value(3));  // the integer wins over the string
  auto sdk = ZMPBGetMessageArray<ZMPBSdkResponse>(response.get(), ZMPBExperimentResponse::sdk_responses)->at(0);
  EXPECT_EQ(ZMPBGetInt32(sdk.get(), ZMPBSdkResponse::status), 3);
  // The object returned by ZMPBGetMessage is a temporary that lives to the end of the full
  // expression, long enough for its raw pointer to be read here.
  EXPECT_EQ(
      ZMPBGetString(ZMPBGetMessage<ZMPBSnapshot>(sdk.get(), ZMPBSdkResponse::snapshot).get(), ZMPBSnapshot::sdk_name),
      "inner");
}

// Fields are set from the lowest rank to the highest, boolean, string, double and integer, and
// none is cleared, so each new one has to win over those already there.
TEST(Flags, ValueTakesTheFirstSetFieldInItsOrder) {
  auto flag = ZMPBFlag::initWithMessageInfo();
  EXPECT_TRUE(ZMPBFlagValue(flag.get()).isNull());
  // A missing flag gives the same null value as a flag with no value field set, so callers need no
  // check of their own.
  EXPECT_TRUE(ZMPBFlagValue(nullptr).isNull());
  ZMPBSetBool(flag.get(), ZMPBFlag::bool_value, true);
  EXPECT_TRUE(ZMPBFlagValue(flag.get()).isBool());
  ZMPBSetString(flag.get(), ZMPBFlag::string_value, "s");
  EXPECT_EQ(ZMPBFlagValue(flag.get()), Value("s"));
  ZMPBSetDouble(flag.get(), ZMPBFlag::double_value, 0.5);
  EXPECT_EQ(ZMPBFlagValue(flag.get()), Value(0.5));
  // Zero still wins over 0.5: what counts is that the field is set, not what it holds.
  ZMPBSetInt64(flag.get(), ZMPBFlag::int_value, 0);
  EXPECT_TRUE(ZMPBFlagValue(flag.get()).isInteger());
}

TEST(Flags, MadeFromNameAndValue) {
  LogCapture log;
  auto fromBool = ZMPBFlagWithNameAndValue(Value("b"), Value(true));
  // A boolean is stored as the integer 1 with bool_value left unset, so ZMPBFlagValue gives it
  // back as an integer.
  EXPECT_EQ(ZMPBGetInt64(fromBool.get(), ZMPBFlag::int_value), 1);
  EXPECT_FALSE(ZMPBHasField(fromBool.get(), ZMPBFlag::bool_value));
  auto fromReal = ZMPBFlagWithNameAndValue(Value("r"), Value(2.5));
  EXPECT_EQ(ZMPBGetDouble(fromReal.get(), ZMPBFlag::double_value), 2.5);
  auto fromText = ZMPBFlagWithNameAndValue(Value("t"), Value("on"));
  EXPECT_EQ(ZMPBGetString(fromText.get(), ZMPBFlag::name), "t");
  EXPECT_EQ(ZMPBFlagValue(fromText.get()), Value("on"));
  EXPECT_TRUE(log.lines().empty());

  // Each of these three refusals returns null and logs exactly one line, in the order of the
  // calls, which lets the checks below go by index.
  EXPECT_EQ(ZMPBFlagWithNameAndValue(Value(), Value(Data{})), nullptr);
  EXPECT_EQ(ZMPBFlagWithNameAndValue(Value(1), Value(1)), nullptr);
  EXPECT_EQ(ZMPBFlagWithNameAndValue(Value("n"), Value::array()), nullptr);
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(log.lines()[0].code, kZMPBFlagNameNilCode);
  EXPECT_EQ(log.lines()[0].text, "Flag name must not be nil");
  EXPECT_EQ(log.lines()[1].code, kZMPBFlagNameNotStringCode);
  // The context names the kind of the rejected argument under its Foundation class name: a number
  // given as the name here, an array given as the value below.
  EXPECT_EQ(log.lines()[1].context, "NSNumber");
  EXPECT_EQ(log.lines()[2].code, kZMPBFlagValueInvalidCode);
  EXPECT_EQ(log.lines()[2].context, "NSArray");
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.channel, ZMPBLogChannel::Monitor);
    EXPECT_EQ(line.level, 1);
  }
}

TEST(ResultData, AFilterIsTrueOnlyWithItsBitInBothSets) {
  auto data = ZMPBResultData::initWithMessageInfo();
  // With neither list set there is no word to test, and the answer is false, not an error.
  EXPECT_FALSE(ZMPBResultDataFilterResult(data.get(), 0));
  // Filters 0 and 65 have results; 0, 1 and 65 are true in `results`.
  ZMPBSetArray(data.get(), ZMPBResultData::status, Value::Array{Value(1), Value(2)});
  // Each element is a 64-bit word, and filter n is bit n % 64 of word n / 64. The status words 1
  // and 2 set bits 0 and 65; the results words 3 and all ones set bits 0, 1 and 64 to 127.
  ZMPBSetArray(data.get(), ZMPBResultData::results, Value::Array{Value(3), Value(0xFFFFFFFFFFFFFFFFull)});
  EXPECT_TRUE(ZMPBResultDataFilterResult(data.get(), 0));
  // True in results but without a status bit, so it counts as having no result.
  EXPECT_FALSE(ZMPBResultDataFilterResult(data.get(), 1));
  EXPECT_TRUE(ZMPBResultDataFilterResult(data.get(), 65));
  // Bit 0 of the second word: set in results, but the status word 2 has only bit 1. It tells
  // filter 64 from its neighbour 65.
  EXPECT_FALSE(ZMPBResultDataFilterResult(data.get(), 64));
  // 128 / 64 is word 2, one past the two words in each list, so the index has to be checked
  // against the length.
  EXPECT_FALSE(ZMPBResultDataFilterResult(data.get(), 128));
  // A negative number must be turned down before it is used to pick a word or a bit.
  EXPECT_FALSE(ZMPBResultDataFilterResult(data.get(), -1));
}

}  // namespace
