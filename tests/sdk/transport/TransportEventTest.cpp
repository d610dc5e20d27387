// The transport's event model: creation rules, copies, hashing, archiving, custom bytes and clocks.
#include <gtest/gtest.h>

#include "TransportTestSupport.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/KeyedArchiver.h"
#include "sdk/transport/RAVAZIRodozuvez.h"
#include "sdk/transport/ZTRClock.h"
#include "sdk/transport/ZTREvent+ZTRNetSupport.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/ZTRProductData.h"

namespace {

// Checks the event model on a virtual clock, so expiry dates and clock snapshots can be compared
// with exact numbers. Events are created, copied, archived and read back, and each result is held
// against the original field by field. Events and clocks are archived under registered class
// names, so SetUp registers the coding classes before a test body runs. One test replaces the
// event's registration for a moment to write incomplete archives, and must put it back before
// decoding.
class TransportEventTest : public ::testing::Test {
 protected:
  void SetUp() override { ZTRRegisterCodingClasses(); }
  VirtualClock clock;
};

TEST_F(TransportEventTest, CreationRefusesEmptyMappingIDAndTargetsBelowOne) {
  EXPECT_EQ(ZTREvent::initWithMappingIDTarget("", 1000), nullptr);
  EXPECT_EQ(ZTREvent::initWithMappingIDTarget("1206", 0), nullptr);
  EXPECT_EQ(RAVAZIRodozuvez::initWithMappingID("", {}, 1000), nullptr);
  EXPECT_EQ(RAVAZIRodozuvez::initWithMappingID("1206", {}, 0), nullptr);
  // One is the lowest target accepted, by the event and by the transport alike.
  auto event = ZTREvent::initWithMappingIDTarget("1206", 1);
  ASSERT_NE(event, nullptr);
  EXPECT_NE(RAVAZIRodozuvez::initWithMappingID("1206", {}, 1), nullptr);

  EXPECT_EQ(event->qosTier(), 3);
  // 604800 seconds are seven days, counted from the moment of creation.
  EXPECT_DOUBLE_EQ(event->expirationDate().timeIntervalSince1970(), VirtualClock::kDefaultNow + 604800);
  ASSERT_EQ(event->eventID().size(), 32u);
  // The ID is 32 hexadecimal digits in upper case, without hyphens.
  for (char c : event->eventID()) EXPECT_TRUE(isdigit(c) || (c >= 'A' && c <= 'F')) << event->eventID();
  EXPECT_NE(ZTREvent::nextEventID(), ZTREvent::nextEventID());
}

TEST_F(TransportEventTest, CopyKeepsFieldsTakesBytesAgainAndRestartsExpiry) {
  // A negative product ID shows that the value is kept as signed.
  auto event = ZTREvent::initWithMappingIDProductDataTarget("1974", ZTRProductData::initWithProductID(-7), 1001);
  auto data = std::make_shared<BytesPayload>(Data{1, 2, 3});
  event->setDataObject(data);
  event->setQosTier(4);
  event->setCustomBytes(Data{'{', '}'});
  event->setClockSnapshot(ZTRClock::snapshot());
  // Moves time between creation and copy, so a copied expiry date could be told from a restarted
  // one.
  clock.advance(10);
  auto copy = event->copy();
  EXPECT_EQ(copy->eventID(), event->eventID());
  EXPECT_EQ(copy->mappingID(), "1974");
  EXPECT_EQ(copy->target(), 1001);
  EXPECT_EQ(copy->qosTier(), 4);
  EXPECT_EQ(copy->productData()->productID(), -7);
  EXPECT_EQ(*copy->serializedDataObjectBytes(), (Data{1, 2, 3}));
  EXPECT_EQ(copy->customBytes(), event->customBytes());
  // Compares pointers: the copy shares the snapshot object instead of cloning it.
  EXPECT_EQ(copy->clockSnapshot(), event->clockSnapshot());
  EXPECT_DOUBLE_EQ(copy->expirationDate().timeIntervalSince1970(), VirtualClock::kDefaultNow + 10 + 604800);
  // The two expiry dates differ by 10 seconds and the events are still equal, so expiry plays no
  // part in equality.
  EXPECT_TRUE(copy->isEqual(*event));

  // Equal fields but another clock snapshot: another hash.
  auto other = event->copy();
  // Without this second the new snapshot would hold the same times as the old one and the hashes
  // would not have to differ.
  clock.advance(1);
  other->setClockSnapshot(ZTRClock::snapshot());
  EXPECT_NE(other->hash(), event->hash());
  EXPECT_FALSE(other->isEqual(*event));

  // Taking the data object away also takes the bytes made from it, so an event cannot keep a stale
  // payload.
  event->setDataObject(nullptr);
  EXPECT_FALSE(event->serializedDataObjectBytes());
}

TEST_F(TransportEventTest, ArchiveRoundTripAndMissingKeys) {
  auto event = ZTREvent::initWithMappingIDProductDataTarget("1206", ZTRProductData::initWithProductID(42), 1002);
  event->setDataObject(payload("crash"));
  event->setClockSnapshot(ZTRClock::snapshot());
  // The code is kept in the custom bytes, so reading it back after decoding shows that those bytes
  // are archived too.
  setEventCode(*event, 9);
  Error error;
  auto archive = KeyedArchiver::archivedDataWithRootObject(Value::object(event), true, &error);
  ASSERT_TRUE(archive) << error.description();
  auto decoded = KeyedUnarchiver::unarchivedObjectOfClass(ZTREvent::kClassName, *archive, &error).asObject<ZTREvent>();
  ASSERT_NE(decoded, nullptr) << error.description();
  EXPECT_EQ(decoded->eventID(), event->eventID());
  // The hash covers the clock snapshot, so equal hashes here also depend on the snapshot surviving
  // the archive.
  EXPECT_EQ(decoded->hash(), event->hash());
  EXPECT_EQ(decoded->qosTier(), 3);
  EXPECT_EQ(decoded->expirationDate(), event->expirationDate());
  EXPECT_EQ(eventCode(*decoded), 9);
  EXPECT_TRUE(decoded->clockSnapshot()->isEqual(*event->clockSnapshot()));

  // Without an event ID a fresh one is made; without payload bytes nothing is decoded.
  struct Partial : SecureCoding {
    // Each flag leaves out one key, which gives archives a complete event would not produce.
    bool withID = true, withBytes = true;
    void encodeWithCoder(KeyedArchiver& coder) const override {
      if (withID) coder.encodeObject(Value("ABC"), "ZTREventEventIDKey");
      coder.encodeObject(Value("1206"), "ZTREventMappingIDKey");
      coder.encodeInteger(1002, "ZTREventTargetKey");
      if (withBytes) coder.encodeObject(Value(Data{1}), "ZTREventSerializedDataObjectBytesKey");
    }
  };
  KeyedArchiveClass description;
  description.name = ZTREvent::kClassName;
  // The name is the event's but the type is Partial, so a Partial object is written as if it were
  // an event, and decoding goes through the event's own decoder.
  description.type = &typeid(Partial);
  description.encode = [](const Value& object, KeyedArchiver& coder) {
    object.asObject<Partial>()->encodeWithCoder(coder);
  };
  auto archiveOf = [&](bool withID, bool withBytes) {
    // Encode a Partial under the event's class name without disturbing the event's registration.
    KeyedArchiver::registerClass(description);
    // By now the event's class name stands for Partial, so no real event may be archived until the
    // registration is restored.
    auto p = std::make_shared<Partial>();
    p->withID = withID;
    p->withBytes = withBytes;
    auto data = KeyedArchiver::archivedDataWithRootObject(Value::object(p), true);
    // Must come before the caller unarchives: decoding looks the class up by the same name and
    // needs the event's registration there.
    KeyedArchiver::registerClass<ZTREvent>(ZTREvent::kClassName);
    return *data;
  };
  auto noID =
      KeyedUnarchiver::unarchivedObjectOfClass(ZTREvent::kClassName, archiveOf(false, true)).asObject<ZTREvent>();
  ASSERT_NE(noID, nullptr);
  // The length alone is checked, as the replacement ID is generated anew.
  EXPECT_EQ(noID->eventID().size(), 32u);
  auto withID =
      KeyedUnarchiver::unarchivedObjectOfClass(ZTREvent::kClassName, archiveOf(true, true)).asObject<ZTREvent>();
  ASSERT_NE(withID, nullptr);
  // An archived ID is taken as it is, even though "ABC" does not have the 32 digits of a generated
  // one.
  EXPECT_EQ(withID->eventID(), "ABC");
  EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClass(ZTREvent::kClassName, archiveOf(true, false)).asObject<ZTREvent>(),
            nullptr);
}

TEST_F(TransportEventTest, CustomBytesHoldEventCodeAndNetworkInfo) {
  auto event = ZTREvent::initWithMappingIDTarget("1974", 1001);
  // A new event has no custom bytes; both readers answer with nothing or false instead of failing.
  EXPECT_FALSE(eventCode(*event));
  EXPECT_FALSE(needsNetworkConnectionInfoPopulated(*event));

  setEventCode(*event, 42);
  auto json = JSONSerialization::JSONObjectWithData(*event->customBytes());
  ASSERT_TRUE(json);
  // The number is stored as the string "42", not as a JSON number.
  EXPECT_EQ(*json, Value::dictionary({{"event_code_info", "42"}}));
  EXPECT_EQ(eventCode(*event), 42);

  setNeedsNetworkConnectionInfoPopulated(*event, true);
  // These bytes are not valid UTF-8 and include a zero, so they come back intact only if they are
  // encoded for JSON and not stored as raw text.
  setNetworkConnectionInfoData(*event, Data{0xff, 0x00, 0x10});
  EXPECT_TRUE(needsNetworkConnectionInfoPopulated(*event));
  EXPECT_EQ(networkConnectionInfoData(*event), (Data{0xff, 0x00, 0x10}));
  // The network setters merge into the existing dictionary; the code written earlier must still be
  // there.
  EXPECT_EQ(eventCode(*event), 42);

  // Clearing the flag keeps only the code; removing the code keeps the rest.
  setNeedsNetworkConnectionInfoPopulated(*event, false);
  EXPECT_EQ(*JSONSerialization::JSONObjectWithData(*event->customBytes()),
            Value::dictionary({{"event_code_info", "42"}}));
  // An absent value removes the key. What remains is an empty dictionary, not missing bytes.
  setEventCode(*event, std::nullopt);
  EXPECT_EQ(*JSONSerialization::JSONObjectWithData(*event->customBytes()), Value::dictionary());

  // Bytes that do not parse stay untouched and read as nothing.
  Data garbage{'n', 'o', 't', ' ', 'j', 's', 'o', 'n'};
  event->setCustomBytes(garbage);
  // The setters have to parse the bytes before they can add a key. When that fails they leave the
  // bytes alone, so data of another format is not overwritten.
  setEventCode(*event, 5);
  setNeedsNetworkConnectionInfoPopulated(*event, true);
  EXPECT_EQ(*event->customBytes(), garbage);
  EXPECT_FALSE(eventCode(*event));
  EXPECT_FALSE(networkConnectionInfoData(*event));
  EXPECT_FALSE(needsNetworkConnectionInfoPopulated(*event));

  // Valid JSON with the right key, but its value "x" is not a number, so no code is read.
  event->setCustomBytes(Data{'{', '"', 'e', 'v', 'e', 'n', 't', '_', 'c', 'o', 'd', 'e',
                             '_', 'i', 'n', 'f', 'o', '"', ':', '"', 'x', '"', '}'});
  EXPECT_FALSE(eventCode(*event));
}

TEST_F(TransportEventTest, ClockSnapshotsAndOrdering) {
  auto now = ZTRClock::snapshot();
  auto future = ZTRClock::clockSnapshotInTheFuture(1000);
  // Time stands still between the two snapshots, so the difference is exactly the 1000
  // milliseconds asked for.
  EXPECT_EQ(future->timeMillis() - now->timeMillis(), 1000);
  EXPECT_EQ(now->timeMillis(), static_cast<int64_t>(VirtualClock::kDefaultNow * 1000));
  // One uptime in seconds, read in two units: times 1e9 for nanoseconds and times 1000 for
  // milliseconds.
  EXPECT_EQ(now->uptimeNanoseconds(), static_cast<int64_t>(VirtualClock::kDefaultUptime * 1e9));
  EXPECT_EQ(now->uptimeMilliseconds(), static_cast<int64_t>(VirtualClock::kDefaultUptime * 1000));
  EXPECT_TRUE(future->isAfter(*now));
  EXPECT_FALSE(now->isAfter(*future));

  // A later boot wins whatever the wall times.
  ZTRClock earlyBootLateWall(9000000, 0, 100, 5);
  // Its wall time of 1000 lies before 9000000, but its boot time of 200 lies after 100. The
  // uptimes are both 5, so they cannot decide the order.
  ZTRClock lateBootEarlyWall(1000, 0, 200, 5);
  EXPECT_TRUE(lateBootEarlyWall.isAfter(earlyBootLateWall));
  EXPECT_FALSE(earlyBootLateWall.isAfter(lateBootEarlyWall));

  auto archive = KeyedArchiver::archivedDataWithRootObject(Value::object(now), true);
  ASSERT_TRUE(archive);
  auto decoded = KeyedUnarchiver::unarchivedObjectOfClass(ZTRClock::kClassName, *archive).asObject<ZTRClock>();
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->isEqual(*now));
  // Boot time is checked by itself as well, since the ordering of snapshots depends on it.
  EXPECT_EQ(decoded->kernelBootTimeNanoseconds(), now->kernelBootTimeNanoseconds());
}

}  // namespace
