// Typed accessors and message classes: type checks and their lines, copies in and out, arrays,
// records of the wrong message, and the low-level helpers' NULL refusals.
#include <gtest/gtest.h>

#include <functional>

#include "MessageTestSupport.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBAdCampaignInfo.h"
#include "sdk/measurement/messages/ZMPBAudienceLeafFilterResult.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/messages/ZMPBEventParam.h"
#include "sdk/measurement/messages/ZMPBLowLevel.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "sdk/measurement/messages/ZMPBResultData.h"
#include "sdk/measurement/messages/ZMPBUserAttribute.h"

namespace {

// A message object that lost its record.
class RecordlessMessage : public NANOMessageBase {
 public:
  // The null record is what sends the accessors down their uninitialised branch, as the record is
  // where they find the slots.
  MessageInfo* messageInfo() const override { return nullptr; }
  // HasField puts this name in its log line, so it must be a real text even though there is no
  // record behind it.
  const char* messageID() const override { return "Event"; }
  std::optional<Data> protoBuffer() const override { return std::nullopt; }
  ZMPBInitMessageInfoFn initMessageInfoFn() const override { return nullptr; }
  ZMPBDeallocMessageFieldFn deallocMessageFieldFn() const override { return nullptr; }
  ZMPBCopyMessageInfoFn copyMessageInfoFn() const override { return nullptr; }
};

// Each case aims one accessor at a slot of another type. A refused getter must return its empty
// value (false, 0, nil), a refused setter must leave the slot alone, and either must log exactly
// one line naming the type it wanted, the message and the slot.
TEST(Accessors, WrongSlotTypesAreRefusedWithTheirLine) {
  // Bundle slots: 0 int32, 1 repeated Event, 3 int64, 8 string, 21 bool, 41 enum, 52 AdCampaignInfo.
  auto bundle = ZMPBMeasurementBundle::initWithMessageInfo();
  // The lambdas below use this raw pointer, so the bundle has to live until the loop has run them.
  auto* b = bundle.get();
  auto param = ZMPBEventParam::initWithMessageInfo();  // slot 4 double
  struct Case {
    std::function<void()> call;
    // Holds just the tail of the expected line, from the type onward; the loop adds the prefix.
    std::string line;
  };
  // Width counts as well as kind: writing an int32 to slot 3, which holds an int64, is refused
  // rather than widened, and an int64 to slot 0 is refused rather than cut down.
  std::vector<Case> cases = {
      {[&] { EXPECT_FALSE(ZMPBGetBool(b, 0)); }, "scalar BOOL. Message: MeasurementBundle, field ID: 0"},
      {[&] { ZMPBSetBool(b, 1, true); }, "scalar BOOL. Message: MeasurementBundle, field ID: 1"},
      {[&] { EXPECT_EQ(ZMPBGetInt32(b, 21), 0); }, "scalar INT32. Message: MeasurementBundle, field ID: 21"},
      {[&] { ZMPBSetInt32(b, 3, 1); }, "scalar INT32. Message: MeasurementBundle, field ID: 3"},
      {[&] { EXPECT_EQ(ZMPBGetInt64(b, 8), 0); }, "scalar INT64. Message: MeasurementBundle, field ID: 8"},
      {[&] { ZMPBSetInt64(b, 0, 1); }, "scalar INT64. Message: MeasurementBundle, field ID: 0"},
      {[&] { EXPECT_EQ(ZMPBGetDouble(b, 3), 0.0); }, "scalar DOUBLE. Message: MeasurementBundle, field ID: 3"},
      {[&] { ZMPBSetDouble(param.get(), 3, 1.0); }, "scalar DOUBLE. Message: EventParam, field ID: 3"},
      {[&] { EXPECT_EQ(ZMPBGetString(b, 52), std::nullopt); },
       "scalar STRING. Message: MeasurementBundle, field ID: 52"},
      {[&] { ZMPBSetString(b, 44, "x"); }, "scalar STRING. Message: MeasurementBundle, field ID: 44"},
      {[&] { EXPECT_EQ(ZMPBGetMessage<ZMPBAdCampaignInfo>(b, 8), nullptr); },
       "scalar MESSAGE. Message: MeasurementBundle, field ID: 8"},
      {[&] { ZMPBSetMessage(b, 1, nullptr); }, "scalar MESSAGE. Message: MeasurementBundle, field ID: 1"},
      {[&] { EXPECT_EQ(ZMPBGetArray(b, 52), std::nullopt); }, "REPEATED. Message: MeasurementBundle, field ID: 52"},
      {[&] { ZMPBSetArray(b, 0, Value::Array{}); }, "REPEATED. Message: MeasurementBundle, field ID: 0"},
      // Slots the message does not have are refused the same way, never read.
      {[&] { EXPECT_EQ(ZMPBGetInt32(b, 53), 0); }, "scalar INT32. Message: MeasurementBundle, field ID: 53"},
      {[&] { ZMPBSetString(b, -1, "x"); }, "scalar STRING. Message: MeasurementBundle, field ID: -1"},
      {[&] { EXPECT_EQ(ZMPBGetArray(b, 1000), std::nullopt); }, "REPEATED. Message: MeasurementBundle, field ID: 1000"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps one call's line from being counted for the next.
    LogCapture log;
    c.call();
    // The prefix depends on the type, since REPEATED takes no article. The rfind from position 0
    // is a starts-with test: "scalar BOOL. Message: ..." becomes "<Nano/Failure> Field type isn't
    // a scalar BOOL. Message: ...", while "REPEATED. ..." follows "isn't" directly.
    std::string expected =
        (c.line.rfind("REPEATED", 0) == 0 ? "<Nano/Failure> Field type isn't " : "<Nano/Failure> Field type isn't a ") +
        c.line;
    EXPECT_EQ(log.texts(), std::vector<std::string>{expected});
    // An ASSERT, because the next line indexes the first entry and must not run on an empty list.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].channel, ZMPBLogChannel::System);
  }
  // Slot 0 was the target of a refused SetInt64 and a refused SetArray, so it must still be
  // absent.
  EXPECT_FALSE(ZMPBHasField(b, 0));
  EXPECT_FALSE(ZMPBHasField(b, 53));
  // An encoding of zero bytes shows that no refused setter left a value behind in the bundle.
  EXPECT_EQ(*bundle->protoBuffer(), Data());
}

// An object without a record and a null object are treated alike: getters give their empty value,
// setters do nothing, and each call logs one line. The expected list is in call order, so a call
// added here needs its line at the same position.
TEST(Accessors, MessagesWithoutARecordLogNotInitialized) {
  LogCapture log;
  RecordlessMessage message;
  EXPECT_FALSE(ZMPBHasField(&message, 0));
  // With no object to ask for a name, HasField prints "(null)"; the other accessors leave the name
  // out of their line.
  EXPECT_FALSE(ZMPBHasField(nullptr, 0));
  ZMPBClearField(&message, 0);
  EXPECT_FALSE(ZMPBGetBool(&message, 0));
  ZMPBSetInt64(&message, 0, 1);
  EXPECT_EQ(ZMPBGetString(nullptr, 0), std::nullopt);
  EXPECT_EQ(ZMPBGetArray(&message, 0), std::nullopt);
  ZMPBSetMessage(&message, 0, nullptr);
  EXPECT_EQ(
      log.texts(),
      (std::vector<std::string>{
          "ProtocolBuffer message hasn't been initialized. HasField operation can't be performed. Message name Event",
          "ProtocolBuffer message hasn't been initialized. HasField operation can't be performed. Message name (null)",
          "ProtocolBuffer message hasn't been initialized. ClearField can't be performed",
          "ProtocolBuffer message hasn't been initialized. GetBool can't be performed",
          "ProtocolBuffer message hasn't been initialized. SetInt64 can't be performed",
          "ProtocolBuffer message hasn't been initialized. GetString can't be performed",
          "ProtocolBuffer message hasn't been initialized. GetArray can't be performed",
          "ProtocolBuffer message hasn't been initialized. SetMessage can't be performed"}));
}

// Presence is kept apart from the value: 0, false and "" all count as set once written, and a
// field becomes absent only when it is cleared or given nil.
TEST(Accessors, ScalarsReadBackAndPresenceDoesNotDependOnTheValue) {
  LogCapture log;
  auto bundle = ZMPBMeasurementBundle::initWithMessageInfo();
  auto* b = bundle.get();
  EXPECT_TRUE(ZMPBHasField(b, 1));  // an empty repeated field is present
  // Enum slots share the int32 accessors, which is why this one is not refused as a wrong type.
  ZMPBSetInt32(b, 41, 6);           // enum
  ZMPBSetInt32(b, 0, 0);
  ZMPBSetBool(b, 21, false);
  ZMPBSetString(b, 8, "");
  // The lowest int64 would come back changed if the value passed through a narrower or
  // unsigned-only path on its way in or out.
  ZMPBSetInt64(b, 38, INT64_MIN);
  EXPECT_EQ(ZMPBGetInt32(b, 41), 6);
  EXPECT_TRUE(ZMPBHasField(b, 0));
  EXPECT_TRUE(ZMPBHasField(b, 21));
  EXPECT_EQ(ZMPBGetString(b, 8), "");
  EXPECT_EQ(ZMPBGetInt64(b, 38), INT64_MIN);
  // Nil clears the field, unlike the empty string set above, which left it present.
  ZMPBSetString(b, 8, std::nullopt);
  EXPECT_FALSE(ZMPBHasField(b, 8));
  ZMPBClearField(b, 41);
  EXPECT_FALSE(ZMPBHasField(b, 41));

  auto request = makeMessage(kZMPBSkAdNetworkConversionValueResponseDescriptor);
  // A negative number shows that the sign survives: a slot of fewer bits read back as unsigned
  // would not give -2.
  ZMPBSetInt32(request.get(), 0, -2);  // an enum slot holds 32 bits
  EXPECT_EQ(ZMPBGetInt32(request.get(), 0), -2);
  auto entry = makeMessage(kZMPBConsentDefaultEntryDescriptor);
  ZMPBSetInt32(entry.get(), 1, 2);
  EXPECT_EQ(ZMPBGetInt32(entry.get(), 1), 2);
  // The capture was opened at the top of the test, so this covers every access above: valid reads,
  // writes and clears log nothing.
  EXPECT_TRUE(log.lines().empty());
}

TEST(Accessors, StringsThatAreNotUTF8ReadAsNil) {
  // The text is the two bytes C3 28. In UTF-8, C3 opens a two-byte sequence and needs a
  // continuation byte from 80 to BF after it, which 28 is not.
  auto event = ZMPBEvent::initWithBuffer(Data{0x12, 2, 0xC3, 0x28});
  ASSERT_NE(event, nullptr);
  // Decoding accepts the bytes and the field is present; only reading it as a string turns it into
  // nil. A nil string therefore does not prove that a field is absent.
  EXPECT_TRUE(ZMPBHasField(event.get(), 1));
  EXPECT_EQ(ZMPBGetString(event.get(), 1), std::nullopt);
  // Two one-byte elements of the same repeated field, FF and "a". The broken one is left out of
  // the array that is read, so one bad element does not cost the others, but positions may shift.
  auto bundle = ZMPBMeasurementBundle::initWithBuffer(Data{0x82, 0x04, 1, 0xFF, 0x82, 0x04, 1, 'a'});
  EXPECT_EQ(ZMPBGetArray(bundle.get(), 44), (Value::Array{Value("a")}));
}

// A text is checked a word at a time: one byte that is not ASCII, wherever it lies in a text of any
// length, decides between a valid sequence (read back) and a broken one (nil).
TEST(Accessors, EveryByteOfAStringIsChecked) {
  auto event = ZMPBEvent::initWithMessageInfo();
  // Lengths up to 19 cover texts shorter than a word, exact multiples and leftovers: with 8-byte
  // words, 19 is two whole words and three bytes over.
  for (size_t length = 1; length <= 19; ++length) {
    for (size_t at = 0; at < length; ++at) {
      std::string broken(length, 'a');
      // FF occurs nowhere in valid UTF-8, so it breaks the text at whatever position it is put.
      broken[at] = '\xFF';
      ZMPBSetString(event.get(), ZMPBEvent::name, broken);
      EXPECT_EQ(ZMPBGetStringView(event.get(), ZMPBEvent::name), std::nullopt) << length << " " << at;
      // One ASCII byte gives way to a two-byte sequence, so the text is length + 1 bytes long.
      // With length 8 and at 7, the sequence takes bytes 7 and 8 and so straddles an 8-byte
      // boundary, where checking each word on its own would go wrong.
      std::string valid = std::string(at, 'a') + "\xC3\xA9" + std::string(length - at - 1, 'a');
      ZMPBSetString(event.get(), ZMPBEvent::name, valid);
      // The view is compared at once, before the next round replaces the text it was read from.
      EXPECT_EQ(ZMPBGetStringView(event.get(), ZMPBEvent::name), valid) << length << " " << at;
    }
  }
  // The loop starts at length 1, so the empty text is tried here; it must read as "" and not as
  // nil.
  ZMPBSetString(event.get(), ZMPBEvent::name, "");
  EXPECT_EQ(ZMPBGetStringView(event.get(), ZMPBEvent::name), "");
}

TEST(Accessors, SubmessagesAreCopiedInAndOut) {
  auto bundle = ZMPBMeasurementBundle::initWithMessageInfo();
  auto campaign = ZMPBAdCampaignInfo::initWithMessageInfo();
  ZMPBSetString(campaign.get(), 0, "first");
  // The setter copies the campaign, so the change made to it on the next line must not reach the
  // bundle.
  ZMPBSetMessage(bundle.get(), 52, campaign.get());
  ZMPBSetString(campaign.get(), 0, "changed later");
  auto read = ZMPBGetMessage<ZMPBAdCampaignInfo>(bundle.get(), 52);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(ZMPBGetString(read.get(), 0), "first");
  ZMPBSetString(read.get(), 0, "changed copy");
  // A second read from the bundle is needed here: it shows that writing to the first object read
  // did not write through to the parent.
  EXPECT_EQ(ZMPBGetString(ZMPBGetMessage<ZMPBAdCampaignInfo>(bundle.get(), 52).get(), 0), "first");

  // A record of another message is refused and leaves the field cleared.
  LogCapture log;
  // The field held a valid campaign until now, so a refused message does not keep the old value:
  // it logs the error and clears the field.
  ZMPBSetMessage(bundle.get(), 52, ZMPBEvent::initWithMessageInfo().get());
  EXPECT_FALSE(ZMPBHasField(bundle.get(), 52));
  EXPECT_EQ(log.texts(), std::vector<std::string>{
                             "<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: ZMPBEvent"});
  // Reading a submessage with the class of another message gives nil.
  ZMPBSetMessage(bundle.get(), 52, campaign.get());
  // The campaign was put back just before, so nil here comes from the class not matching and not
  // from an empty field.
  EXPECT_EQ(ZMPBGetMessage<ZMPBEvent>(bundle.get(), 52), nullptr);
  log.clear();
  // A class without an initializer gives the getter no way to build the object, so it logs the
  // class name and returns nil although the field is set.
  ZMPBMessageClass noInitializer{"NSString", nullptr};
  EXPECT_EQ(ZMPBGetMessage(bundle.get(), 52, noInitializer), nullptr);
  EXPECT_EQ(log.texts(), std::vector<std::string>{
                             "<ERROR> Provided class doesn't implement initWithMessageInfo: method. Class: NSString"});
  ZMPBSetMessage(bundle.get(), 52, nullptr);
  EXPECT_FALSE(ZMPBHasField(bundle.get(), 52));
}

// An array is taken as a whole: one element of the wrong type empties the field, and neither the
// old contents nor the good elements before it stay. A repeated field with nothing in it reads as
// an empty array; nil is what a slot of another type gives.
TEST(Accessors, ArraysAreReplacedWholeOrLeftEmpty) {
  auto bundle = ZMPBMeasurementBundle::initWithMessageInfo();
  auto* b = bundle.get();
  EXPECT_EQ(ZMPBGetArray(b, 44), Value::Array{});
  ZMPBSetArray(b, 44, Value::Array{Value("a"), Value("b")});
  // Numbers are converted to the element type: true is stored as 1 and 2.9 is cut to 2, not
  // rounded to 3.
  ZMPBSetArray(b, 37, Value::Array{Value(1), Value(true), Value(2.9)});
  EXPECT_EQ(ZMPBGetArray(b, 37), (Value::Array{Value(1), Value(1), Value(2)}));

  struct Case {
    int32_t slot;
    Value::Array values;
    std::string line;
  };
  // In the first three cases good elements come before the bad one, so a setter that stored as it
  // went would be caught: {"a", "b", 3} has to leave nothing, not "a" and "b".
  std::vector<Case> cases = {
      {44,
       {Value("a"), Value("b"), Value(3)},
       "<ERROR> Invalid object type. String fields expect NSString. Type: NSNumber"},
      {37, {Value(1), Value("2")}, "<ERROR> Invalid object type. Int32 fields expect NSNumber. Type: NSString"},
      {1,
       {ZMPBMessageValue(ZMPBEvent::initWithMessageInfo()), Value(Data{1})},
       "<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: NSData"},
      {1,
       {ZMPBMessageValue(ZMPBEventParam::initWithMessageInfo())},
       "<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: ZMPBEventParam"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // Fills the string slot with "x" so that there is an old value to lose. For the int32 and
    // message slots this call is itself refused and logs, hence the clear before the call under
    // test.
    ZMPBSetArray(b, c.slot, Value::Array{Value("x")});
    log.clear();
    ZMPBSetArray(b, c.slot, c.values);
    EXPECT_EQ(log.texts(), std::vector<std::string>{c.line});
    // The message class is needed to read slot 1; it is passed for the string and int32 slots too,
    // so one line serves every case.
    EXPECT_EQ(ZMPBGetArray(b, c.slot, &ZMPBEvent::messageClass()), Value::Array{});
  }
  auto withInt64 = ZMPBResultData::initWithMessageInfo();
  LogCapture log;
  ZMPBSetArray(withInt64.get(), 0, Value::Array{Value(nullptr)});
  EXPECT_EQ(log.texts(),
            std::vector<std::string>{"<ERROR> Invalid object type. Int64 fields expect NSNumber. Type: NSNull"});
  // This is 2^64 - 1, above the int64 maximum. It must come back as the same unsigned number,
  // where a plain signed read would give -1.
  ZMPBSetArray(withInt64.get(), 0, Value::Array{Value(18446744073709551615ull)});
  EXPECT_EQ(ZMPBGetArray(withInt64.get(), 0), (Value::Array{Value(18446744073709551615ull)}));
  // Nil empties a repeated field, which then still reads as an empty array and not as nil.
  ZMPBSetArray(withInt64.get(), 0, std::nullopt);
  EXPECT_EQ(ZMPBGetArray(withInt64.get(), 0), Value::Array{});
}

TEST(Accessors, MessageArraysHoldCopies) {
  auto event = ZMPBEvent::initWithMessageInfo();
  auto param = ZMPBEventParam::initWithMessageInfo();
  ZMPBSetString(param.get(), 0, "p");
  // The same object is passed twice and must give two elements, both with the name it had at this
  // moment.
  ZMPBSetMessageArray(event.get(), 0, std::vector<std::shared_ptr<ZMPBEventParam>>{param, param});
  ZMPBSetString(param.get(), 0, "changed");
  auto read = *ZMPBGetMessageArray<ZMPBEventParam>(event.get(), 0);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(ZMPBGetString(read[1].get(), 0), "p");
  LogCapture log;
  // Without a class no element can be made into an object: the result is an empty array, with two
  // lines logged for the two elements.
  EXPECT_EQ(ZMPBGetArray(event.get(), 0, nullptr), Value::Array{});
  EXPECT_EQ(log.lines().size(), 2u);
}

// An event with two parameters, the second holding a nested one, built through the setters or
// decoded from its encoding (whose records live in one arena).
std::shared_ptr<ZMPBEvent> eventWithParameters(bool decoded) {
  // Built from the inside out because the setters copy: each parameter must be complete before its
  // parent takes it, as later changes would not reach the parent.
  auto nested = ZMPBEventParam::initWithMessageInfo();
  ZMPBSetString(nested.get(), ZMPBEventParam::name, "nested");
  auto first = ZMPBEventParam::initWithMessageInfo();
  ZMPBSetString(first.get(), ZMPBEventParam::name, "first");
  auto second = ZMPBEventParam::initWithMessageInfo();
  ZMPBSetString(second.get(), ZMPBEventParam::name, "second");
  ZMPBSetMessageArray(second.get(), ZMPBEventParam::param_value, std::vector{nested});
  auto event = ZMPBEvent::initWithMessageInfo();
  ZMPBSetString(event.get(), ZMPBEvent::name, "event");
  ZMPBSetMessageArray(event.get(), ZMPBEvent::params, std::vector{first, second});
  // The decoded form goes through a full encode and decode, so both forms hold the same values and
  // differ only in how their records are stored.
  return decoded ? ZMPBEvent::initWithBuffer(*event->protoBuffer()) : event;
}

// Lists the names in order, with "-" for a parameter whose name does not read, so that it still
// keeps its place. A nil array counts as no parameters.
std::vector<std::string> parameterNames(const ZMPBEvent* event) {
  std::vector<std::string> names;
  for (const auto& param : ZMPBGetMessageArray<ZMPBEventParam>(event, ZMPBEvent::params)
                               .value_or(std::vector<std::shared_ptr<ZMPBEventParam>>{}))
    names.push_back(ZMPBGetString(param.get(), ZMPBEventParam::name).value_or("-"));
  return names;
}

// Reading shares the parent's records, and a write gives the written object a record of its own.
// The first half compares record pointers to prove the sharing; the second half changes either
// side and checks that the other does not notice.
TEST(Accessors, ElementsAreReadWhereTheyLieAndBehaveAsCopies) {
  for (bool decoded : {false, true}) {
    SCOPED_TRACE(decoded ? "decoded" : "built");
    auto event = eventWithParameters(decoded);
    ASSERT_NE(event, nullptr);
    // The slot of a repeated message field points to its array of records. This pointer and
    // nestedArray below are used only before the first change, since a change may replace what
    // they point to.
    auto* array = static_cast<MessageArray*>(event->messageInfo()->slots[ZMPBEvent::params]);
    auto params = *ZMPBGetMessageArray<ZMPBEventParam>(event.get(), ZMPBEvent::params);
    ASSERT_EQ(params.size(), 2u);
    // No copy is made to read: each element is the parent's own record, and so is a nested one.
    EXPECT_EQ(params[0]->messageInfo(), array->elements[0]);
    // The same identity must hold through the untyped getter, which wraps each element as an
    // object inside a Value.
    EXPECT_EQ(ZMPBGetArray(event.get(), ZMPBEvent::params, &ZMPBEventParam::messageClass())
                  ->at(1)
                  .asObject<NANOMessageBase>()
                  ->messageInfo(),
              array->elements[1]);
    // Read through params[1], itself an element that borrows its record, so the sharing is checked
    // one level further down.
    auto nested = *ZMPBGetMessageArray<ZMPBEventParam>(params[1].get(), ZMPBEventParam::param_value);
    ASSERT_EQ(nested.size(), 1u);
    auto* nestedArray = static_cast<MessageArray*>(params[1]->messageInfo()->slots[ZMPBEventParam::param_value]);
    EXPECT_EQ(nested[0]->messageInfo(), nestedArray->elements[0]);
    EXPECT_EQ(ZMPBGetStringView(nested[0].get(), ZMPBEventParam::name), "nested");

    // A changed element is its own: the parent and the other readers keep the value.
    auto again = *ZMPBGetMessageArray<ZMPBEventParam>(event.get(), ZMPBEvent::params);
    // The second read, again, started from the same record as params[0], so its "first" below
    // shows that the write went to a separate copy.
    ZMPBSetString(params[0].get(), ZMPBEventParam::name, "changed element");
    ZMPBSetArray(nested[0].get(), ZMPBEventParam::param_value, std::nullopt);
    EXPECT_EQ(parameterNames(event.get()), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(ZMPBGetString(again[0].get(), ZMPBEventParam::name), "first");
    EXPECT_EQ(ZMPBGetString(params[0].get(), ZMPBEventParam::name), "changed element");

    // A changed parent leaves what was read before as it was, also once the parent is gone.
    ZMPBSetString(event.get(), ZMPBEvent::name, "changed event");
    // The parent drops its parameters while the earlier reads still hold them; those reads must
    // keep the old records alive.
    ZMPBSetArray(event.get(), ZMPBEvent::params, std::nullopt);
    EXPECT_EQ(parameterNames(event.get()), std::vector<std::string>{});
    EXPECT_EQ(ZMPBGetString(again[1].get(), ZMPBEventParam::name), "second");
    // Elements read before put back into their own parent.
    ZMPBSetMessageArray(event.get(), ZMPBEvent::params, again);
    EXPECT_EQ(parameterNames(event.get()), (std::vector<std::string>{"first", "second"}));
    // From here on only the elements themselves can be keeping their records alive.
    event.reset();
    EXPECT_EQ(ZMPBGetString(nested[0].get(), ZMPBEventParam::name), "nested");
    EXPECT_EQ(ZMPBGetString(again[1].get(), ZMPBEventParam::name), "second");
    // It still encodes as the element it was read as.
    auto fresh = *ZMPBGetMessageArray<ZMPBEventParam>(eventWithParameters(decoded).get(), ZMPBEvent::params);
    // Compares whole encodings, not just names, so the nested parameter of the second element is
    // covered as well.
    EXPECT_EQ(again[1]->protoBuffer(), fresh[1]->protoBuffer());
  }
}

// The elements of one read are made together and keep the parent's records alive together: any one
// of them outlives the parent and the others, changed or not, and reads its own elements in turn.
TEST(Accessors, AnElementReadWithOthersOutlivesThemAndTheParent) {
  for (bool decoded : {false, true}) {
    SCOPED_TRACE(decoded ? "decoded" : "built");
    auto event = eventWithParameters(decoded);
    auto params = *ZMPBGetMessageArray<ZMPBEventParam>(event.get(), ZMPBEvent::params);
    ASSERT_EQ(params.size(), 2u);
    // Takes the elements out of the vector before it is cleared, so that each is held by one
    // pointer and can be released on its own.
    std::shared_ptr<ZMPBEventParam> second = params[1], first = params[0];
    params.clear();
    event.reset();
    auto nested = *ZMPBGetMessageArray<ZMPBEventParam>(second.get(), ZMPBEventParam::param_value);
    // The change comes after nested was read from this element: nested must stay on the old record
    // when second moves to its own, and must survive the release of second on the next line.
    ZMPBSetString(second.get(), ZMPBEventParam::name, "changed");
    second.reset();
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(ZMPBGetStringView(nested[0].get(), ZMPBEventParam::name), "nested");
    // An element changed after its parent is gone, then read into, keeps what it read.
    ZMPBSetString(first.get(), ZMPBEventParam::name, "first changed");
    ZMPBSetMessageArray(first.get(), ZMPBEventParam::param_value, nested);
    auto own = *ZMPBGetMessageArray<ZMPBEventParam>(first.get(), ZMPBEventParam::param_value);
    // The source elements go first and then the object that took them, leaving own as the only
    // holder of what it reads.
    nested.clear();
    first.reset();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(ZMPBGetStringView(own[0].get(), ZMPBEventParam::name), "nested");
  }
  // Elements read as another message's class are left out.
  auto event = eventWithParameters(true);
  // A class that does not match gives a present but empty array, through both the typed and the
  // untyped call, and not nil.
  EXPECT_EQ(ZMPBGetMessageArray<ZMPBEvent>(event.get(), ZMPBEvent::params)->size(), 0u);
  EXPECT_EQ(ZMPBGetMessageObjects(event.get(), ZMPBEvent::params, ZMPBEvent::messageClass())->size(), 0u);
}

TEST(MessageClasses, RecordsOfAnotherMessageAreRefusedAndInstancesAreIndependent) {
  auto event = ZMPBEvent::initWithMessageInfo();
  // The record carries which message it belongs to, so an Event record cannot be wrapped as an
  // EventParam.
  EXPECT_EQ(ZMPBEventParam::initWithMessageInfo(event->messageInfo()), nullptr);
  EXPECT_STREQ(event->messageID(), "Event");
  EXPECT_STREQ(ZMPBEvent::messageClass().className, "ZMPBEvent");

  ZMPBSetString(event.get(), 1, "shared");
  // Both objects start from the event's record, yet a write to one must show neither in the other
  // nor in the event.
  auto first = ZMPBEvent::initWithMessageInfo(event->messageInfo());
  auto second = ZMPBEvent::initWithMessageInfo(event->messageInfo());
  ZMPBSetString(first.get(), 1, "first");
  EXPECT_EQ(ZMPBGetString(second.get(), 1), "shared");
  EXPECT_EQ(ZMPBGetString(event.get(), 1), "shared");

  LogCapture log;
  // Zero bytes are a valid encoding of a message with no fields set, so this gives an object and
  // not a failure.
  auto empty = ZMPBUserAttribute::initWithBuffer(Data());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->protoBuffer(), Data());
  // The field announces 3 bytes and none follow, so decoding fails, returns nil and logs the
  // reason. The empty decode above must have added no line of its own.
  EXPECT_EQ(ZMPBAudienceLeafFilterResult::initWithBuffer(Data{0x12, 3}), nullptr);
  EXPECT_EQ(log.texts(),
            std::vector<std::string>{"<ERROR> AudienceLeafFilterResult decoder failed: parent stream too short"});
}

// Each helper checks its destination before it does anything else, logs one line and returns. The
// list below is in call order.
TEST(LowLevel, NullDestinationsPrintTheirLineAndDoNothing) {
  LogCapture log;
  ZMPBInitArray(nullptr);
  ZMPBFreeString(nullptr);
  ZMPBSetBoolCell(nullptr, true);
  ZMPBSetUInt32Cell(nullptr, 1);
  ZMPBSetUInt64Cell(nullptr, 1);
  ZMPBSetFloatCell(nullptr, 1);
  ZMPBSetDoubleCell(nullptr, 1);
  // The source is null too, with length 0, and the line logged is the one about the destination.
  ZMPBSetStringBytes(nullptr, nullptr, 0);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"<ERROR> Unable to initialize the array. Array pointer is NULL",
                                                   "<ERROR> Unable to dealloc string field. String struct is NULL",
                                                   "<ERROR> Unable to set bool. Destination pointer is NULL",
                                                   "<ERROR> Unable to set uint32. Destination pointer is NULL",
                                                   "<ERROR> Unable to set uint64. Destination pointer is NULL",
                                                   "<ERROR> Unable to set float. Destination pointer is NULL",
                                                   "<ERROR> Unable to set double. Destination pointer is NULL",
                                                   "<ERROR> Unable to set string. Destination array is NULL"}));
  // These helpers log to the standard channel, whereas the slot type refusals go to the system
  // channel.
  for (const auto& line : log.lines()) EXPECT_EQ(line.channel, ZMPBLogChannel::Standard);

  MessageString string{};
  // A nil value is accepted and leaves no buffer, unlike the empty data further down, which gets a
  // buffer of length 0.
  EXPECT_TRUE(ZMPBCopyNSString(Value(), &string));
  EXPECT_EQ(string.bytes, nullptr);
  // The return value tells a refusal from a nil: a number is not a string, and below, a string is
  // not taken as data.
  EXPECT_FALSE(ZMPBCopyNSString(Value(1), &string));
  EXPECT_FALSE(ZMPBCopyNSData(Value("text"), &string));
  EXPECT_TRUE(ZMPBCopyNSData(Value(Data{}), &string));
  EXPECT_NE(string.bytes, nullptr);  // an empty value still has a buffer
  EXPECT_EQ(string.length, 0u);
  EXPECT_TRUE(ZMPBCopyNSString(Value("héllo"), &string));
  // The length counts bytes, not characters: "héllo" has five letters but takes six bytes in
  // UTF-8.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(string.bytes), string.length), "héllo");
  // Freeing also resets the pointer, so the struct does not go on pointing at released memory.
  ZMPBFreeString(&string);
  EXPECT_EQ(string.bytes, nullptr);
}

}  // namespace
