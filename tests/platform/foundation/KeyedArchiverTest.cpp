// Tests of keyed archiving with secure coding: round trips, allowed-class refusals, registered
// classes with superclasses, class-name mapping, and archives that are damaged or hostile.
#include "platform/foundation/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/foundation/PropertyListSerialization.h"

namespace {

// The smallest codable type here: one 64-bit field under one key. TestEvent holds it as a nested
// object, and the damage test stores text under "millis" to see a field of the wrong kind refused.
class TestClock : public SecureCoding {
 public:
  int64_t millis = 0;
  void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeInt64(millis, "millis"); }
  // Makes no check of its own. When "millis" holds the wrong kind, this still returns a clock, and
  // the refusal comes from the error the coder has noted.
  static std::shared_ptr<TestClock> initWithCoder(KeyedUnarchiver& coder) {
    auto clock = std::make_shared<TestClock>();
    clock->millis = coder.decodeInt64ForKey("millis");
    return clock;
  }
};

// Mixes plain fields, value objects, a nested registered object and an optional field in one type.
// The keys written by encodeWithCoder and read by initWithCoder must stay the same, name for name
// and kind for kind.
class TestEvent : public SecureCoding {
 public:
  std::string eventID;
  int32_t target = 0;
  bool urgent = false;
  double weight = 0;
  std::shared_ptr<TestClock> clock;
  Data payload;
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeObject(Value(eventID), "eventID");
    coder.encodeInt32(target, "target");
    coder.encodeBool(urgent, "urgent");
    coder.encodeDouble(weight, "weight");
    coder.encodeObject(Value::object(clock), "clock");
    // An empty payload leaves its key out of the archive altogether. Reading then finds no bytes
    // and initWithCoder yields nothing, so an event without a payload can be written but not read
    // back.
    if (!payload.empty()) coder.encodeObject(Value(payload), "payload");
  }
  // Yields nothing without a payload, as an event without bytes is of no use.
  static std::shared_ptr<TestEvent> initWithCoder(KeyedUnarchiver& coder) {
    auto event = std::make_shared<TestEvent>();
    event->eventID = coder.decodeObjectOfClass(kNSStringClass, "eventID").asString();
    event->target = coder.decodeInt32ForKey("target");
    event->urgent = coder.decodeBoolForKey("urgent");
    event->weight = coder.decodeDoubleForKey("weight");
    // Names the nested class itself, so a caller that allows only TestEvent still gets the clock.
    event->clock = coder.decodeObjectOfClass("TestClock", "clock").asObject<TestClock>();
    event->payload = coder.decodeObjectOfClass(kNSDataClass, "payload").asData();
    if (event->payload.empty()) return nullptr;
    return event;
  }
};

// Adds no fields and inherits encodeWithCoder, so its archive differs from that of a TestEvent
// only in the class name. That makes it fit for testing the superclass link alone.
class TestUrgentEvent : public TestEvent {
 public:
  // Hides the base's static function of the same name. The base builds a plain TestEvent, which
  // cannot be cast down, so its fields are copied into a new object of this type. A null from the
  // base has to be passed on before it is dereferenced.
  static std::shared_ptr<TestUrgentEvent> initWithCoder(KeyedUnarchiver& coder) {
    auto base = TestEvent::initWithCoder(coder);
    if (!base) return nullptr;
    auto event = std::make_shared<TestUrgentEvent>();
    static_cast<TestEvent&>(*event) = *base;
    return event;
  }
};

// A link that can point to another of its kind or to itself, for testing depth and cycles through
// objects that encode themselves.
class TestNode : public SecureCoding {
 public:
  std::shared_ptr<TestNode> next;
  void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeObject(Value::object(next), "next"); }
  static std::shared_ptr<TestNode> initWithCoder(KeyedUnarchiver& coder) {
    auto node = std::make_shared<TestNode>();
    // Decoding the next link runs this function again, one call deeper per node, until a node
    // whose next is null ends the chain.
    node->next = coder.decodeObjectOfClass("TestNode", "next").asObject<TestNode>();
    return node;
  }
};

class KeyedArchiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration is static state shared by the whole process, so each test sets it up anew. The
    // second argument of the last call names the superclass, which lets a TestUrgentEvent pass
    // where TestEvent is allowed.
    KeyedArchiver::registerClass<TestClock>("TestClock");
    KeyedArchiver::registerClass<TestEvent>("TestEvent");
    KeyedArchiver::registerClass<TestUrgentEvent>("TestUrgentEvent", "TestEvent");
  }
  void TearDown() override {
    KeyedArchiver::unregisterClass("TestClock");
    KeyedArchiver::unregisterClass("TestEvent");
    KeyedArchiver::unregisterClass("TestUrgentEvent");
    // The mapping test changes these global names. Resetting them here rather than in that test
    // works even when a failed ASSERT leaves the test body early.
    KeyedArchiver::setGlobalClassNameForClass("", "TestEvent");
    KeyedUnarchiver::setGlobalClassForClassName("", "OldEvent");
  }

  // A failure to write is recorded as a test failure but does not stop the test. The caller then
  // goes on with empty data, which the reader refuses.
  static Data archive(const Value& object) {
    Error error;
    auto data = KeyedArchiver::archivedDataWithRootObject(object, true, &error);
    EXPECT_TRUE(data.has_value()) << error.description();
    return data.value_or(Data{});
  }

  // Every field differs from its default, so one lost on the way shows up in a comparison. The
  // millis value needs more than 32 bits, 0.25 is exact in binary, and the payload must not be
  // empty or decoding would yield nothing.
  static std::shared_ptr<TestEvent> sampleEvent() {
    auto event = std::make_shared<TestEvent>();
    event->eventID = "0123abcd";
    event->target = 1001;
    event->urgent = true;
    event->weight = 0.25;
    event->clock = std::make_shared<TestClock>();
    event->clock->millis = 1700000000123;
    event->payload = Data{1, 2, 3};
    return event;
  }

  // Holds value classes only. Tests that read registered classes copy the set and insert those
  // names.
  const std::set<std::string> allValueKinds_{kNSStringClass, kNSNumberClass,     kNSDataClass, kNSDateClass,
                                             kNSArrayClass,  kNSDictionaryClass, kNSNullClass};
};

// Mutates one archive in many ways; the reader must answer each with a value or an error.
void expectNoCrashOnMutations(const Data& archive, const std::set<std::string>& allowed) {
  // The fixed seed gives the same sequence of edits in every run, so a crash can be reproduced.
  std::mt19937 generator(12345);
  for (int round = 0; round < 3000; ++round) {
    Data damaged = archive;
    int edits = 1 + static_cast<int>(generator() % 4);
    for (int i = 0; i < edits; ++i) {
      // Erasing can remove the last byte, and the modulo below would then divide by zero.
      if (damaged.empty()) break;
      size_t at = generator() % damaged.size();
      switch (generator() % 3) {
        case 0: damaged[at] = static_cast<uint8_t>(generator()); break;
        case 1: damaged.erase(damaged.begin() + static_cast<long>(at)); break;
        // Cuts off everything after the chosen byte. With at = 0 one byte is left; with at on the
        // last byte nothing changes.
        default: damaged.resize(at + 1); break;
      }
    }
    Error error;
    // Either answer is fine; sanitizers catch what matters here.
    KeyedUnarchiver::unarchivedObjectOfClasses(allowed, damaged, &error);
  }
}

}  // namespace

TEST_F(KeyedArchiverTest, ValueKindsRoundTripInOrderWithEveryDetail) {
  // The keys stand out of alphabetical order on purpose: a writer or reader that sorted them would
  // give a, z and fail the key check below.
  Value::Dictionary nested{{"z", Value(1)}, {"a", Value(Value::Array{Value(), Value("x")})}};
  // Values that a careless conversion would alter. The integer is -(2^53 + 1), which a double
  // cannot hold and would round to -9007199254740992; the date carries microseconds, and the text
  // has a character outside ASCII.
  Value original(Value::Dictionary{
      {"text", Value("héllo")},
      {"integer", Value(-9007199254740993LL)},
      {"real", Value(0.1)},
      {"flag", Value(true)},
      {"bytes", Value(Data{0, 255, 7})},
      {"date", Value(Date(1700000000.123456))},
      {"nested", Value(nested)},
      {"empty", Value(Value::Array{})},
  });
  Error error;
  Value decoded = KeyedUnarchiver::unarchivedObjectOfClasses(allValueKinds_, archive(original), &error);
  ASSERT_FALSE(decoded.isNull()) << error.description();
  EXPECT_EQ(decoded, original);
  // Key order is compared on its own, so the check holds whether or not equality of dictionaries
  // takes order into account.
  EXPECT_EQ(decoded.asDictionary().keys(), original.asDictionary().keys());
  // The flag must come back as a boolean, not as the number 1.
  EXPECT_TRUE(decoded["flag"].isBool());
  EXPECT_TRUE(decoded["real"].isReal());
  EXPECT_EQ(decoded["date"].asDate().timeIntervalSince1970(), 1700000000.123456);
  EXPECT_EQ(decoded["nested"].asDictionary().keys(), (std::vector<std::string>{"z", "a"}));
}

TEST_F(KeyedArchiverTest, AClassOutsideTheAllowedSetIsRefusedWhereverItSits) {
  Value dates(Value::Dictionary{{"tag", Value(Date(5))}});
  struct Case {
    const char* name;
    Value object;
    std::set<std::string> allowed;
    const char* refused;
  };
  // Each set leaves out the class under "refused". In "array member" the number 1 passes and the
  // string after it is refused, so an allowed container does not vouch for its members.
  const Case cases[] = {
      {"root", Value("text"), {kNSDictionaryClass}, kNSStringClass},
      {"dictionary member", dates, {kNSDictionaryClass, kNSStringClass}, kNSDateClass},
      {"array member", Value(Value::Array{Value(1), Value("x")}), {kNSArrayClass, kNSNumberClass}, kNSStringClass},
      {"NSNull in an array", Value(Value::Array{Value()}), {kNSArrayClass}, kNSNullClass},
      {"registered class", Value::object(sampleEvent()), {kNSDictionaryClass}, "TestEvent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClasses(c.allowed, archive(c.object), &error).isNull());
    EXPECT_EQ(error.domain(), kCocoaErrorDomain);
    EXPECT_EQ(error.code(), kCoderReadCorruptError);
    // The message must name the class that was refused, which tells a refusal at the right spot
    // from any other corrupt archive with the same code.
    EXPECT_NE(error.localizedDescription().find(std::string("unexpected class '") + c.refused + "'"), std::string::npos)
        << error.localizedDescription();
  }
  // The same archives read back once the classes are allowed.
  EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses(allValueKinds_, archive(dates)), dates);
}

TEST_F(KeyedArchiverTest, RegisteredClassesRoundTripWithNestedObjectsAndPlainFields) {
  auto event = sampleEvent();
  Data data = archive(Value::object(event));
  Error error;
  // Only TestEvent is listed, yet the strings, bytes and clock inside arrive, because
  // initWithCoder names the class it expects for each of them.
  auto decoded = KeyedUnarchiver::unarchivedObjectOfClass("TestEvent", data, &error).asObject<TestEvent>();
  ASSERT_TRUE(decoded) << error.description();
  EXPECT_EQ(decoded->eventID, "0123abcd");
  EXPECT_EQ(decoded->target, 1001);
  EXPECT_TRUE(decoded->urgent);
  EXPECT_EQ(decoded->weight, 0.25);
  ASSERT_TRUE(decoded->clock);
  EXPECT_EQ(decoded->clock->millis, 1700000000123);
  EXPECT_EQ(decoded->payload, (Data{1, 2, 3}));

  // Inside a collection, next to value kinds.
  Value list(Value::Array{Value::object(event), Value("x")});
  Value back = KeyedUnarchiver::unarchivedObjectOfClasses({kNSArrayClass, kNSStringClass, "TestEvent"}, archive(list));
  ASSERT_EQ(back.count(), 2u);
  EXPECT_EQ(back[0].asObject<TestEvent>()->eventID, "0123abcd");
}

TEST_F(KeyedArchiverTest, ASubclassOfAnAllowedClassIsAllowed) {
  auto urgent = std::make_shared<TestUrgentEvent>();
  // Copies the TestEvent part of the sample, payload included; without the payload the decoder
  // would yield nothing.
  static_cast<TestEvent&>(*urgent) = *sampleEvent();
  Error error;
  Value decoded = KeyedUnarchiver::unarchivedObjectOfClass("TestEvent", archive(Value::object(urgent)), &error);
  // Checks the concrete type: the subclass's own decoder must have run, not that of the allowed
  // superclass.
  ASSERT_TRUE(decoded.asObject<TestUrgentEvent>()) << error.description();
  // The other way round is refused.
  Data plain = archive(Value::object(sampleEvent()));
  EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClass("TestUrgentEvent", plain, &error).isNull());
  EXPECT_EQ(error.code(), kCoderReadCorruptError);
}

TEST_F(KeyedArchiverTest, ADecoderThatYieldsNothingGivesNilWithoutAnError) {
  auto event = sampleEvent();
  event->payload.clear();
  // The error starts with a marker value, so the check below proves that the reader left it alone.
  Error error("untouched", 1);
  EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClass("TestEvent", archive(Value::object(event)), &error).isNull());
  EXPECT_EQ(error.domain(), "untouched");
  // In a collection a missing member cannot be kept, so the archive is refused.
  Value list(Value::Array{Value::object(event)});
  EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClasses({kNSArrayClass, "TestEvent"}, archive(list), &error).isNull());
  EXPECT_EQ(error.code(), kCoderReadCorruptError);
}

TEST_F(KeyedArchiverTest, ClassNamesMapOnWritingAndOnReading) {
  KeyedArchiver archiver;
  archiver.setClassNameForClass("OldEvent", "TestEvent");
  // Stored under the root key, as the static unarchiving functions used below look for the object
  // there.
  archiver.encodeObject(Value::object(sampleEvent()), kKeyedArchiveRootObjectKey);
  Data data = archiver.encodedData().value_or(Data{});
  ASSERT_FALSE(data.empty());

  // Without a mapping the name is unknown, whatever is allowed.
  Error error;
  EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClasses({"OldEvent", "TestEvent"}, data, &error).isNull());
  EXPECT_NE(error.localizedDescription().find("cannot decode object of class (OldEvent)"), std::string::npos);

  auto reader = KeyedUnarchiver::forReadingFromData(data, &error);
  ASSERT_TRUE(reader);
  // The argument order mirrors the writer's: there the archived name comes first and the class
  // second, here the class first and the archived name second.
  reader->setClassForClassName("TestEvent", "OldEvent");
  // The allowed class is checked after mapping: TestEvent is listed although the archive says
  // OldEvent.
  EXPECT_TRUE(reader->decodeObjectOfClass("TestEvent", kKeyedArchiveRootObjectKey).asObject<TestEvent>());

  // The mapping above belonged to one reader. The static functions give the caller no reader to
  // configure, so only a global mapping reaches them.
  KeyedUnarchiver::setGlobalClassForClassName("TestEvent", "OldEvent");
  EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClass("TestEvent", data).asObject<TestEvent>());

  KeyedArchiver::setGlobalClassNameForClass("OldEvent", "TestEvent");
  KeyedArchiver other;
  EXPECT_EQ(other.classNameForClass("TestEvent"), "OldEvent");
}

TEST_F(KeyedArchiverTest, ObjectsThatCannotBeArchivedFailWithAnError) {
  // Value::object accepts this type although it is neither registered nor a SecureCoding; the
  // refusal comes only on archiving.
  struct Unregistered {};
  Error error;
  EXPECT_FALSE(
      KeyedArchiver::archivedDataWithRootObject(Value::object(std::make_shared<Unregistered>()), true, &error));
  EXPECT_EQ(error.code(), kCoderInvalidValueError);

  // The bytes 0xFF and 0xFE never occur in valid UTF-8, so this string cannot be stored as text.
  EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(std::string("\xff\xfe")), true, &error));
  EXPECT_EQ(error.code(), kCoderInvalidValueError);

  Value deep("leaf");
  // Wraps the leaf in five more arrays than the limit.
  for (size_t i = 0; i < KeyedArchiver::kMaximumDepth + 5; ++i) deep = Value(Value::Array{deep});
  EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(deep, true, &error));
  EXPECT_EQ(error.code(), kCoderInvalidValueError);

  // Depth counts through objects that encode themselves, so a cycle ends in an error.
  KeyedArchiver::registerClass<TestNode>("TestNode");
  auto node = std::make_shared<TestNode>();
  node->next = node;
  Error cycleError;
  EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value::object(node), true, &cycleError));
  EXPECT_EQ(cycleError.code(), kCoderInvalidValueError);
  // The node owns itself through a shared_ptr and would never be freed without this.
  node->next.reset();
  auto chain = std::make_shared<TestNode>();
  chain->next = std::make_shared<TestNode>();
  auto back = KeyedUnarchiver::unarchivedObjectOfClass("TestNode", archive(Value::object(chain))).asObject<TestNode>();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->next);
  // TearDown does not cover TestNode, so it is unregistered here.
  KeyedArchiver::unregisterClass("TestNode");
}

TEST_F(KeyedArchiverTest, SecureCodingNeedsAClassListButPlainReadersDoNot) {
  Data data = archive(Value(Value::Array{Value(1)}));
  auto reader = KeyedUnarchiver::forReadingFromData(data);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->requiresSecureCoding());
  // No class list is given, so the reader yields null and keeps the error itself instead of
  // handing it out through an argument.
  EXPECT_TRUE(reader->decodeObjectForKey(kKeyedArchiveRootObjectKey).isNull());
  EXPECT_TRUE(reader->error().has_value());

  // A fresh reader is needed, since the first already holds an error.
  auto plain = KeyedUnarchiver::forReadingFromData(data);
  plain->setRequiresSecureCoding(false);
  EXPECT_EQ(plain->decodeObjectForKey(kKeyedArchiveRootObjectKey), Value(Value::Array{Value(1)}));
  EXPECT_TRUE(plain->containsValueForKey(kKeyedArchiveRootObjectKey));
  EXPECT_FALSE(plain->containsValueForKey("other"));
  // A missing key reads as 0 and is no error. Callers that must tell it from a stored 0 have to
  // ask containsValueForKey.
  EXPECT_EQ(plain->decodeIntegerForKey("other"), 0);
  EXPECT_FALSE(plain->error().has_value());
}

TEST_F(KeyedArchiverTest, DamagedOrForeignArchivesGiveErrorsNotCrashes) {
  // Writes property lists directly, past KeyedArchiver, so that shapes the archiver would not
  // produce can be tested.
  auto plist = [](const Value& v) {
    return PropertyListSerialization::dataWithPropertyList(v, PropertyListFormat::Binary).value_or(Data{});
  };
  // Wraps a root in an otherwise valid envelope, so only the root or the version can be at fault.
  // Version 1 is the one that reads; the "newer version" case passes 2 with a sound root.
  auto archiveWith = [&](const Value& root, int64_t version = 1) {
    return plist(Value::dictionary({{"$archiver", Value(kKeyedArchiveFormatName)},
                                    {"$version", Value(static_cast<long long>(version))},
                                    {"$top", Value::dictionary({{"root", root}})}}));
  };
  Value deep = Value::dictionary({{"$class", Value("NSString")}, {"$value", Value("x")}});
  // Nests a sound string in 230 arrays. The writer's depth check plays no part here, so the reader
  // has to enforce a limit of its own.
  for (int i = 0; i < 230; ++i) {
    deep = Value::dictionary({{"$class", Value("NSArray")}, {"NS.objects", Value(Value::Array{deep})}});
  }
  struct Case {
    const char* name;
    Data bytes;
  };
  const Case cases[] = {
      {"empty", Data{}},
      {"not a property list", Data{'h', 'e', 'l', 'l', 'o'}},
      {"a property list of another kind", plist(Value::array({Value(1)}))},
      {"another archive format", plist(Value::dictionary({{"$archiver", Value("NSKeyedArchiver")}}))},
      {"newer version", archiveWith(Value::dictionary({{"$class", Value("NSString")}, {"$value", Value("x")}}), 2)},
      {"object without a class", archiveWith(Value::dictionary({{"$value", Value("x")}}))},
      {"string that is a number",
       archiveWith(Value::dictionary({{"$class", Value("NSString")}, {"$value", Value(3)}}))},
      {"dictionary with uneven keys",
       archiveWith(Value::dictionary({{"$class", Value("NSDictionary")},
                                      {"NS.keys", Value::array({Value("a"), Value("b")})},
                                      {"NS.objects", Value::array({})}}))},
      {"plain value in place of an object", archiveWith(Value(5))},
      {"unknown class", archiveWith(Value::dictionary({{"$class", Value("NSURL")}, {"$fields", Value::dictionary()}}))},
      {"too deep", archiveWith(deep)},
      {"field of the wrong kind",
       archiveWith(Value::dictionary(
           {{"$class", Value("TestClock")}, {"$fields", Value::dictionary({{"millis", Value("soon")}})}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    std::set<std::string> allowed = allValueKinds_;
    // Both names are allowed so that these cases get past the class list: NSURL must fail because
    // no such class is registered, and TestClock because of its field.
    allowed.insert({"TestClock", "NSURL"});
    EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClasses(allowed, c.bytes, &error).isNull());
    EXPECT_EQ(error.domain(), kCocoaErrorDomain);
    EXPECT_EQ(error.code(), kCoderReadCorruptError);
  }

  Value mixed(Value::Dictionary{{"list", Value(Value::Array{Value(1), Value("two"), Value(Date(3))})},
                                {"event", Value::object(sampleEvent())}});
  std::set<std::string> allowed = allValueKinds_;
  // Without this the reader would refuse the event by its class, and the damaged bytes would not
  // reach its decoder.
  allowed.insert("TestEvent");
  expectNoCrashOnMutations(archive(mixed), allowed);
}

TEST_F(KeyedArchiverTest, OutOfRangeIntegersFailTheReader) {
  KeyedArchiver archiver;
  // 2^40 is 1099511627776, which fits 64 bits but not 32, where the maximum is 2147483647. The
  // 1e300 below lies far beyond even the 64-bit range.
  archiver.encodeInteger(int64_t{1} << 40, "big");
  archiver.encodeDouble(1e300, "huge");
  auto reader = KeyedUnarchiver::forReadingFromData(archiver.encodedData().value_or(Data{}));
  ASSERT_TRUE(reader);
  // Read before "huge", while the reader holds no error yet.
  EXPECT_EQ(reader->decodeInt64ForKey("big"), int64_t{1} << 40);
  // Out of range gives 0 just as a missing key does, but here the reader also records an error.
  EXPECT_EQ(reader->decodeIntegerForKey("huge"), 0);
  EXPECT_TRUE(reader->error().has_value());

  // A new reader again, so that the error checked below can come only from the 32-bit read. The
  // same stored value was fine as 64 bits, so the range depends on the width asked for.
  auto again = KeyedUnarchiver::forReadingFromData(archiver.encodedData().value_or(Data{}));
  EXPECT_EQ(again->decodeInt32ForKey("big"), 0);
  EXPECT_EQ(again->error()->code(), kCoderReadCorruptError);
}
