// Classes by name, selectors and protocols through superclasses, replaceable methods and
// associated objects.
#include "platform/runtime/ClassRegistry.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/Exception.h"
#include "platform/runtime/AssociatedObjects.h"
#include "platform/runtime/MethodTable.h"

namespace {

// Checks class lookup, method replacement and associated objects on a two-level Animal and Dog
// hierarchy. The fixture empties the shared registry and method table around each of its tests,
// then runs two loaders, so a test starts with Animal, Dog and Plugin registered. Selector queries
// go to the registry but also find methods added to the table, so both singletons have to be reset
// together. The associated-object test has no fixture and removes its own entries.
struct Animal {
  virtual ~Animal() = default;
  virtual std::string sound() const { return "..."; }
};
struct Dog : Animal {
  std::string sound() const override { return "woof"; }
};

// Counts loader runs across the fixture's load and any load in the test itself. SetUp zeroes it
// first, so 2 means one run for each loader.
int gLoads = 0;

void loadAnimals(ClassRegistry& registry) {
  ++gLoads;
  registry.registerClass<Animal>({.name = "Animal",
                                  .protocols = {"Named"},
                                  .instanceSelectors = {"sound", "name"},
                                  .classSelectors = {"kingdom"}});
  // Dog lists only what it adds. "sound", "kingdom" and "Named" have to be found by following
  // superclassName to Animal. The factory boxes the Dog as a shared_ptr<Animal>, the type the
  // factory test asks back with asObject<Animal>, while the object itself stays a Dog.
  registry.registerClass<Dog>(
      {.name = "Dog",
       .superclassName = "Animal",
       .protocols = {"Loyal"},
       .instanceSelectors = {"fetch:"},
       .factory = [] { return Value::object(std::static_pointer_cast<Animal>(std::make_shared<Dog>())); }});
}

void loadPlugin(ClassRegistry& registry) {
  ++gLoads;
  // Registered with no C++ type, no factory and a superclass name that no loader registers, which
  // gives the null superclass and null instance checked below.
  registry.registerClass({.name = "Plugin", .superclassName = "NotLoaded"});
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClassRegistry::shared().reset();
    MethodTable::shared().reset();
    gLoads = 0;
    ClassRegistry::shared().load({loadAnimals, loadPlugin});
  }
  void TearDown() override {
    ClassRegistry::shared().reset();
    MethodTable::shared().reset();
  }
};

}  // namespace

TEST_F(RuntimeTest, LoadListRunsEachLoaderOnceAndAnswersLookups) {
  // SetUp has already run both loaders, so this list, with its repeated entry, adds no runs:
  // gLoads stays at 2 instead of reaching 5.
  ClassRegistry::shared().load({loadAnimals, loadPlugin, loadAnimals});
  EXPECT_EQ(gLoads, 2);
  EXPECT_EQ(ClassRegistry::shared().classNames(), (std::vector<std::string>{"Animal", "Dog", "Plugin"}));

  EXPECT_EQ(ClassFromString("NoSuchClass"), nullptr);
  const RuntimeClass* dog = ClassFromString("Dog");
  ASSERT_NE(dog, nullptr);
  EXPECT_EQ(dog->superclass(), ClassFromString("Animal"));
  EXPECT_TRUE(dog->isSubclassOfClass("Animal"));
  EXPECT_FALSE(ClassFromString("Animal")->isSubclassOfClass("Dog"));

  auto& r = ClassRegistry::shared();
  EXPECT_TRUE(r.instancesRespondToSelector("Dog", "fetch:"));
  EXPECT_TRUE(r.instancesRespondToSelector("Dog", "sound")) << "inherited";
  EXPECT_FALSE(r.instancesRespondToSelector("Animal", "fetch:"));
  EXPECT_TRUE(r.respondsToSelector("Dog", "kingdom"));
  EXPECT_FALSE(r.respondsToSelector("Dog", "sound")) << "instance selectors are not class selectors";
  EXPECT_TRUE(r.conformsToProtocol("Dog", "Named"));
  EXPECT_TRUE(r.conformsToProtocol("Dog", "Loyal"));
  EXPECT_FALSE(r.conformsToProtocol("Animal", "Loyal"));
  // An unknown class name answers false, as a class without the protocol does.
  EXPECT_FALSE(r.conformsToProtocol("Ghost", "Named"));

  const RuntimeClass* plugin = ClassFromString("Plugin");
  EXPECT_EQ(plugin->superclass(), nullptr) << "a superclass that was never loaded";
  EXPECT_TRUE(plugin->createInstance().isNull());
}

TEST_F(RuntimeTest, FactoriesMakeInstancesAndObjectsFindTheirClass) {
  auto dog = ClassFromString("Dog")->createInstance().asObject<Animal>();
  ASSERT_TRUE(dog);
  EXPECT_EQ(dog->sound(), "woof");
  // The argument's static type is Animal, yet the answer is Dog, so the lookup goes by the
  // object's dynamic type.
  EXPECT_EQ(ClassRegistry::shared().classOfObject(*dog), ClassFromString("Dog"));
  EXPECT_TRUE(ClassRegistry::shared().objectRespondsToSelector(*dog, "fetch:"));
  EXPECT_FALSE(ClassRegistry::shared().objectRespondsToSelector(Animal{}, "fetch:"));
  // Animal was registered without a factory, but registerClass<Animal> knows the type and can
  // still make one.
  EXPECT_TRUE(ClassFromString("Animal")->createInstance().asObject<Animal>());
  struct Stranger {};
  EXPECT_EQ(ClassRegistry::shared().classOfObject(Stranger{}), nullptr);
}

TEST_F(RuntimeTest, ReplacedMethodsCallThroughToWhatTheyDisplaced) {
  auto& table = MethodTable::shared();
  using Sound = std::string(const Animal&);
  // The false flag puts the method on the instance side: instancesRespondToSelector finds it
  // below, while a lookup with true does not.
  table.setImplementation<Sound>("Animal", "describe", false,
                                 [](const Animal& a) { return "animal says " + a.sound(); });
  Dog dog;
  EXPECT_EQ(table.implementation<Sound>("Dog", "describe")(dog), "animal says woof") << "inherited";

  // The wrapper has to capture the old implementation, so that is fetched first with a null
  // replacement. Dog has no "describe" of its own yet, and the one inherited from Animal comes
  // back.
  auto previous = table.replaceImplementation<Sound>("Dog", "describe", false, nullptr);
  ASSERT_TRUE(previous);
  table.replaceImplementation<Sound>("Dog", "describe", false,
                                     [previous](const Animal& a) { return "[" + previous(a) + "]"; });
  EXPECT_EQ(table.implementation<Sound>("Dog", "describe")(dog), "[animal says woof]");
  Animal animal;
  EXPECT_EQ(table.implementation<Sound>("Animal", "describe")(animal), "animal says ...") << "superclass untouched";
  EXPECT_EQ(table.originalImplementation<Sound>("Dog", "describe")(dog), "animal says woof");
  EXPECT_TRUE(ClassRegistry::shared().instancesRespondToSelector("Dog", "describe"));

  auto again =
      table.replaceImplementation<Sound>("Dog", "describe", false, [](const Animal&) { return std::string("x"); });
  // The second replacement returns the bracketing wrapper, not Animal's method;
  // originalImplementation is what reaches back past the wrapper.
  EXPECT_EQ(again(dog), "[animal says woof]") << "each replacement gets the one in force";

  EXPECT_FALSE(table.implementation<Sound>("Dog", "absent"));
  EXPECT_FALSE(table.hasImplementation("Dog", "describe", true));
  // An absent selector gives an empty function, but asking for a present one with the wrong
  // signature throws.
  EXPECT_THROW(table.implementation<int()>("Dog", "describe"), Exception);
}

TEST_F(RuntimeTest, LookupsAreSafeWhileMethodsAreAdded) {
  std::thread writer([] {
    for (int i = 0; i < 500; ++i)
      MethodTable::shared().setImplementation<void()>("Dog", "m" + std::to_string(i), false, [] {});
  });
  int found = 0;
  // Each true adds 1, so 500 means that no lookup missed "sound" while the writer was changing the
  // table.
  for (int i = 0; i < 500; ++i) found += ClassRegistry::shared().instancesRespondToSelector("Dog", "sound");
  writer.join();
  EXPECT_EQ(found, 500);
  // Asked after the join, when the last method, "m499", is certain to have been added.
  EXPECT_TRUE(ClassRegistry::shared().instancesRespondToSelector("Dog", "m499"));
}

TEST(AssociatedObjects, StoredPerObjectAndKeyAndReleased) {
  int a = 0, b = 0;
  // The key is the variable's address, not its value, and being static keeps that address fixed. A
  // null key works as a separate key.
  static const char kKey = 0;
  auto payload = std::make_shared<int>(7);
  AssociatedObjects::set(&a, &kKey, Value::object(payload));
  AssociatedObjects::set(&a, nullptr, "nil key");
  AssociatedObjects::set(&b, &kKey, 3);
  EXPECT_EQ(*AssociatedObjects::get(&a, &kKey).asObject<int>(), 7);
  EXPECT_EQ(AssociatedObjects::get(&a, nullptr).asString(), "nil key");
  EXPECT_EQ(AssociatedObjects::get(&b, &kKey).integerValue(), 3);
  EXPECT_TRUE(AssociatedObjects::get(&b, nullptr).isNull());
  // One reference is the local payload and the other is the stored value; the temporary returned
  // by get above is already gone.
  EXPECT_EQ(payload.use_count(), 2);
  AssociatedObjects::set(&a, &kKey, Value());
  EXPECT_EQ(payload.use_count(), 1) << "a null value removes and releases";
  AssociatedObjects::removeAll(&a);
  EXPECT_TRUE(AssociatedObjects::get(&a, nullptr).isNull());
  EXPECT_EQ(AssociatedObjects::get(&b, &kKey).integerValue(), 3);
  AssociatedObjects::removeAll(&b);
  // The count spans all objects, so it reaches zero only once b's entry is removed as well.
  EXPECT_EQ(AssociatedObjects::count(), 0u);
}
