// Decoding and encoding rules of the wire messages: protoc's encodings, slot/tag mapping, presence,
// repeated and merged fields, the value size limit, nesting bounds and the failure lines.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "MessageTestSupport.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBAdCampaignInfo.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/messages/ZMPBEventParam.h"
#include "sdk/measurement/messages/ZMPBMeasurementBatch.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "sdk/measurement/messages/ZMPBMessageEngine.h"
#include "sdk/measurement/messages/ZMPBMessageFunctions.h"
#include "sdk/measurement/messages/ZMPBResultData.h"
#include "sdk/measurement/messages/ZMPBStreamCallbacks.h"
#include "sdk/measurement/messages/ZMPBUserAttribute.h"

namespace {

// Takes ints so that numbers and character literals can stand in one braced list. The cast keeps
// the low eight bits, so each listed value has to lie between 0 and 255 to appear as written.
Data bytesOf(std::initializer_list<int> values) {
  Data out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Writes one field of wire type 2: the key (tag times eight, plus 2), the payload size, then the
// payload. The payload may itself be an encoded message, so nested input is built by calling this
// from the innermost part outwards.
Data lengthDelimited(uint32_t tag, const Data& payload) {
  Data out;
  uint64_t key = (uint64_t{tag} << 3) | 2;
  // Key and size are both varints, key first. Tag 64 gives key 514: its low seven bits go out as
  // 0x82 with the continuation bit set, then 514 >> 7 = 4 ends it as 0x04.
  for (uint64_t v : {key, uint64_t{payload.size()}}) {
    while (v >= 0x80) {
      out.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// An EventParam holding `levels` further EventParams, each inside the previous one's field 6.
Data nestedParams(int levels) {
  // With no levels the result is a single parameter named "leaf", six bytes long. Each pass then
  // wraps what exists in a key and a length, so one level makes 8 bytes and two make 10.
  Data inner = lengthDelimited(1, DataUtil::fromString("leaf"));
  for (int i = 0; i < levels; ++i) inner = lengthDelimited(6, inner);
  return inner;
}

TEST(WireFormat, ProtocTextEncodingDecodesThroughOurFunctions) {
  // The input covers the cases that differ on the wire: a negative integer, an explicit false and
  // zero, an empty string in a repeated field, an empty bundle, a float beside a double, and
  // parameters inside parameters.
  Data bytes = protocEncode("MeasurementBatch", R"(
    bundles {
      protocol_version: 1
      events {
        name: "purchase"
        timestamp_millis: 1700000000123
        params { name: "value" int_value: -3 }
        params { name: "items" param_value { name: "item" param_value { name: "id" string_value: "sku" } } }
      }
      user_attributes { name: "tier" double_value: 2.5 field_5: 1.5 }
      limited_ad_tracking: false
      previous_bundle_start_timestamp_millis: 26000
      vendor_device_id: "vendor"
      experiment_ids: 7
      experiment_ids: 4294967295
      att_status: 3
      redacted_fields: "device_model"
      redacted_fields: ""
      ad_campaign_info { field_1: "c" field_8: 8 }
    }
    bundles { }
    bundles { app_id: "second" }
    field_9: 0
  )");
  LogCapture log;
  auto batch = ZMPBMeasurementBatch::initWithBuffer(bytes);
  ASSERT_NE(batch, nullptr);
  EXPECT_TRUE(log.lines().empty());

  // Reads the raw record to see both counters. The bundle without any fields still takes an
  // element, so three are announced and three are filled in.
  auto* array = static_cast<MessageArray*>(batch->messageInfo()->slots[0]);
  EXPECT_EQ(array->total, 3u);
  EXPECT_EQ(array->filled, 3u);
  // field_9 was written as 0, and a written zero counts as present. Checking the value alone could
  // not tell it from an unset field.
  EXPECT_TRUE(ZMPBHasField(batch.get(), 3));
  EXPECT_EQ(ZMPBGetInt32(batch.get(), 3), 0);

  auto bundles = ZMPBGetMessageArray<ZMPBMeasurementBundle>(batch.get(), 0);
  ASSERT_TRUE(bundles.has_value());
  ASSERT_EQ(bundles->size(), 3u);
  auto bundle = (*bundles)[0];
  EXPECT_EQ(ZMPBGetInt32(bundle.get(), 0), 1);
  EXPECT_EQ(ZMPBGetInt64(bundle.get(), 6), 26000);
  EXPECT_EQ(ZMPBGetString(bundle.get(), 20), "vendor");
  EXPECT_TRUE(ZMPBHasField(bundle.get(), 21));
  EXPECT_FALSE(ZMPBGetBool(bundle.get(), 21));
  EXPECT_EQ(ZMPBGetInt32(bundle.get(), 41), 3);
  // 4294967295 is the largest unsigned 32-bit value. It has to come back as that number and not as
  // -1, which a signed reading of the same bits would give.
  EXPECT_EQ(ZMPBGetArray(bundle.get(), 37), (Value::Array{Value(7), Value(4294967295u)}));
  EXPECT_EQ(ZMPBGetArray(bundle.get(), 44), (Value::Array{Value("device_model"), Value("")}));
  // The getter takes a slot index, not a tag: slot 52 is the submessage that travels as tag 79,
  // and slots 0 and 7 inside it carry field_1 and field_8.
  auto campaign = ZMPBGetMessage<ZMPBAdCampaignInfo>(bundle.get(), 52);
  ASSERT_NE(campaign, nullptr);
  EXPECT_EQ(ZMPBGetString(campaign.get(), 0), "c");
  EXPECT_EQ(ZMPBGetInt64(campaign.get(), 7), 8);
  EXPECT_FALSE(ZMPBHasField((*bundles)[1].get(), 52));  // absent submessage reads as unset
  EXPECT_EQ(ZMPBGetString((*bundles)[2].get(), 14), "second");

  auto events = *ZMPBGetMessageArray<ZMPBEvent>(bundle.get(), 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(ZMPBGetString(events[0].get(), 1), "purchase");
  EXPECT_EQ(ZMPBGetInt64(events[0].get(), 2), 1700000000123);
  auto params = *ZMPBGetMessageArray<ZMPBEventParam>(events[0].get(), 0);
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(ZMPBGetInt64(params[0].get(), 2), -3);
  auto items = *ZMPBGetMessageArray<ZMPBEventParam>(params[1].get(), 5);
  ASSERT_EQ(items.size(), 1u);
  auto itemParams = *ZMPBGetMessageArray<ZMPBEventParam>(items[0].get(), 5);
  ASSERT_EQ(itemParams.size(), 1u);
  EXPECT_EQ(ZMPBGetString(itemParams[0].get(), 1), "sku");

  auto attributes = *ZMPBGetMessageArray<ZMPBUserAttribute>(bundle.get(), 2);
  ASSERT_EQ(attributes.size(), 1u);
  EXPECT_EQ(ZMPBGetDouble(attributes[0].get(), 5), 2.5);
  // Read through the slot pointer because this value is stored as a float, whereas slot 5 holds a
  // double. 1.5 is exact in both types, so comparing for equality is sound.
  EXPECT_EQ(*static_cast<float*>(attributes[0]->messageInfo()->slots[4]), 1.5f);

  // Re-encoding gives protoc's bytes back: same fields, same order, integers unpacked.
  EXPECT_EQ(batch->protoBuffer(), bytes);
}

// Slot numbers and tags are separate numberings here: slot 6 is tag 26, slot 20 is tag 27 and slot
// 26 is tag 25, while slot 7 happens to be tag 7. Mixing the two up would put values in the wrong
// fields.
TEST(WireFormat, BundleSlotsSixAndTwentyTravelAsTags26And27InTagOrder) {
  auto bundle = ZMPBMeasurementBundle::initWithMessageInfo();
  ZMPBSetInt64(bundle.get(), 6, 123);
  ZMPBSetString(bundle.get(), 20, "v");
  ZMPBSetString(bundle.get(), 26, "app");  // tag 25
  ZMPBSetInt64(bundle.get(), 7, 5);        // tag 7
  // Fields were set in the slot order 6, 20, 26, 7 but come out by rising tag: 7, 25, 26, 27. A
  // two-byte key such as 0xD0 0x01 is 80 + 128 = 208, which is tag 26 with wire type 0.
  EXPECT_EQ(*bundle->protoBuffer(),
            bytesOf({0x38, 5, 0xCA, 0x01, 3, 'a', 'p', 'p', 0xD0, 0x01, 123, 0xDA, 0x01, 1, 'v'}));
  // Decoding the same bytes with protoc checks the tags against the schema's field names,
  // independently of the byte list above.
  EXPECT_EQ(protocDecode("MeasurementBundle", *bundle->protoBuffer()),
            "previous_bundle_end_timestamp_millis: 5\nzud_app_id: \"app\"\n"
            "previous_bundle_start_timestamp_millis: 123\nvendor_device_id: \"v\"\n");
}

TEST(WireFormat, SetFalseAndZeroAreWrittenUnsetFieldsAreNot) {
  auto bundle = ZMPBMeasurementBundle::initWithMessageInfo();
  // A record with nothing set encodes to an empty buffer, which is a successful result and differs
  // from the nullopt of a failed encode.
  EXPECT_EQ(*bundle->protoBuffer(), Data());
  ZMPBSetBool(bundle.get(), 21, false);  // tag 20
  ZMPBSetInt32(bundle.get(), 0, 0);
  ZMPBSetString(bundle.get(), 8, "");
  // Presence decides what is written, not the value: tag 1 with 0, tag 8 with length 0, and tag 20
  // (key 160, so 0xA0 0x01) with 0.
  EXPECT_EQ(*bundle->protoBuffer(), bytesOf({0x08, 0, 0x42, 0, 0xA0, 0x01, 0}));
}

TEST(WireFormat, NegativeInt32IsSignExtended) {
  auto bundle = ZMPBMeasurementBundle::initWithMessageInfo();
  ZMPBSetInt32(bundle.get(), 12, -1);
  // A negative int32 is widened to 64 bits before it becomes a varint. For -1 that takes ten
  // bytes: nine 0xFF bytes carry 63 one bits and the final 0x01 carries the last. The leading 0x60
  // is the key of tag 12.
  Data expected = bytesOf({0x60, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
  EXPECT_EQ(*bundle->protoBuffer(), expected);
  EXPECT_EQ(ZMPBGetInt32(ZMPBMeasurementBundle::initWithBuffer(expected).get(), 12), -1);
}

TEST(WireFormat, PackedAndUnpackedIntegersDecodeAlikeAndAreWrittenUnpacked) {
  Data unpacked = bytesOf({0x08, 1, 0x08, 0x80, 0x01, 0x10, 3});
  // The packed form puts 1 and 128 in one run of three bytes, since 128 needs two (0x80 0x01). The
  // second run has length 0 and must add no element. The closing 0x10 3 is a plain integer in tag
  // 2.
  Data packed = bytesOf({0x0A, 3, 1, 0x80, 0x01, 0x0A, 0, 0x10, 3});
  auto a = ZMPBResultData::initWithBuffer(unpacked);
  auto b = ZMPBResultData::initWithBuffer(packed);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ZMPBGetArray(a.get(), 0), (Value::Array{Value(1), Value(128)}));
  EXPECT_EQ(ZMPBGetArray(b.get(), 0), ZMPBGetArray(a.get(), 0));
  // Which form was read is not remembered, so packed input does not get its own bytes back.
  EXPECT_EQ(b->protoBuffer(), unpacked);
}

TEST(WireFormat, RepeatedOccurrencesMergeAsTheWireSays) {
  // name twice (the first is kept), timestamp twice (the last wins), unknown field 9 dropped.
  Data event = bytesOf({0x12, 1, 'a', 0x18, 1, 0x12, 1, 'b', 0x18, 2, 0x48, 7});
  auto decoded = ZMPBEvent::initWithBuffer(event);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(ZMPBGetString(decoded.get(), 1), "a");
  EXPECT_EQ(ZMPBGetInt64(decoded.get(), 2), 2);
  // What was dropped while decoding stays dropped: the second name, the earlier timestamp and tag
  // 9 are all missing from the new encoding.
  EXPECT_EQ(*decoded->protoBuffer(), bytesOf({0x12, 1, 'a', 0x18, 2}));

  // A submessage given twice is one message with the fields of both.
  Data bundle = bytesOf({0xFA, 0x04, 3, 0x0A, 1, 'x', 0xFA, 0x04, 2, 0x20, 4});
  auto merged = ZMPBMeasurementBundle::initWithBuffer(bundle);
  ASSERT_NE(merged, nullptr);
  auto campaign = ZMPBGetMessage<ZMPBAdCampaignInfo>(merged.get(), 52);
  ASSERT_NE(campaign, nullptr);
  EXPECT_EQ(ZMPBGetString(campaign.get(), 0), "x");
  EXPECT_EQ(ZMPBGetInt64(campaign.get(), 3), 4);
}

TEST(WireFormat, EmptyStringsAreValuesThatRoundTrip) {
  auto param = ZMPBEventParam::initWithMessageInfo();
  ZMPBSetString(param.get(), 1, "");
  ZMPBSetArray(param.get(), 5, Value::Array{ZMPBMessageValue(ZMPBEventParam::initWithMessageInfo())});
  Data bytes = *param->protoBuffer();
  // An empty string and an empty message look alike on the wire, a key followed by length 0. Here
  // 0x12 is tag 2 and 0x32 is tag 6, which is slot 5.
  EXPECT_EQ(bytes, bytesOf({0x12, 0, 0x32, 0}));
  auto decoded = ZMPBEventParam::initWithBuffer(bytes);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(ZMPBHasField(decoded.get(), 1));
  EXPECT_EQ(ZMPBGetString(decoded.get(), 1), "");
  EXPECT_EQ(ZMPBGetMessageArray<ZMPBEventParam>(decoded.get(), 5)->size(), 1u);
  EXPECT_EQ(decoded->protoBuffer(), bytes);
}

TEST(WireFormat, StringValuesAreLimitedToOneMebibyte) {
  LogCapture log;
  std::string atLimit(kZMPBMaxDecodedValueLength, 'x');
  // Exactly the limit is still accepted; one byte more, as in tooBig below, is refused.
  auto event = ZMPBEvent::initWithBuffer(lengthDelimited(2, Data(atLimit.begin(), atLimit.end())));
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(ZMPBGetString(event.get(), 1)->size(), kZMPBMaxDecodedValueLength);
  EXPECT_TRUE(log.lines().empty());

  Data tooBig = lengthDelimited(2, Data(kZMPBMaxDecodedValueLength + 1, 'y'));
  EXPECT_EQ(ZMPBEvent::initWithBuffer(tooBig), nullptr);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0].text, "Unable to process proto stream. Buffer is too big. 1048577 > 1048576");
  // The size message is logged without a newline of its own, unlike what a caller matching whole
  // lines might expect.
  EXPECT_FALSE(log.lines()[0].newline);
  EXPECT_EQ(log.lines()[1].text, "<ERROR> Event decoder failed: callback failed");

  // The same limit holds for each element of a repeated string field and inside nested messages.
  log.clear();
  Data bundle = lengthDelimited(64, Data(kZMPBMaxDecodedValueLength + 1, 'z'));
  EXPECT_EQ(ZMPBMeasurementBundle::initWithBuffer(bundle), nullptr);
  EXPECT_TRUE(log.contains("Unable to process proto stream. Buffer is too big. 1048577 > 1048576"));
  log.clear();
  // tooBig is already the body of an Event, so it goes into tag 2 of a bundle and that bundle into
  // tag 1 of the batch.
  Data batch = lengthDelimited(1, lengthDelimited(2, tooBig));
  EXPECT_EQ(ZMPBMeasurementBatch::initWithBuffer(batch), nullptr);
  EXPECT_TRUE(log.contains("Unable to process proto stream. Buffer is too big. 1048577 > 1048576"));
  // One decoder line, for the refused batch, with where the failure started.
  std::vector<std::string> failures;
  // The size message is in the log as well, so the decoder lines are picked out before they are
  // counted.
  for (const auto& line : log.lines())
    if (line.text.find("decoder failed") != std::string::npos) failures.push_back(line.text);
  ASSERT_EQ(failures.size(), 1u);
  // The line names the outermost message and the one where decoding stopped. The bundle between
  // them is left out.
  EXPECT_EQ(failures[0], "<ERROR> MeasurementBatch decoder failed: Event decoder failed: callback failed");
}

TEST(WireFormat, MalformedInputGivesTheDecoderFailedLineWithTheStreamError) {
  struct Case {
    Data bytes;
    std::string line;
  };
  // The bad wire types differ by tag: 0x0F is known tag 1 with type 7, refused as wrong for that
  // field, while 0x4F is unknown tag 9 with type 7, which cannot even be skipped. For the
  // integers, 0x80 four times and then 0x10 is 2 to the power 32, one past what 32 bits hold, and
  // the last case runs to eleven bytes where a varint has at most ten.
  std::vector<Case> cases = {
      {bytesOf({0x12, 5, 'a', 'b'}), "<ERROR> Event decoder failed: parent stream too short"},
      {bytesOf({0x18}), "<ERROR> Event decoder failed: end-of-stream"},
      {bytesOf({0x12, 0x05}), "<ERROR> Event decoder failed: parent stream too short"},
      {bytesOf({0x10, 1}), "<ERROR> Event decoder failed: wrong wire type"},
      {bytesOf({0x0F}), "<ERROR> Event decoder failed: wrong wire type"},
      {bytesOf({0x4F}), "<ERROR> Event decoder failed: invalid wire_type"},
      {bytesOf({0x00, 0x00}), "<ERROR> Event decoder failed: zero tag"},
      {bytesOf({0x28, 0x80, 0x80, 0x80, 0x80, 0x10}), "<ERROR> Event decoder failed: integer too large"},
      {bytesOf({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       "<ERROR> Event decoder failed: varint overflow"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps a line logged by an earlier one from satisfying the
    // check.
    LogCapture log;
    EXPECT_EQ(ZMPBEvent::initWithBuffer(c.bytes), nullptr) << c.line;
    EXPECT_TRUE(log.contains(c.line)) << c.line << " got: " << (log.lines().empty() ? "" : log.lines().back().text);
  }
}

TEST(WireFormat, FailedElementDecodeReportsElementThenParent) {
  LogCapture log;
  // 0x80 announces a further byte that does not exist, so the failure starts inside the parameter
  // and not in the event around it.
  Data event = lengthDelimited(1, bytesOf({0x18, 0x80}));  // a parameter with a cut int value
  EXPECT_EQ(ZMPBEvent::initWithBuffer(event), nullptr);
  // One line for the refused message, with the reason where the failure started.
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{"<ERROR> Event decoder failed: EventParam decoder failed: end-of-stream"}));
}

TEST(WireFormat, NestingOfParametersIsBounded) {
  LogCapture log;
  // The outermost parameter is not counted as a level, so this input holds kZMPBMaxNestingDepth +
  // 1 parameters in total and is the deepest one accepted.
  auto deepest = ZMPBEventParam::initWithBuffer(nestedParams(kZMPBMaxNestingDepth));
  ASSERT_NE(deepest, nullptr);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_NE(deepest->protoBuffer(), std::nullopt);
  // Encoding and copying have to accept whatever depth decoding accepts, or a decoded message
  // could not be sent or duplicated. initWithMessageInfo copies the record it is given.
  EXPECT_NE(ZMPBEventParam::initWithMessageInfo(deepest->messageInfo()), nullptr);

  EXPECT_EQ(ZMPBEventParam::initWithBuffer(nestedParams(kZMPBMaxNestingDepth + 1)), nullptr);
  EXPECT_TRUE(log.contains("<ERROR> EventParam decoder failed: nested deeper than " +
                           std::to_string(kZMPBMaxNestingDepth) + " levels"));
  EXPECT_EQ(log.lines().size(), 1u);
  // However deep the input, the levels the failure unwinds through add no line of their own.
  log.clear();
  EXPECT_EQ(ZMPBEventParam::initWithBuffer(nestedParams(5000)), nullptr);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"<ERROR> EventParam decoder failed: nested deeper than " +
                                                  std::to_string(kZMPBMaxNestingDepth) + " levels"});
}

// An EventParam whose field 6 holds `count` empty EventParams, then `extra` bytes as given.
Data wideParams(size_t count, const Data& extra = {}) {
  Data out;
  out.reserve(count * 2 + extra.size());
  for (size_t i = 0; i < count; ++i) {
    // 0x32 is the key of tag 6 with wire type 2 and 0x00 its length, so each empty element costs
    // two bytes of input.
    out.push_back(0x32);
    out.push_back(0x00);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Nested elements are decoded where they lie in their parent's bytes: a large value at the
// deepest level reads back whole.
TEST(WireFormat, DeepElementsDecodeInPlace) {
  std::string big(kZMPBMaxDecodedValueLength, 'x');
  Data inner = lengthDelimited(1, DataUtil::fromString(big));
  // From the first wrapping on, each element is longer than the value limit: key, three length
  // bytes and 1048576 characters already make 1048580. The limit applies to string values, not to
  // the messages that hold them.
  for (int i = 0; i < kZMPBMaxNestingDepth; ++i) inner = lengthDelimited(6, inner);
  LogCapture log;
  auto decoded = ZMPBEventParam::initWithBuffer(inner);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(decoded->protoBuffer(), inner);
}

// One decode makes at most kZMPBMaxDecodedElements repeated elements, counted over the whole
// tree, so that a few megabytes of empty elements cannot claim memory without bound.
TEST(WireFormat, RepeatedElementsAreCappedOverTheWholeTree) {
  const size_t cap = kZMPBMaxDecodedElements;
  LogCapture log;
  EXPECT_EQ(ZMPBEventParam::initWithBuffer(wideParams(cap + 1)), nullptr);
  EXPECT_TRUE(log.contains("<ERROR> EventParam decoder failed: too many elements")) << log.texts().size();

  // Siblings plus the elements of one of them.
  Data child = lengthDelimited(6, wideParams(cap / 4));
  // The child counts as one element and its contents as cap / 4 more, so the sum is exactly the
  // cap; with a cap of 100 that is 74 + 1 + 25. The outermost message is not counted. One more
  // empty sibling, as tried below, goes over.
  auto atCap = ZMPBEventParam::initWithBuffer(wideParams(cap - cap / 4 - 1, child));
  ASSERT_NE(atCap, nullptr);
  // total covers the direct elements alone: the empty siblings and the child, but not what the
  // child contains.
  EXPECT_EQ(static_cast<MessageArray*>(atCap->messageInfo()->slots[5])->total, cap - cap / 4);
  log.clear();
  EXPECT_EQ(ZMPBEventParam::initWithBuffer(wideParams(cap - cap / 4, child)), nullptr);
  EXPECT_TRUE(log.contains("<ERROR> EventParam decoder failed: too many elements"));
}

// Links `levels` EventParam records by hand, deeper than any decode or copy would make.
MessageInfo* handBuiltChain(int levels) {
  // The chain grows from the innermost record outwards: each new record takes the previous root as
  // its single element. The caller owns the result and releases it with one
  // ZMPBEventParamFreeMessageInfo call on the outermost record.
  MessageInfo* root = nullptr;
  for (int i = 0; i < levels; ++i) {
    auto* record = static_cast<MessageInfo*>(calloc(1, sizeof(MessageInfo)));
    ZMPBEventParamInitMessageInfo(record);
    if (root != nullptr) {
      auto* array = static_cast<MessageArray*>(record->slots[5]);
      array->elements = static_cast<void**>(calloc(1, sizeof(void*)));
      array->elements[0] = root;
      array->total = 1;
    }
    root = record;
  }
  return root;
}

TEST(WireFormat, DeepRecordsFreeWithoutRecursionAndRefuseCopyAndEncode) {
  LogCapture log;
  // At this depth a function calling itself once per level could exhaust the stack, so freeing has
  // to walk the records iteratively, and copying and encoding have to stop at the nesting bound.
  MessageInfo* chain = handBuiltChain(200000);
  MessageInfo* copy = nullptr;
  EXPECT_EQ(ZMPBEventParamCopyMessageInfo(&copy, chain), 0);
  EXPECT_TRUE(log.contains("<ERROR> EventParam: Cannot copy message: nested deeper than " +
                           std::to_string(kZMPBMaxNestingDepth) + " levels"));
  EXPECT_EQ(ZMPBEventParamFreeMessageInfo(copy), 1);  // the partial copy is the caller's to free
  // Starts as a non-null dummy, which is not dereferenced, so that the check below proves a failed
  // encode sets the pointer to null.
  uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
  EXPECT_EQ(ZMPBEventParamEncode(chain, &buffer), -1);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(ZMPBEventParamFreeMessageInfo(chain), 1);
}

TEST(WireFormat, RecordFunctionsRefuseNullAndUnknownSlots) {
  LogCapture log;
  EXPECT_EQ(ZMPBEventInitMessageInfo(nullptr), 0);
  EXPECT_EQ(ZMPBEventFreeMessageInfo(nullptr), 0);
  EXPECT_EQ(ZMPBEventDecode(nullptr, 0, nullptr), 0);
  EXPECT_TRUE(log.contains("<ERROR> Event decoder failed: message_info is NULL"));
  uint8_t* buffer = nullptr;
  // Encoding reports failure as -1, unlike the other record functions here, which return 0. A
  // result of 0 would be the length of an empty message.
  EXPECT_EQ(ZMPBEventEncode(nullptr, &buffer), -1);

  auto event = ZMPBEvent::initWithMessageInfo();
  EXPECT_EQ(ZMPBEventDeallocMessageField(event->messageInfo(), 5), 0);
  EXPECT_TRUE(log.contains("<ERROR> Event: Cannot deallocate field 5: Unknown field"));
  EXPECT_EQ(ZMPBEventCopyMessageInfo(nullptr, event->messageInfo()), 0);

  // A record whose repeated field lost its array cannot be encoded.
  auto* array = static_cast<MessageArray*>(event->messageInfo()->slots[0]);
  // The array is set aside, not freed, and goes back into its slot at the end so that the event
  // again owns it when it is destroyed.
  event->messageInfo()->slots[0] = nullptr;
  EXPECT_EQ(event->protoBuffer(), std::nullopt);
  EXPECT_TRUE(log.contains("<ERROR> Event Encoder: 'params' should have been allocated"));
  event->messageInfo()->slots[0] = array;
}

TEST(WireFormat, DecodeFailedWhileCountingLeavesARecordThatFreesSafely) {
  auto* record = static_cast<MessageInfo*>(calloc(1, sizeof(MessageInfo)));
  ZMPBEventInitMessageInfo(record);
  LogCapture log;
  // Elements are counted before storage for them is allocated. The name claims nine bytes that are
  // not there, so decoding stops during the count, leaving total at 2 and elements null. Freeing
  // must therefore not trust total on its own.
  Data bytes = bytesOf({0x0A, 0, 0x0A, 0, 0x12, 9});  // two parameters, then a cut name
  EXPECT_EQ(ZMPBEventDecode(bytes.data(), static_cast<uint32_t>(bytes.size()), record), 0);
  auto* array = static_cast<MessageArray*>(record->slots[0]);
  EXPECT_EQ(array->total, 2u);
  EXPECT_EQ(array->elements, nullptr);
  EXPECT_EQ(ZMPBEventFreeMessageInfo(record), 1);
}

TEST(WireFormat, CopiedRepeatedStringsAreIndependent) {
  auto bundle = ZMPBMeasurementBundle::initWithMessageInfo();
  ZMPBSetArray(bundle.get(), 44, Value::Array{Value("a"), Value("bc")});
  MessageInfo* copy = nullptr;
  ASSERT_EQ(ZMPBMeasurementBundleCopyMessageInfo(&copy, bundle->messageInfo()), 1);
  // The source goes away before the copy is read, and the intermediate record is freed before the
  // final comparison. Strings shared at either step would be read after their release.
  bundle.reset();
  auto copied = ZMPBMeasurementBundle::initWithMessageInfo(copy);
  ZMPBMeasurementBundleFreeMessageInfo(copy);
  EXPECT_EQ(ZMPBGetArray(copied.get(), 44), (Value::Array{Value("a"), Value("bc")}));
}

}  // namespace
