// Property maps against a plain model: bindings, holes, immutable names and the index that grows
// a few bindings at a time, through sizes that cross many growths, in blocks kept from earlier
// maps; and large maps in a run.
#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "ScriptTestSupport.h"
#include "sdk/measurement/script/ZMPPropertyMap.h"
#include "sdk/measurement/script/ZMPStorage.h"
#include "sdk/measurement/script/ZMPText.h"

namespace script_test::property_map_test {

namespace {
std::u16string nameOf(uint32_t n) {
  std::string text = "k" + std::to_string(n);
  return std::u16string(text.begin(), text.end());
}
double numberOf(const ZMPValueRef& value) {
  Error error;
  return value->doubleValueOrError(&error);
}

struct Model {
  struct Entry {
    double value;
    bool immutable;
  };
  std::map<std::u16string, Entry> entries;
};

// Every name of the model is bound to its value, and nothing else is.
void expectSame(const ZMPPropertyMap& map, const Model& model, const std::string& where) {
  ASSERT_EQ(map.count(), model.entries.size()) << where;
  for (const auto& [name, entry] : model.entries) {
    const ZMPValueRef* value = map.findValue(name);
    ASSERT_TRUE(value) << where << ": " << ZMPUTF8FromString(name);
    ASSERT_EQ(numberOf(*value), entry.value) << where;
    ASSERT_EQ(map.isImmutableName(ZMPName(name)), entry.immutable) << where;
  }
  std::vector<ZMPString> names = map.allNames();
  ASSERT_EQ(names.size(), model.entries.size()) << where;
  std::vector<std::u16string> listed(names.begin(), names.end());
  std::sort(listed.begin(), listed.end());
  ASSERT_TRUE(std::adjacent_find(listed.begin(), listed.end()) == listed.end()) << where;
  size_t visited = 0;
  map.forEachBinding([&](const ZMPString& name, const ZMPValueRef& value) {
    auto it = model.entries.find(std::u16string(name));
    EXPECT_TRUE(it != model.entries.end() && it->second.value == numberOf(value)) << where;
    ++visited;
  });
  ASSERT_EQ(visited, model.entries.size()) << where;
}
}  // namespace

TEST(ScriptPropertyMapTest, FuzzedBindingsAgreeWithAModel) {
  // Phases of mostly binding, mostly removing and mixed work over name ranges that widen, so that
  // removals and rebinding meet the index at every stage of a growth (a larger index being filled
  // while the old one still answers).
  std::mt19937 random(51);
  ZMPPropertyMap map;
  Model model;
  uint32_t range = 4;
  for (int phase = 0; phase < 40; ++phase) {
    const int bindPercent = phase % 3 == 0 ? 90 : phase % 3 == 1 ? 30 : 60;
    range = std::min<uint32_t>(range * 2, 1u << 15);
    for (int step = 0; step < 3000; ++step) {
      const std::u16string name = nameOf(random() % range);
      const int choice = int(random() % 100);
      auto it = model.entries.find(name);
      const bool immutable = it != model.entries.end() && it->second.immutable;
      if (choice < bindPercent) {
        const double value = double(random() % 1000);
        if (random() % 50 == 0) {
          map.setImmutableValue(num(value), name);
          if (!immutable) model.entries[name] = {value, true};
        } else {
          map.setValue(num(value), name);
          if (!immutable) model.entries[name] = {value, false};
        }
      } else {
        map.removeValueForName(name);
        if (it != model.entries.end() && !immutable) model.entries.erase(it);
      }
      const ZMPValueRef* bound = map.findValue(name);
      auto now = model.entries.find(name);
      ASSERT_EQ(bound != nullptr, now != model.entries.end()) << "phase " << phase << " step " << step;
      if (bound) { ASSERT_EQ(numberOf(*bound), now->second.value); }
    }
    expectSame(map, model, "phase " + std::to_string(phase));
  }
  map.clear();
  EXPECT_EQ(map.count(), 0u);
  EXPECT_FALSE(map.hasName(nameOf(1)));
}

TEST(ScriptPropertyMapTest, NamesAreListedInTheOrderTheyWereBound) {
  // Across the switch from scanning to an index and several growths of the index.
  ZMPPropertyMap map;
  for (uint32_t n = 0; n < 5000; ++n) map.setValue(num(n), nameOf(n * 7919 % 5000));
  map.setValue(num(-1), nameOf(0));  // rebinding keeps the place
  std::vector<ZMPString> names = map.allNames();
  ASSERT_EQ(names.size(), 5000u);
  for (uint32_t n = 0; n < 5000; ++n) ASSERT_EQ(std::u16string(names[n]), nameOf(n * 7919 % 5000));
  EXPECT_EQ(numberOf(map.valueForName(nameOf(0))), -1);
}

TEST(ScriptPropertyMapTest, ALargeIndexInABlockKeptFromAnEarlierMapStartsEmpty) {
  // A live runtime keeps the blocks of large indexes when their maps go: each later map takes its
  // index from them (no fresh mapping), and finds none of the names the earlier one had.
  TestRuntime runtime;
  size_t mapped = 0;
  for (uint32_t round = 0; round < 3; ++round) {
    ZMPPropertyMap map;
    Model model;
    for (uint32_t n = 0; n < 20000; ++n) {
      const uint32_t k = n * 3 + round;
      map.setValue(num(k), nameOf(k));
      model.entries[nameOf(k)] = {double(k), false};
    }
    expectSame(map, model, "round " + std::to_string(round));
    for (uint32_t n = 0; n < 20000; n += 7) EXPECT_FALSE(map.hasName(nameOf(n * 3 + (round + 1) % 3)));
    if (round == 0) mapped = ZMPLargeBlocks::mappedBlocks();
    else EXPECT_EQ(ZMPLargeBlocks::mappedBlocks(), mapped) << round;
  }
}

TEST(ScriptPropertyMapTest, ImmutableNamesAndMapsRefuseChanges) {
  ZMPPropertyMap map;
  for (uint32_t n = 0; n < 100; ++n) map.setValue(num(n), nameOf(n));
  map.setImmutableValue(num(500), nameOf(50));
  map.setValue(num(1), nameOf(50));
  map.removeValueForName(nameOf(50));
  ZMPValueRef other = num(2);
  EXPECT_TRUE(map.replaceValue(other, ZMPName(nameOf(50)), false));
  EXPECT_EQ(numberOf(map.valueForName(nameOf(50))), 500);
  map.makeImmutable();
  map.setValue(num(1), nameOf(1000));
  map.removeValueForName(nameOf(3));
  EXPECT_FALSE(map.hasName(nameOf(1000)));
  EXPECT_EQ(numberOf(map.valueForName(nameOf(3))), 3);
  EXPECT_EQ(map.count(), 100u);
}

}  // namespace script_test::property_map_test
