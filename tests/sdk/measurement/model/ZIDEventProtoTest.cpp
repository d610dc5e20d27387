// Events and user properties to and from their wire messages, through encoded bytes.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/messages/ZMPBEventParam.h"
#include "sdk/measurement/messages/ZMPBUserAttribute.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

class ZIDEventProtoTest : public ::testing::Test {
 protected:
  ModelTestEnvironment env;

  // Through the encoding, as the database stores it.
  std::shared_ptr<ZMPBEvent> roundTrip(const ZMPBEvent& proto) {
    // Encoding gives an optional. A failure is recorded with EXPECT, because ASSERT cannot be used
    // in a function that returns a value, and empty data is decoded in its place so that the test
    // can go on.
    auto bytes = proto.protoBuffer();
    EXPECT_TRUE(bytes);
    return ZMPBEvent::initWithBuffer(bytes.value_or(Data{}));
  }
  // Without a text the message gets a name but no value, so a test can give it another type, such
  // as int_value, or leave it valueless.
  std::shared_ptr<ZMPBEventParam> param(const std::string& name, std::optional<std::string> text) {
    auto p = ZMPBEventParam::initWithMessageInfo();
    ZMPBSetString(p.get(), ZMPBEventParam::name, name);
    if (text) ZMPBSetString(p.get(), ZMPBEventParam::string_value, *text);
    return p;
  }
};

TEST_F(ZIDEventProtoTest, EventSurvivesTheWire) {
  auto event = ZIDEvent::initWithOrigin("app", true, "purchase", 12.3456, 0,
                                        {{"value", Value(9.5)},
                                         {"currency", Value("EUR")},
                                         {"count", Value(3)},
                                         {"items", Value::array({Value::dictionary({{"item_id", Value("a")}})})}});
  ASSERT_TRUE(event);
  auto proto = roundTrip(*event->protoEvent());
  ASSERT_TRUE(proto);
  // Milliseconds are cut, not rounded: 12.3456 s is 12345.6 ms and becomes 12345, where rounding
  // would give 12346.
  EXPECT_EQ(ZMPBGetInt64(proto.get(), ZMPBEvent::timestamp_millis), 12345);
  EXPECT_FALSE(ZMPBHasField(proto.get(), ZMPBEvent::previous_timestamp_millis));
  auto params = ZMPBGetMessageArray<ZMPBEventParam>(proto.get(), ZMPBEvent::params).value();
  EXPECT_EQ(params.size(), 5u);  // four parameters and "_o"

  auto back = ZIDEvent::initWithEventProto(*proto);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->origin(), "app");
  EXPECT_EQ(back->name(), "purchase");
  // What the cut took is lost for good: 12345 ms reads back as 12.345 s, not 12.3456.
  EXPECT_DOUBLE_EQ(back->timestamp(), 12.345);
  EXPECT_EQ(ZIDValueView::of(back->parameters()["value"])->doubleValue(), 9.5);
  EXPECT_EQ(ZIDValueView::of(back->parameters()["count"])->int64Value(), 3);
  EXPECT_FALSE(back->parameters().contains("items"));  // arrays are not read back
  EXPECT_TRUE(env.logged(15002));
}

TEST_F(ZIDEventProtoTest, PreviousTimestampIsWrittenOnlyWhenSet) {
  // 0.0005 s is half a millisecond. It is not 0, so the field is written, but its number is cut to
  // 0; deciding on the converted number would leave the field out.
  auto event = ZIDEvent::initWithOrigin("app", false, "e", 1, 0.0005, {});
  auto proto = event->protoEvent();
  EXPECT_TRUE(ZMPBHasField(proto.get(), ZMPBEvent::previous_timestamp_millis));
  EXPECT_EQ(ZMPBGetInt64(proto.get(), ZMPBEvent::previous_timestamp_millis), 0);
}

TEST_F(ZIDEventProtoTest, OriginMustBeAString) {
  auto proto = ZMPBEvent::initWithMessageInfo();
  ZMPBSetString(proto.get(), ZMPBEvent::name, "e");
  // A parameter list without "_o" gives no origin, and no event is built without one.
  ZMPBSetMessageArray<ZMPBEventParam>(proto.get(), ZMPBEvent::params, {param("k", "v")});
  EXPECT_EQ(ZIDEvent::initWithEventProto(*proto), nullptr);  // no "_o"

  // Here "_o" is present but holds an integer, which is no origin either. The second parameter has
  // an empty name and no value.
  auto origin = param("_o", std::nullopt);
  ZMPBSetInt64(origin.get(), ZMPBEventParam::int_value, 4);
  ZMPBSetMessageArray<ZMPBEventParam>(proto.get(), ZMPBEvent::params, {origin, param("", std::nullopt)});
  EXPECT_EQ(ZIDEvent::initWithEventProto(*proto), nullptr);
  EXPECT_TRUE(env.logged(15001));

  // This parameter has no name set at all. It is passed over with a log entry instead of failing
  // the event, and it stands first so that reading has to go on past it to reach "_o".
  auto unnamed = ZMPBEventParam::initWithMessageInfo();
  ZMPBSetMessageArray<ZMPBEventParam>(proto.get(), ZMPBEvent::params, {unnamed, param("_o", "auto")});
  auto event = ZIDEvent::initWithEventProto(*proto);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->origin(), "auto");
  EXPECT_TRUE(env.logged(15000));
}

TEST_F(ZIDEventProtoTest, UserAttribute) {
  // An integer value fills int_value and leaves string_value unset; the time of 2.5 s is written
  // as 2500 ms.
  auto attribute = ZIDUserAttribute::initWithOrigin("app", "level", ZIDValue::initWithInt64(7), 2.5);
  auto proto = attribute->protoUserAttribute();
  EXPECT_EQ(ZMPBGetString(proto.get(), ZMPBUserAttribute::name), std::optional<std::string>("level"));
  EXPECT_EQ(ZMPBGetInt64(proto.get(), ZMPBUserAttribute::int_value), 7);
  EXPECT_FALSE(ZMPBHasField(proto.get(), ZMPBUserAttribute::string_value));
  EXPECT_EQ(ZMPBGetInt64(proto.get(), ZMPBUserAttribute::set_timestamp_millis), 2500);
}

}  // namespace

// Raw events are stored in the message's bytes written directly: the same bytes as the message's
// own encoding without the name.
TEST_F(ZIDEventProtoTest, StoredEncodingIsTheMessageWithoutItsName) {
  struct Case {
    const char* name;
    bool isPublic;
    double timestamp;
    double previous;
    Value::Dictionary parameters;
  };
  // Nested items with text, integer and real members, one empty dictionary, and text of two-,
  // three- and four-byte characters, so lengths inside lengths are covered as well.
  Value items =
      Value::array({Value::dictionary({{"item_id", Value("a")}, {"quantity", Value(2)}, {"price", Value(9.5)}}),
                    Value::dictionary({}), Value::dictionary({{"item_name", Value("é漢😀")}})});
  // The last three entries are filled in below by their distance from the end, so a new case
  // belongs before "_sizes".
  std::vector<Case> cases = {
      {"e", false, 1.0, 0, {}},
      {"_e", false, 1700000000.123, 1699999999.5, {{"_c", Value(1)}, {"_r", Value(1)}}},
      {"purchase",
       true,
       12.3456,
       0.0005,
       {{"value", Value(9.5)}, {"currency", Value("EUR")}, {"count", Value(3)}, {"items", items}}},
      {"numbers",
       true,
       -5.25,
       0,
       {{"zero", Value(0)},
        {"negative", Value(-1)},
        {"lowest", Value(std::numeric_limits<int64_t>::min())},
        {"highest", Value(std::numeric_limits<int64_t>::max())},
        {"negative_zero", Value(-0.0)},
        {"huge", Value(1e300)},
        {"tenth", Value(0.1)}}},
      {"texts", true, 3, 2, {{"empty", Value("")}, {"wide", Value("é漢😀")}, {"long", Value(std::string(99, 'x'))}}},
      // A parameter's message over 127 bytes: its length takes two bytes.
      {"_long", false, 4, 0, {{"_text", Value(std::string(250, 'y'))}, {"_n", Value(7)}}},
      // Names and texts of every length up to 20 bytes, each byte different: a short copy that
      // takes a byte from the wrong place shows.
      {"_sizes", false, 7, 0, {}},
      // Many parameters; and an event of more bytes than the encoder writes on its stack.
      {"_many", false, 5, 0, {}},
      {"_large", false, 6, 0, {}},
  };
  // Length 3, for example, adds "_abc" with the text "012"; length 0 adds "_" with an empty text.
  // That makes 21 parameters.
  for (size_t length = 0; length <= 20; ++length) {
    cases[cases.size() - 3].parameters.set("_" + std::string("abcdefghijklmnopqrst").substr(0, length),
                                           Value(std::string("0123456789ABCDEFGHIJ").substr(0, length)));
  }
  // Even numbers get a text of that many bytes, starting with an empty one, and odd numbers the
  // integer itself. Names start with "_" because the limit of 25 parameters counts public names,
  // and 40 are needed here.
  for (int i = 0; i < 40; ++i) {
    cases[cases.size() - 2].parameters.set("_p" + std::to_string(i),
                                           i % 2 ? Value(i) : Value(std::string(size_t(i), 'z')));
    cases.back().parameters.set("_t" + std::to_string(i), Value(std::string(250, char('a' + i % 26))));
  }
  for (const Case& c : cases) {
    auto event = ZIDEvent::initWithOrigin("app", c.isPublic, c.name, c.timestamp, c.previous, c.parameters);
    ASSERT_TRUE(event) << c.name;
    EXPECT_GE(event->parameters().size(), c.parameters.size()) << c.name;
    auto proto = event->protoEvent();
    ZMPBClearField(proto.get(), ZMPBEvent::name);
    EXPECT_EQ(event->storedEncoding(), proto->protoBuffer().value_or(Data{})) << c.name;
    // 40 texts of 250 bytes make at least 10000 bytes; the check keeps this case above the 4096 it
    // is there to pass.
    if (std::string_view(c.name) == "_large") { EXPECT_GT(event->storedEncoding().size(), 4096u); }
    // New numbers and text are stored plain; the same values handed over wrapped (as a stored
    // event's are read back) are written as the same bytes.
    Value::Dictionary wrapped;
    // Arrays go in as they are, since valueFromObject with one argument returns null for an array.
    for (const auto& [key, value] : c.parameters)
      wrapped.set(key, value.isArray() ? value : ZIDValue::wrap(ZIDValue::valueFromObject(value)));
    auto handedOver = ZIDEvent::initWithOrigin("app", c.isPublic, c.name, c.timestamp, c.previous, wrapped);
    ASSERT_TRUE(handedOver) << c.name;
    EXPECT_EQ(handedOver->storedEncoding(), event->storedEncoding()) << c.name;
    EXPECT_EQ(handedOver->description(), event->description()) << c.name;
  }
}
