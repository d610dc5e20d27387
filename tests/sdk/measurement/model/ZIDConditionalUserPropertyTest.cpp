// Conditional user properties: validation, activation, re-setting, removal, triggers, time-outs,
// expiry and rollback, against an in-memory database.
#include "sdk/measurement/model/conditional/ZIDConditionalUserProperty.h"

#include <gtest/gtest.h>

#include <map>

#include "ModelTestSupport.h"
#include "sdk/measurement/model/conditional/ZIDConditionalUserPropertyController.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

using Record = ZIDConditionalUserProperty;
using Events = std::vector<std::shared_ptr<ZIDEvent>>;

// Keeps conditional properties and user attributes in two maps, so tests can inspect directly what
// the controller stored. The controller reaches it through Host, and its calls arrive on the
// worker queue, so a test must settle before reading the maps. Lookups hand out copies: changing a
// returned record has no effect here until it is passed to updateConditionalUserProperty.
class MemoryDatabase : public ZIDConditionalUserPropertyDatabase {
 public:
  bool performTransaction(const std::function<bool()>& block) override {
    // Both maps are copied up front, and a block that returns false gets both put back.
    // attributeWrites is not part of the snapshot, so it still counts writes that were rolled
    // back.
    auto savedRecords = records;
    auto savedAttributes = attributes;
    if (block()) return true;
    records = savedRecords;
    attributes = savedAttributes;
    return false;
  }
  std::shared_ptr<Record> conditionalUserPropertyWithName(const std::string& name, Error*) override {
    auto it = records.find(name);
    // An unknown name gives null and leaves the error untouched, so absence is distinct from
    // failure.
    return it == records.end() ? nullptr : it->second.copy();
  }
  bool updateConditionalUserProperty(const Record& r, Error*) override {
    // The key comes from the record itself, so its name must be filled in before this call. An
    // existing record of that name is overwritten.
    records[r.name] = r;
    return true;
  }
  bool deleteConditionalUserPropertyWithName(const std::string& name, Error*) override {
    records.erase(name);
    return true;
  }
  std::optional<ZIDConditionalUserProperties>
  conditionalUserPropertiesWithPrefix(const std::optional<std::string>& prefix,
                                      const std::optional<std::string>& origin, Error*) override {
    return select([&](const Record& r) {
      // rfind starting at position 0 can match at the beginning alone, which makes it a prefix
      // test. A filter that is not given lets all records through.
      return (!prefix || r.name.rfind(*prefix, 0) == 0) && (!origin || r.origin == *origin);
    });
  }
  std::optional<ZIDConditionalUserProperties> timedOutConditionalUserProperties(Error*) override {
    double now = Clock::now();
    // Strictly greater, so a record is still waiting at exactly its time-out. The absolute
    // difference also times it out when the clock was set back far enough.
    return select([&](const Record& r) { return !r.active && std::abs(now - r.creationTimestamp) > r.triggerTimeout; });
  }
  std::optional<ZIDConditionalUserProperties> expiredConditionalUserProperties(Error*) override {
    double now = Clock::now();
    // Life is counted from activation, not creation: a record activated at 20 with a life of 100
    // expires once the clock passes 120.
    return select([&](const Record& r) { return r.active && std::abs(now - r.triggeredTimestamp) > r.timeToLive; });
  }
  std::optional<ZIDConditionalUserProperties> triggeredConditionalUserPropertiesWithEventName(const std::string& name,
                                                                                              Error*) override {
    double now = Clock::now();
    return select([&](const Record& r) {
      // The <= complements the > in the timed-out query, so at one moment an inactive record
      // cannot be in both lists. Names are compared exactly, so the caller must pass the same form
      // of the name as the record holds.
      return !r.active && r.triggerEventName == name && std::abs(now - r.creationTimestamp) <= r.triggerTimeout;
    });
  }
  bool updateUserAttribute(const ZIDUserAttribute& a, Error*) override {
    attributeWrites++;
    // Keeps the time of setting but not the value; the tests check presence, time and number of
    // writes.
    attributes[a.name()] = a.lastSetTimestamp();
    return true;
  }
  bool deleteUserAttributeWithName(const std::string& name, Error* error) override {
    // Simulates a failing delete, which makes the enclosing transaction roll back. The error
    // pointer must not be null while this is switched on.
    if (failUserAttributeDeletes) {
      *error = Error("db", 1);
      return false;
    }
    attributes.erase(name);
    return true;
  }

  // Results come in name order because the map is sorted. No match gives an empty list, which the
  // queries return as success, not as nullopt.
  ZIDConditionalUserProperties select(const std::function<bool(const Record&)>& match) {
    ZIDConditionalUserProperties out;
    for (const auto& [name, r] : records)
      if (match(r)) out.push_back(r.copy());
    return out;
  }

  std::map<std::string, Record> records;
  std::map<std::string, double> attributes;  // name -> last set
  int attributeWrites = 0;
  bool failUserAttributeDeletes = false;
};

// Connects the controller to the test's scheduler and database, and notes event names instead of
// storing events. The two write paths have separate lists, so a test can tell which one the
// controller chose: setting and removing use the plain one, time-outs and expiry the filtered one.
class Host : public ZIDConditionalUserPropertyHost {
 public:
  bool isEnabled() override { return enabled; }
  std::shared_ptr<ZIDScheduler> scheduler() override { return workers; }
  std::shared_ptr<ZIDConditionalUserPropertyDatabase> database() override { return db; }
  void writeEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& e) override { written.push_back(e->name()); }
  void writeFilteredEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& e) override { filtered.push_back(e->name()); }

  bool enabled = true;
  std::shared_ptr<ZIDScheduler> workers = std::make_shared<ZIDScheduler>("test.cup");
  std::shared_ptr<MemoryDatabase> db = std::make_shared<MemoryDatabase>();
  std::vector<std::string> written;
  std::vector<std::string> filtered;
};

std::shared_ptr<ZIDEvent> event(const std::string& name) {
  // The origin "app" differs from the record's "exp" on purpose of comparison: a triggered event
  // comes back with origin "exp", taken from its property.
  return ZIDEvent::initWithOrigin("app", false, name, 1, 0, {});
}

// Builds a valid property with no name, since the controller receives that as a separate argument.
// An empty trigger requests activation at once; otherwise the record waits for the named event.
std::shared_ptr<Record> record(const std::string& trigger, double timeout = 60, double ttl = 600) {
  auto r = std::make_shared<Record>();
  r->origin = "exp";
  r->value = ZIDValue::initWithString(Value("on"));
  r->triggerEventName = trigger;
  r->triggerTimeout = timeout;
  r->timeToLive = ttl;
  r->triggeredEvent = event("_trig");
  r->timedOutEvent = event("_tout");
  r->expiredEvent = event("_exp");
  return r;
}

class ZIDConditionalUserPropertyTest : public ::testing::Test {
 protected:
  // The controller is a shared instance, so each test attaches its own host here and the
  // destructor detaches it again. Members are initialized before this body runs, so both pointers
  // are set.
  ZIDConditionalUserPropertyTest() { controller->setHost(host); }
  ~ZIDConditionalUserPropertyTest() override { controller->setHost({}); }

  // Call this before looking at records, attributes or event lists; until the queued work has run
  // they may be stale or still changing.
  void settle() {
    // Worker-queue operations refuse the main thread: run them asynchronously, then wait.
    host->workers->dispatchSyncOnWorkerQueueBlockID("wait", [] {});
  }
  Events process(const std::string& name) {
    // The queued block writes to this local by reference, so settle() must come before the return.
    std::optional<Events> out;
    host->workers->scheduleOnWorkerQueueBlockID("process",
                                                [&] { out = controller->processEventOnWorkerQueue(event(name)); });
    settle();
    // A rolled-back call (nullopt) looks the same as one without triggered events here. Tests that
    // need the difference schedule the call themselves.
    return out.value_or(Events{});
  }

  ModelTestEnvironment env;
  std::shared_ptr<Host> host = std::make_shared<Host>();
  std::shared_ptr<ZIDConditionalUserPropertyController> controller =
      ZIDConditionalUserPropertyController::sharedInstance();
};

TEST_F(ZIDConditionalUserPropertyTest, IntervalsAreBounded) {
  struct Case {
    double timeout;
    double ttl;
    int64_t code;  // 0: accepted
  };
  // Both intervals must be above 0 and at most 15552000: 0.001 and 15552000 pass, 0 and 15552001
  // fail. A bad time-out logs 11000, a bad time to live 11001.
  for (const Case& c : std::vector<Case>{{0, 60, 11000},
                                         {15552001, 60, 11000},
                                         {0.001, 60, 0},
                                         {15552000, 60, 0},
                                         {60, 0, 11001},
                                         {60, 15552001, 11001},
                                         {60, 15552000, 0}}) {
    // The first two rows expect the same code and all rows use the name "p", so leftovers from one
    // row could make the next pass wrongly.
    env.clearCalls();
    host->db->records.clear();
    controller->setConditionalUserPropertyForName(record("go", c.timeout, c.ttl), "p");
    settle();
    EXPECT_EQ(host->db->records.count("p"), c.code ? 0u : 1u) << c.timeout << " " << c.ttl;
    if (c.code) { EXPECT_TRUE(env.logged(c.code)); }
  }
}

TEST_F(ZIDConditionalUserPropertyTest, WithoutTriggerActiveAtOnceAndReSettingKeepsIt) {
  controller->setConditionalUserPropertyForName(record(""), "p");
  settle();
  ASSERT_TRUE(host->db->records.count("p"));
  EXPECT_TRUE(host->db->records["p"].active);
  EXPECT_EQ(host->db->attributes["p"], env.clock.now());
  EXPECT_EQ(host->written, std::vector<std::string>{"_trig"});

  env.clock.advance(5);
  // Origin and trigger both differ from the active record, so the checks below can show that
  // neither is taken over.
  auto again = record("later");
  again->origin = "other";
  controller->setConditionalUserPropertyForName(again, "p");
  settle();
  EXPECT_EQ(host->db->attributeWrites, 1);  // not rewritten
  EXPECT_TRUE(host->db->records["p"].active);
  EXPECT_EQ(host->db->records["p"].origin, "exp");
  EXPECT_EQ(host->db->records["p"].triggerEventName, "");
  EXPECT_TRUE(env.logged(11010));
}

TEST_F(ZIDConditionalUserPropertyTest, RemovalAndClear) {
  controller->setConditionalUserPropertyForName(record(""), "p");
  settle();
  auto removal = record("");
  // A null value turns the set call into a removal, which drops the record and its attribute and
  // writes "_exp".
  removal->value = nullptr;
  controller->setConditionalUserPropertyForName(removal, "p");
  settle();
  EXPECT_FALSE(host->db->records.count("p"));
  EXPECT_FALSE(host->db->attributes.count("p"));
  EXPECT_EQ(host->written.back(), "_exp");

  // Clearing an unknown name logs 11018 and does not write the clear event, so the last written
  // name stays "_exp".
  controller->clearConditionalUserPropertyWithClearEvent(event("_clear"), "missing");
  settle();
  EXPECT_TRUE(env.logged(11018));
  EXPECT_EQ(host->written.back(), "_exp");
}

TEST_F(ZIDConditionalUserPropertyTest, TriggersTimeOutsAndExpiry) {
  controller->setConditionalUserPropertyForName(record("_ai", 60, 100), "ad");
  controller->setConditionalUserPropertyForName(record("late", 10), "slow");
  settle();
  // At 20, "ad" is within its time-out of 60 while "slow" is past its 10, so one event both
  // triggers the first and times out the second.
  env.clock.advance(20);
  // The record's trigger is "_ai", yet "ad_impression" fires it: the public name is matched
  // through its short form.
  Events triggered = process("ad_impression");
  ASSERT_EQ(triggered.size(), 1u);
  EXPECT_EQ(triggered[0]->name(), "_trig");
  EXPECT_EQ(triggered[0]->origin(), "exp");
  EXPECT_TRUE(host->db->records["ad"].active);
  EXPECT_EQ(host->filtered, std::vector<std::string>{"_tout"});  // "slow" waited past its time-out
  EXPECT_FALSE(host->db->records.count("slow"));
  EXPECT_TRUE(process("late").empty());

  // "ad" became active at 20 with a life of 100, so 101 more puts it just past expiry.
  env.clock.advance(101);
  host->db->failUserAttributeDeletes = true;
  std::optional<Events> out;
  // Scheduled by hand because process() would turn the nullopt expected here into an empty list.
  host->workers->scheduleOnWorkerQueueBlockID("p", [&] { out = controller->processEventOnWorkerQueue(event("x")); });
  settle();
  EXPECT_FALSE(out);  // rolled back: nothing changed
  EXPECT_TRUE(host->db->records.count("ad"));
  EXPECT_TRUE(env.logged(10006));

  // The rollback kept "ad", so the next event finds it expired again and completes the removal.
  host->db->failUserAttributeDeletes = false;
  process("x");
  EXPECT_FALSE(host->db->records.count("ad"));
  EXPECT_FALSE(host->db->attributes.count("ad"));
  EXPECT_EQ(host->filtered.back(), "_exp");
}

TEST_F(ZIDConditionalUserPropertyTest, ListingAndDisabledMeasurement) {
  controller->setConditionalUserPropertyForName(record("a"), "exp_1");
  controller->setConditionalUserPropertyForName(record("a"), "other");
  settle();
  auto listed = controller->conditionalUserPropertiesWithNamePrefix(std::string("exp_"), std::nullopt);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]->name, "exp_1");
  host->enabled = false;
  // While measurement is disabled the listing gives nullopt, not an empty list, and logs 11005.
  EXPECT_FALSE(controller->conditionalUserPropertiesWithNamePrefix(std::nullopt, std::nullopt));
  EXPECT_TRUE(env.logged(11005));
  controller->setConditionalUserPropertyForName(record(""), "p");
  settle();
  EXPECT_TRUE(env.logged(11007));
}

}  // namespace
