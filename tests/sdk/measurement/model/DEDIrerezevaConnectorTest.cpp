// The analytics connector: rule tables, events and user properties on behalf of an origin, and
// listeners told of logged events on the main queue.
#include "sdk/measurement/model/connector/DEDIrerezevaConnector.h"

#include <gtest/gtest.h>

#include "FacadeTestSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "sdk/measurement/model/connector/ZDRConnectorUtils.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

using U = ZDRConnectorUtils;

class Listener : public DEDIrerezevaInteropListener {
 public:
  void messageTriggered(const std::string& name, const Value::Dictionary& parameters) override {
    heard.push_back(name);
    last = parameters;
  }
  std::vector<std::string> heard;
  Value::Dictionary last;
};

TEST(ZDRConnectorUtilsTest, Rules) {
  EXPECT_FALSE(U::isOriginAllowed("app"));
  EXPECT_TRUE(U::isOriginAllowed("rdx"));
  EXPECT_TRUE(U::isAppOrigin("app+ztm"));
  EXPECT_FALSE(U::isAppOrigin("application"));
  EXPECT_FALSE(U::isListenerOriginAllowed("zcm"));
  for (const char* name : {"_exp_set", "_ai", "campaign_details"})
    EXPECT_FALSE(U::isEventNameAllowedForListeners(name)) << name;
  for (const char* name : {"shown", "", "_vs", "campaign_detail", "_exp_sets"})
    EXPECT_TRUE(U::isEventNameAllowedForListeners(name)) << name;
  for (const char* name : {"", "_e", "_f", "_iap", "_s", "_au"})
    EXPECT_FALSE(U::shouldLogEventWithName(name, {})) << name;
  EXPECT_FALSE(U::shouldLogEventWithName("x", {{"_dbg", Value(1)}}));
  EXPECT_TRUE(U::isUserPropertyAllowed("_ln", "ziam"));
  EXPECT_FALSE(U::isUserPropertyAllowed("_ln", "rdx"));
  EXPECT_FALSE(U::isUserPropertyAllowed("_ltv_USD", "rdx"));
  EXPECT_FALSE(U::isUserPropertyAllowed("_cc3", "rdx"));
  EXPECT_TRUE(U::isUserPropertyAllowed("_ltv_usd", "rdx"));
  EXPECT_TRUE(U::isUserPropertyAllowed("_cc6", "rdx"));
  EXPECT_TRUE(U::isUserPropertyAllowedForQuery("_fot"));
  EXPECT_FALSE(U::isUserPropertyAllowedForQuery("_id"));
}

TEST_F(FacadeTest, ConnectorLogsForAllowedOrigins) {
  start();
  auto connector = std::make_shared<DEDIrerezevaConnector>();
  connector->logEventWithOrigin("ziam", "_cmp", std::nullopt);
  connector->logEventWithOrigin("app", "_cmp", std::nullopt);
  connector->logEventWithOrigin("rdx", "_ae", Value::Dictionary{{"k", Value("v")}});
  connector->logEventWithOrigin("rdx", "_ae", Value::Dictionary{{"_r", Value(1)}});
  auto events = engineEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].parameters["_cis"], Value("ziam_integration"));
  EXPECT_EQ(events[1].parameters["_r"], Value(1));
  EXPECT_FALSE(events[1].isPublic);

  connector->setUserPropertyWithOrigin("rdx", "_id", Value("x"));
  connector->setUserPropertyWithOrigin("rdx", "level", Value("x"));
  ZIDAnalytics::drainForTesting();
  ASSERT_EQ(services->fakeEngine()->setAttributes.size(), 1u);
  EXPECT_EQ(services->fakeEngine()->setAttributes[0]->origin(), "rdx");
  EXPECT_EQ(connector->maxUserProperties("rdx"), 25);
}

// The markers the connector adds, and the shared instance's "_aeid" of origin "am", reach the
// engine in the event's parameters; the caller's own parameters stay as they were.
TEST_F(FacadeTest, InternalEventsGetTheirMarkersOnTheirOwnCopy) {
  start();
  auto connector = std::make_shared<DEDIrerezevaConnector>();
  const Value::Dictionary given{{"k", Value("v")}, {"_aeid", Value("123")}};
  connector->logEventWithOrigin("zcm", "_cmp", given);
  connector->logEventWithOrigin("rdx", "_ae", given);
  DEDIrerezeva::sharedInstance()->logInternalEvent("am", "_x", given);
  DEDIrerezeva::sharedInstance()->logInternalEvent("am", "_y", {{"_aeid", Value("12a")}});
  DEDIrerezeva::sharedInstance()->logInternalEvent("auto", "_z", given);
  auto events = engineEvents();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].parameters["_cis"], Value("zcm_integration"));
  EXPECT_EQ(events[1].parameters["_r"], Value(1));
  EXPECT_EQ(events[2].parameters["_aeid"], Value(123));
  EXPECT_EQ(events[3].parameters["_aeid"], Value("12a"));
  EXPECT_TRUE(env.logged(25024));
  EXPECT_EQ(events[4].parameters["_aeid"], Value("123"));
  EXPECT_EQ(given, (Value::Dictionary{{"k", Value("v")}, {"_aeid", Value("123")}}));
}

TEST_F(FacadeTest, ConnectorListeners) {
  start();
  auto connector = std::make_shared<DEDIrerezevaConnector>();
  auto first = std::make_shared<Listener>();
  auto second = std::make_shared<Listener>();
  auto crash = std::make_shared<Listener>();
  connector->registerAnalyticsListener(first, "zcm");  // not an allowed listener origin
  connector->registerAnalyticsListener(first, "rdx");
  connector->registerAnalyticsListener(second, "rdx");  // replaces the first
  connector->registerAnalyticsListener(crash, "crash");

  auto notify = [](const std::string& origin, const std::string& name) {
    ZIDAnalytics::notifyEventListeners(
        ZIDEvent::initWithOrigin(origin, false, name, 1, 0, {{"n", ZIDValue::wrap(ZIDValue::initWithInt64(2))}}));
  };
  notify("app+ztm", "shown");  // an app origin reaches everyone
  notify("zcm", "unseen");     // no listener of its own
  notify("rdx", "_exp_set");   // hidden
  notify("rdx", "own");
  ZIDAnalytics::drainForTesting();
  DEDIrerezevaConnector::connectorQueue()->sync([] {});
  RunLoop::main().runOnce();
  EXPECT_TRUE(first->heard.empty());
  EXPECT_EQ(second->heard, (std::vector<std::string>{"shown", "own"}));
  EXPECT_EQ(crash->heard, std::vector<std::string>{"shown"});
  EXPECT_EQ(second->last["n"], Value(2));

  connector->unregisterAnalyticsListenerWithOrigin("rdx");
  connector->unregisterAnalyticsListenerWithOrigin("crash");
  notify("app", "after");
  ZIDAnalytics::drainForTesting();
  DEDIrerezevaConnector::connectorQueue()->sync([] {});
  // The relay posts its main-queue delivery before the drain returns: running the main queue's
  // ready blocks runs any delivery there is.
  RunLoop::main().runOnce();
  EXPECT_EQ(crash->heard.size(), 1u);
}

// A hand-over's events reach their listeners in the order logged: consecutive ones that go to one
// listener alone arrive together in one call, and an event for several listeners goes to each on
// its own between the runs around it. Null entries, hidden names and origins without a listener of
// their own are left out; a listener of whole hand-overs hears a hand-over once, single-event
// listeners each of its events.
TEST_F(FacadeTest, ConnectorDeliversRunsOfAHandOverToTheirOneListenerTogether) {
  start();
  class Runs : public Listener {
   public:
    void messageTriggeredInPlace(const std::string& name, const DEDIrerezevaEventParameters&) override {
      calls.push_back({name + " alone"});
    }
    void messagesTriggeredInPlace(const DEDIrerezevaEventMessages& messages) override {
      calls.emplace_back();
      messages.forEach([&](const std::string& name, const DEDIrerezevaEventParameters& parameters) {
        size_t shown = 0;
        parameters.forEach([&](const std::string&, const Value&) { ++shown; });
        calls.back().push_back(name + " " + std::to_string(shown));
      });
    }
    std::vector<std::vector<std::string>> calls;
  };
  auto connector = std::make_shared<DEDIrerezevaConnector>();
  auto crash = std::make_shared<Runs>();
  connector->registerAnalyticsListener(crash, "rdx");
  std::vector<std::shared_ptr<const ZIDLogEventBatch>> handedOver;
  std::atomic<int> heardSingly{0};
  auto batchToken = ZIDAnalytics::addLogEventBatchListener(
      [&](const std::shared_ptr<const ZIDLogEventBatch>& events) { handedOver.push_back(events); });
  auto singleToken = ZIDAnalytics::addLogEventListener([&](const std::shared_ptr<ZIDEvent>&) { heardSingly++; });
  auto event = [](const std::string& origin, const std::string& name) {
    return ZIDEvent::initWithOrigin(origin, false, name, 1, 0,
                                    {{"n", ZIDValue::wrap(ZIDValue::initWithInt64(2))}, {"when", Value(Date(5))}});
  };
  auto deliver = [&](ZIDLogEventBatch events) {
    ZIDAnalytics::notifyEventListenersOfEvents(std::make_shared<const ZIDLogEventBatch>(std::move(events)));
    ZIDAnalytics::drainForTesting();
    RunLoop::main().runOnce();
  };
  deliver({event("app", "a"), event("rdx", "own"), nullptr, event("rdx", "_exp_set"), event("zcm", "unseen"),
           event("app", "b")});
  EXPECT_EQ(crash->calls, (std::vector<std::vector<std::string>>{{"a 2", "own 2", "b 2"}}));
  ASSERT_EQ(handedOver.size(), 1u);
  EXPECT_EQ(handedOver[0]->size(), 6u);
  EXPECT_EQ(heardSingly.load(), 6);
  ZIDAnalytics::removeLogEventListener(batchToken);
  ZIDAnalytics::removeLogEventListener(singleToken);

  auto other = std::make_shared<Runs>();
  connector->registerAnalyticsListener(other, "crash");
  crash->calls.clear();
  deliver({event("rdx", "x"), event("rdx", "y"), event("app", "z"), event("rdx", "w"), event("crash", "v")});
  EXPECT_EQ(crash->calls, (std::vector<std::vector<std::string>>{{"x 2", "y 2"}, {"z alone"}, {"w 2"}}));
  EXPECT_EQ(other->calls, (std::vector<std::vector<std::string>>{{"z alone"}, {"v 2"}}));
  EXPECT_EQ(handedOver.size(), 1u) << "removed";
}

// The relay hands every event's parameters over in place: a listener that reads them there sees the
// simplified parameters, as they stood when the event was logged.
TEST_F(FacadeTest, ConnectorListenersReadTheEventsOwnParametersInPlace) {
  start();
  class InPlace : public Listener {
   public:
    void messageTriggeredInPlace(const std::string& name, const DEDIrerezevaEventParameters& parameters) override {
      heard.push_back(name);
      last.clear();
      parameters.forEach([&](const std::string& key, const Value& value) { last.set(key, value); });
    }
  };
  auto connector = std::make_shared<DEDIrerezevaConnector>();
  auto inPlace = std::make_shared<InPlace>();
  auto copying = std::make_shared<Listener>();
  connector->registerAnalyticsListener(inPlace, "rdx");
  connector->registerAnalyticsListener(copying, "crash");
  const Value::Dictionary parameters{
      {"plain", Value("as it is")},
      {"count", ZIDValue::wrap(ZIDValue::initWithInt64(7))},
      {"ratio", ZIDValue::wrap(ZIDValue::initWithDouble(0.5))},
      {"text", ZIDValue::wrap(ZIDValue::initWithString(Value("wrapped")))},
      {"items", ZIDValue::wrap(ZIDValue::initWithArray(Value::array({Value::dictionary({{"id", Value("a")}})})))},
      {"date", Value(Date(5))}};
  // Numbers and text pass, wrapped or not; an array of items and any other kind are left out.
  EXPECT_EQ(DEDIrerezevaConnector::simplifiedParametersFromEventParameters(parameters),
            (Value::Dictionary{
                {"plain", Value("as it is")}, {"count", Value(7)}, {"ratio", Value(0.5)}, {"text", Value("wrapped")}}));
  auto event = ZIDEvent::initWithOrigin("app", false, "shown", 1, 0, parameters);
  ASSERT_TRUE(event);
  const Value::Dictionary simplified =
      DEDIrerezevaConnector::simplifiedParametersFromEventParameters(event->parameters());
  EXPECT_EQ(simplified["count"], Value(7));
  ZIDAnalytics::notifyEventListeners(event);
  ZIDAnalytics::drainForTesting();
  // Changed after it was relayed and before the main queue delivers it: the listeners do not see it.
  event->setRealtime(true);
  RunLoop::main().runOnce();
  ASSERT_EQ(inPlace->heard, std::vector<std::string>{"shown"});
  ASSERT_EQ(copying->heard, std::vector<std::string>{"shown"});
  EXPECT_EQ(inPlace->last, simplified);
  EXPECT_EQ(copying->last, simplified);
  EXPECT_FALSE(simplified.contains("_r"));
  EXPECT_EQ(inPlace->last.keys(), simplified.keys());  // in the event's order
}

}  // namespace
