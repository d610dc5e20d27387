// Dynamic values: printing of numbers, conversions, ordered dictionaries and equality.
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/foundation/Error.h"

TEST(Value, NumbersPrintAsThePlatformPrintsThem) {
  struct Case {
    Value value;
    const char* text;
  };
  // The pairs near the limits show where a real turns to an exponent: 1e15 is written out and 1e16
  // is not, 0.0005 is written out and 1e-5 is not. The last case would print as -1 if its 64 bits
  // were taken as signed.
  const Case cases[] = {
      {Value(72), "72"},
      {Value(72.0), "72"},
      {Value(72.5), "72.5"},
      {Value(0.1), "0.1"},
      {Value(1e21), "1e+21"},
      {Value(true), "1"},
      {Value(false), "0"},
      {Value(0.0005), "0.0005"},
      {Value(1e-5), "1e-05"},
      {Value(100.0), "100"},
      {Value(1e15), "1000000000000000"},
      {Value(1e16), "1e+16"},
      {Value(-2.5e-7), "-2.5e-07"},
      {Value(-3), "-3"},
      {Value(18446744073709551615ull), "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.stringValue(), c.text);
}

TEST(Value, ConversionsFollowTheTextAccessors) {
  // Leading spaces are skipped and reading stops at the first character that is no digit; text
  // with no number at its start gives 0.
  EXPECT_EQ(Value("  42abc").integerValue(), 42);
  EXPECT_EQ(Value("-7").intValue(), -7);
  EXPECT_EQ(Value("abc").integerValue(), 0);
  EXPECT_DOUBLE_EQ(Value("3.25x").doubleValue(), 3.25);
  EXPECT_TRUE(Value("YES").boolValue());
  // Leading zeros are passed over, so the 1 decides; "000" has nothing but zeros and is false.
  EXPECT_TRUE(Value("0001").boolValue());
  EXPECT_FALSE(Value("NO").boolValue());
  EXPECT_FALSE(Value("000").boolValue());
  EXPECT_EQ(Value(3.9).integerValue(), 3);
  // Numbers past the signed 64-bit range stop at its end. A bare C++ cast of 1e30 to int64_t would
  // be undefined, so the conversion has to check the range first.
  EXPECT_EQ(Value(1e30).integerValue(), INT64_MAX);
  EXPECT_EQ(Value("99999999999999999999").integerValue(), INT64_MAX);
}

TEST(Value, UnsignedValuesStayExact) {
  Value big(uint64_t{0xFFFFFFFFFFFFFFFFull});
  EXPECT_TRUE(big.isInteger());
  EXPECT_TRUE(big.isUnsigned());
  EXPECT_EQ(big.unsignedValue(), 0xFFFFFFFFFFFFFFFFull);
  // Both have the same 64 bits set, so comparing the raw bits would call them equal.
  EXPECT_FALSE(big == Value(-1));
}

TEST(Value, DictionariesKeepInsertionOrderAndCompareWithoutIt) {
  Value::Dictionary d{{"b", 1}, {"a", 2}};
  d.set("c", 3);
  // Setting a key that is present replaces its value and keeps its place, so "b" stays first.
  d.set("b", 4);
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(d["b"].integerValue(), 4);
  EXPECT_TRUE(d["missing"].isNull());
  Value::Dictionary e{{"c", 3}, {"a", 2.0}, {"b", 4}};
  EXPECT_TRUE(d == e);
  EXPECT_TRUE(d.remove("a"));
  EXPECT_FALSE(d == e);
}

// Random sets, slots, removals, clears and copies against a plain model, across the size where
// the dictionary starts to index its keys: order, lookups and absent keys must agree throughout.
TEST(Value, DictionaryOperationsAgreeWithAPlainModelAtEverySize) {
  // A fixed seed makes a failure repeat at the same step.
  std::mt19937 random(52);
  Value::Dictionary dictionary;
  std::vector<std::pair<std::string, int64_t>> model;
  auto modelFind = [&](const std::string& key) {
    return std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == key; });
  };
  for (int step = 0; step < 20000; ++step) {
    // With 300 possible keys, sets often meet a present key and removals an absent one, so both
    // outcomes are exercised.
    std::string key = "k" + std::to_string(random() % 300);
    // Of 100 draws, 55 set, 10 write through a slot, 28 remove, 1 clears and 6 copy. Additions
    // outweigh removals, so the dictionary grows between the rare clears.
    unsigned action = random() % 100;
    if (action < 55) {
      dictionary.set(key, static_cast<int64_t>(step));
      if (auto it = modelFind(key); it != model.end()) it->second = step;
      else model.emplace_back(key, step);
    } else if (action < 65) {
      // slot gives a reference to the value and adds the key at the end when it is absent, as the
      // model does. The negated step tells these writes from those of set.
      dictionary.slot(key) = Value(static_cast<int64_t>(-step));
      if (auto it = modelFind(key); it != model.end()) it->second = -step;
      else model.emplace_back(key, -step);
    } else if (action < 93) {
      bool removed = dictionary.remove(key);
      auto it = modelFind(key);
      ASSERT_EQ(removed, it != model.end()) << step;
      if (it != model.end()) model.erase(it);
    } else if (action < 94) {
      dictionary.clear();
      model.clear();
    } else {
      Value::Dictionary copy = dictionary;  // copies carry their own index
      // The source is emptied before the copy is assigned back, so a copy that leaned on the
      // source's storage would fail the probes below.
      dictionary = Value::Dictionary();
      dictionary = copy;
    }
    ASSERT_EQ(dictionary.size(), model.size()) << step;
    for (int probe = 0; probe < 4; ++probe) {
      std::string probeKey = "k" + std::to_string(random() % 300);
      auto it = modelFind(probeKey);
      const Value* found = dictionary.find(probeKey);
      ASSERT_EQ(found != nullptr, it != model.end()) << step << " " << probeKey;
      if (found) { ASSERT_EQ(found->integerValue(), it->second) << step << " " << probeKey; }
    }
  }
  size_t i = 0;
  for (const auto& [key, value] : dictionary) {
    EXPECT_EQ(key, model[i].first);
    // The index moves on here, after the key was compared with the same entry, so the order is
    // checked along with the values.
    EXPECT_EQ(value.integerValue(), model[i++].second);
  }
}

// Every kind of value survives each way of copying a dictionary, and the copy stands apart from the
// original; a dictionary can be given one it holds itself.
TEST(Value, DictionaryCopiesHoldEveryKindAndStandApart) {
  auto error = std::make_shared<Error>("d", 5);
  Value::Dictionary original{
      {"null", Value()},
      {"bool", true},
      {"integer", -5},
      {"unsigned", 18446744073709551615ull},
      {"real", 2.5},
      {"short", "short text"},
      {"long", std::string(100, 'x')},
      {"data", Data{1, 2, 3}},
      {"date", Date(12.5)},
      {"array", Value::array({1, "two", Value::array({3})})},
      {"nested", Value::dictionary({{"inner", "value"}, {"deeper", Value::dictionary({{"k", 1}})}})},
      {"object", Value::object(error)}};
  for (int i = 0; i < 20; ++i) original.set("padding_" + std::to_string(i), i);  // past the indexed size
  Value::Dictionary assigned;
  assigned = original;
  for (const Value::Dictionary& copy : {Value::Dictionary(original), Value::Dictionary(original, 1), assigned}) {
    ASSERT_EQ(copy.keys(), original.keys());
    EXPECT_TRUE(copy == original);
    // The same pointer comes back: copying a dictionary shares the object it holds and does not
    // clone it.
    EXPECT_EQ(copy["object"].asObject<Error>(), error);
    EXPECT_TRUE(copy["unsigned"].isUnsigned());
    EXPECT_EQ(copy["padding_19"].integerValue(), 19);
  }
  Value::Dictionary grown(original, 1);
  grown.set("added", 1);
  // The change is made inside a nested dictionary. The original still reads "value", so nested
  // dictionaries are not shared between copies.
  grown.slot("nested").mutableDictionary().set("inner", "changed");
  EXPECT_EQ(grown["added"].integerValue(), 1);
  EXPECT_FALSE(original.contains("added"));
  EXPECT_EQ(original["nested"]["inner"].asString(), "value");

  Value::Dictionary outer = original;
  // The source lives inside the target, so an assignment that released the old contents before
  // copying would read destroyed memory.
  outer = outer["nested"].asDictionary();
  EXPECT_EQ(outer.keys(), (std::vector<std::string>{"inner", "deeper"}));
  EXPECT_EQ(outer["deeper"]["k"].integerValue(), 1);
}

TEST(Value, NumbersCompareByValueAcrossKinds) {
  EXPECT_EQ(Value(1), Value(1.0));
  // Booleans take part in number comparison, which is why tests that care about the kind also
  // compare type().
  EXPECT_EQ(Value(true), Value(1));
  EXPECT_NE(Value(1), Value("1"));
  EXPECT_EQ(Value::array({1, "x", Value::dictionary({{"k", nullptr}})}),
            Value::array({1.0, "x", Value::dictionary({{"k", Value()}})}));
}

TEST(Value, ObjectsComeBackOnlyAsTheirOwnType) {
  auto error = std::make_shared<Error>("d", 5);
  Value v = Value::object(error);
  EXPECT_TRUE(v.isObject());
  EXPECT_EQ(v.asObject<Error>(), error);
  // Asking for another type gives a null pointer and not a reinterpreted object, so callers must
  // check the result.
  EXPECT_EQ(v.asObject<std::string>(), nullptr);
}

TEST(Error, DescriptionsAndUnderlyingErrors) {
  Error plain("MyDomain", 7);
  // With no description given, the text is built from the domain and code; withDescription below
  // replaces the whole of it.
  EXPECT_EQ(plain.localizedDescription(), "The operation couldn\u2019t be completed. (MyDomain error 7.)");
  Error e = Error::withDescription("domain", 100, "Invalid schema name");
  EXPECT_EQ(e.localizedDescription(), "Invalid schema name");
  e.setUnderlyingError(plain);
  ASSERT_NE(e.underlyingError(), nullptr);
  EXPECT_EQ(e.underlyingError()->code(), 7);
}
