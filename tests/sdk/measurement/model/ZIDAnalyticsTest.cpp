// The facade: start-up order, queued intake, collection switch, consent persistence, reset,
// identity queries and user properties, against a fake engine.
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "FacadeTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "tests/support/DispatchWait.h"

namespace {

// Follows calls through the static facade: an operation is queued, held until start has created
// the engine, and then handed on in order, with neighbouring events sharing a batch. Work is
// asynchronous, so tests drain the queue before they read the fakes. Consent, identifiers and
// counters are process-wide and are set up by the fixture or compared with a value taken
// beforehand. Remote supplies the switches that some calls consult, and the later sections replace
// the services or plug functions into the method table.
class Remote : public ZIDRemoteConfigLimits {
 public:
  // Left changeable so a test can switch it between two calls.
  bool session = true;
  bool isSessionIDEnabled() const override { return session; }
  bool DMAConsentEnabled() const override { return true; }
};

TEST_F(FacadeTest, CallsBeforeStartRunAfterTheEngineInOrder) {
  ZIDAnalytics::logEventWithName("first", {{"n", Value(1)}});
  // Moves the virtual clock so the two events get different timestamps if they are stamped when
  // logged.
  clock.advance(1);
  ZIDAnalytics::logEventWithName("second", {});
  ZIDAnalytics::setUserPropertyStringForName(Value("red"), "color");
  ZIDAnalytics::drainForTesting();
  // Draining returns although the calls are still held, and nothing but start may create the
  // engine.
  EXPECT_EQ(services->initializations, 0);

  start({{kZIDStartOptionCollectionDeactivated, Value(false)},
         {kZIDStartOptionSafelistedEvents, Value::array({Value("_s"), Value("purchase")})}});
  EXPECT_EQ(services->initializations, 1);
  EXPECT_EQ(services->startAppID, "1:1:ios:a");
  ASSERT_TRUE(services->startSafelist);
  EXPECT_EQ(services->startSafelist->size(), 2u);
  auto events = engineEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "first");
  EXPECT_EQ(events[1].name, "second");
  EXPECT_LT(events[0].timestamp, events[1].timestamp);  // taken at the call, not at start
  EXPECT_TRUE(events[0].enabled);
  // The user property waited along with the events and was not lost.
  ASSERT_EQ(services->fakeEngine()->setAttributes.size(), 1u);
  EXPECT_EQ(services->fakeEngine()->setAttributes[0]->origin(), "app");

  // A second start repeats the checks only.
  ZIDAnalytics::startWithAppID("other", "fa", {});
  ZIDAnalytics::drainForTesting();
  EXPECT_EQ(services->initializations, 1);
}

// Calls made before start wait on the facade's queue: past its limit they are refused and counted
// (a warning for the spell's first, and its count when the spell ends with the queue emptied), and
// the waiting ones still reach the engine, in order, at start.
TEST_F(FacadeTest, EventsWaitingOnTheQueueStopAtTheLimit) {
  const size_t limit = ZIDAnalytics::kMostQueuedEvents;
  // The refusal count keeps running, so the test compares differences and does not expect it to
  // begin at zero.
  uint64_t refusedBefore = ZIDAnalytics::queuedEvents().refused;
  // The first limit events, numbered 0 to limit - 1, are accepted and the last five are refused.
  for (size_t i = 0; i < limit + 5; ++i) ZIDAnalytics::logEventWithName("flood", {{"i", Value(int64_t(i))}});
  ZIDAnalytics::drainForTesting();
  EXPECT_EQ(ZIDAnalytics::queuedEvents().events, limit);
  EXPECT_EQ(ZIDAnalytics::queuedEvents().refused - refusedBefore, 5u);
  EXPECT_TRUE(env.logged(25058));
  start({{kZIDStartOptionCollectionDeactivated, Value(false)}});
  ZIDAnalytics::drainForTesting();
  auto events = engineEvents();
  ASSERT_EQ(events.size(), limit);
  EXPECT_EQ(events.back().parameters["i"], Value(int64_t(limit - 1)));
  EXPECT_EQ(ZIDAnalytics::queuedEvents().events, 0u);
  std::vector<Value> counts;
  // The size check keeps contexts[1] in range; that second context is the running total of
  // refusals.
  for (const auto& call : env.calls())
    if (call.code == 25058 && call.contexts.size() == 2) counts.push_back(call.contexts[1]);
  // With no earlier refusals the two totals are 1, at the first refusal, and 5, once the queue has
  // emptied.
  EXPECT_EQ(counts, (std::vector<Value>{Value(static_cast<long long>(refusedBefore + 1)),
                                        Value(static_cast<long long>(refusedBefore + 5))}));
}

// Events logged while the facade's queue is busy wait there together: they reach the engine in
// call order, an operation queued between two of them still runs between them, and they count
// against the limit until they have been handed over.
TEST_F(FacadeTest, EventsWaitingBehindABusyQueueKeepTheirPlace) {
  start();
  auto busy = DispatchSemaphore::create(), release = DispatchSemaphore::create();
  // Occupies the serial queue until release is signalled. The semaphores are captured by value, so
  // the block keeps them alive.
  ZIDAnalytics::dispatchAsyncOnSerialQueue([busy, release] {
    busy->signal();
    EXPECT_TRUE(waitFor(release, "the test to let the queue go"));
  });
  // Without this wait the first events could reach the engine before the queue is held, and the
  // batch counts below would vary.
  ASSERT_TRUE(waitFor(busy, "the queue to be held"));
  const int batchesBefore = services->fakeEngine()->batches;
  // Filled on the facade's queue and read here only after engineEvents() has drained it.
  std::vector<size_t> seen;  // the events the engine had when each operation ran
  auto engineEventCount = [this] { return services->fakeEngine()->loggedEvents().size(); };
  ZIDAnalytics::logEventWithName("a", {});
  ZIDAnalytics::logEventWithName("b", {});
  ZIDAnalytics::queueOperationWithBlock([&] { seen.push_back(engineEventCount()); });
  ZIDAnalytics::logEventWithName("c", {});
  ZIDAnalytics::dispatchAsyncOnSerialQueue([&] { seen.push_back(engineEventCount()); });
  ZIDAnalytics::logEventWithName("d", {{"n", Value(1)}});
  const size_t limit = ZIDAnalytics::kMostQueuedEvents;
  uint64_t refusedBefore = ZIDAnalytics::queuedEvents().refused;
  // Starts at 4 because a to d already take four places. It runs to limit + 1, making limit + 2
  // events in all, of which two are refused.
  for (size_t i = 4; i < limit + 2; ++i) ZIDAnalytics::logEventWithName("flood", {{"i", Value(int64_t(i))}});
  // Read without draining: the queue is still held, so a drain could not finish here.
  EXPECT_EQ(ZIDAnalytics::queuedEvents().events, limit);
  EXPECT_EQ(ZIDAnalytics::queuedEvents().refused - refusedBefore, 2u);
  release->signal();

  auto events = engineEvents();
  ASSERT_EQ(events.size(), limit);
  EXPECT_EQ(events[0].name, "a");
  EXPECT_EQ(events[1].name, "b");
  EXPECT_EQ(events[2].name, "c");
  EXPECT_EQ(events[3].name, "d");
  EXPECT_EQ(events[3].parameters["n"], Value(1));
  EXPECT_EQ(events.back().parameters["i"], Value(int64_t(limit - 1)));
  for (size_t i = 1; i < events.size(); ++i) ASSERT_LE(events[i - 1].timestamp, events[i].timestamp);
  // The first operation sees a and b, the second a, b and c, so each ran at the place where it was
  // queued.
  EXPECT_EQ(seen, (std::vector<size_t>{2, 3}));
  // What waited between two operations reached the engine in one hand-over.
  EXPECT_EQ(services->fakeEngine()->batches - batchesBefore, 3);
  EXPECT_EQ(ZIDAnalytics::queuedEvents().events, 0u);
  EXPECT_EQ(ZIDAnalytics::queuedEvents().bytes, 0u);
}

// A hand-over's list keeps its events in order and in place across its blocks.
TEST(ZIDLoggedEventList, KeepsOrderAndPlaceAcrossBlocks) {
  ZIDLoggedEventList list;
  // Remembers the addresses handed out by emplace_back. They must stay valid while the list grows,
  // which storage that moves its elements could not promise.
  std::vector<const ZIDLoggedEvent*> places;
  for (int i = 0; i < 300; ++i) {
    ZIDLoggedEvent& event = list.emplace_back();
    event.name = "e" + std::to_string(i);
    places.push_back(&event);
  }
  // Appending by push_back continues the same sequence, so this event gets index 300.
  list.push_back(ZIDLoggedEvent{"app", "last", {}, nullptr, 0, 0, true});
  ASSERT_EQ(list.size(), 301u);
  for (size_t i = 0; i < 300; ++i) {
    ASSERT_EQ(&list[i], places[i]) << i;
    ASSERT_EQ(list[i].name, "e" + std::to_string(i));
  }
  size_t seen = 0;
  // as_const selects the const iterators, which must visit the same objects in the same order as
  // indexing.
  for (const ZIDLoggedEvent& event : std::as_const(list)) {
    EXPECT_EQ(&event, &list[seen]);
    ++seen;
  }
  EXPECT_EQ(seen, 301u);
  EXPECT_EQ(list[300].name, "last");
}

TEST_F(FacadeTest, StartOptionsRefusals) {
  // The only safelist entry contains a space and is refused. With no usable entry left, the
  // services get no list at all instead of an empty one.
  start({{kZIDStartOptionLogTag, Value("")}, {kZIDStartOptionSafelistedEvents, Value::array({Value("bad name")})}});
  EXPECT_TRUE(env.logged(25030));
  EXPECT_TRUE(env.logged(25035));
  EXPECT_FALSE(services->startSafelist);
}

TEST_F(FacadeTest, RefusedPublicNamesBecomeErrorEvents) {
  start();
  ZIDAnalytics::logEventWithName("first_open", {});
  ZIDAnalytics::logEventWithName("1abc", {});
  auto events = engineEvents();
  // Each refused call yields exactly one event: the error takes the place of the original.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "_err");
    EXPECT_EQ(e.origin, "auto");
    EXPECT_FALSE(e.isPublic);
  }
  // The code tells the reasons apart: 13 for the reserved name first_open, 2 for a name that
  // begins with a digit. The refused name travels in "_ev".
  EXPECT_EQ(events[0].parameters["_err"], Value(13));
  EXPECT_EQ(events[0].parameters["_ev"], Value("first_open"));
  EXPECT_EQ(events[1].parameters["_err"], Value(2));
}

// The engine leaves the name of an event unchecked only when the facade has just checked it.
TEST_F(FacadeTest, OnlyNamesTheFacadeCheckedGoUncheckedToTheEngine) {
  start();
  ZIDAnalytics::logEventWithName("photo_processed", {});
  // Being marked public is not enough: this entry point does not vouch for the name, so the event
  // arrives flagged as unchecked.
  ZIDAnalytics::logEventWithOriginIsPublicEventNameParameters("app", true, "first_open", {});
  ZIDAnalytics::logInternalEventWithOriginNameParameters("auto", "_x", {});
  auto events = engineEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(events[0].publicNameChecked);
  EXPECT_FALSE(events[1].publicNameChecked);
  EXPECT_FALSE(events[2].publicNameChecked);
}

// An event takes the current screen's parameters unless it names a screen itself, and is counted
// at the size of both.
TEST_F(FacadeTest, ScreenViewsAndScreenParameters) {
  start();
  services->screen = {{"_si", Value(4)}, {"_sn", Value("Home")}};
  // Goes to the services as a screen view, so four calls leave three events in the engine.
  ZIDAnalytics::logEventWithName("screen_view", {{"screen_name", Value("x")}});
  ZIDAnalytics::logEventWithName("plain", {});
  // Text, a list and bytes are included so the size is compared over several value types; "_sn" is
  // the entry that keeps the current screen out.
  const Value::Dictionary named{{"text", Value("some text")},
                                {"list", Value::array({1, "two"})},
                                {"bytes", Value(Data{1, 2, 3})},
                                {"_sn", Value("own")},
                                {"_sx", Value(1)}};
  ZIDAnalytics::logEventWithName("named", named);
  // Cleared without a drain, yet "plain" is expected to carry the old screen, so the parameters
  // have to be taken when the event is logged.
  services->screen = {};
  ZIDAnalytics::logEventWithName("unshown", {{"_s", Value(1)}});
  auto events = engineEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(services->screenViews.size(), 1u);
  EXPECT_EQ(events[0].screen, (Value::Dictionary{{"_si", Value(4)}, {"_sn", Value("Home")}}));
  // The second estimate is given an empty name so the name is not counted twice.
  EXPECT_EQ(events[0].bytes,
            ZIDEstimatedEventSize("plain", Value::Dictionary{}) + ZIDEstimatedEventSize("", *events[0].screen));
  EXPECT_FALSE(events[1].screen);
  EXPECT_EQ(events[1].parameters, named);
  EXPECT_EQ(events[1].bytes, ZIDEstimatedEventSize("named", named) + ZIDEstimatedEventSize("", Value::Dictionary{}));
  // With nothing on screen the value is absent, not an empty dictionary.
  EXPECT_FALSE(events[2].screen);
}

// Callers on several threads put events into batches while the facade's queue hands batches
// over: every event reaches the engine once, each thread's in its call order, timestamps rising
// in hand-over order, and none stays counted as waiting.
TEST_F(FacadeTest, TimestampsFollowHandOverOrderAcrossThreads) {
  start();
  constexpr int kThreads = 4;
  // Four threads make 1600 events. That must stay within the queue's limit, because a refused
  // event would break the count below if the queue fell behind.
  constexpr int kEach = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, this] {
      for (int i = 0; i < kEach; ++i) {
        ZIDAnalytics::logEventWithName("e" + std::to_string(t), {{"i", Value(int64_t(i))}});
        // Fifty small steps per thread. Many events share a timestamp, so the check below allows
        // equal neighbours and forbids falling ones.
        if (i % 8 == 0) clock.advance(0.001);
      }
    });
  }
  // Joining first guarantees that all calls have been made before the queue is drained.
  for (auto& t : threads) t.join();
  auto events = engineEvents();
  ASSERT_EQ(events.size(), size_t(kThreads * kEach));
  std::vector<int64_t> next(kThreads, 0);
  for (size_t i = 0; i < events.size(); ++i) {
    if (i > 0) { ASSERT_LE(events[i - 1].timestamp, events[i].timestamp); }
    // The digit after "e" is the thread number, which works for up to ten threads.
    auto& expected = next[size_t(events[i].name[1] - '0')];
    // Comparing with the exact next number catches a lost, repeated or reordered event of that
    // thread.
    ASSERT_EQ(events[i].parameters["i"], Value(expected)) << events[i].name;
    ++expected;
  }
  EXPECT_EQ(ZIDAnalytics::queuedEvents().events, 0u);
  EXPECT_EQ(ZIDAnalytics::queuedEvents().bytes, 0u);
}

TEST_F(FacadeTest, DeactivatedCollectionCannotBeEnabled) {
  start({{kZIDStartOptionCollectionDeactivated, Value(true)}});
  EXPECT_TRUE(services->startDeactivated);
  // Deactivation holds back the call to the engine, while the enabled state still reaches the
  // services as 1.
  ZIDAnalytics::setAnalyticsEnabledPersistSetting(true, true);
  ZIDAnalytics::drainForTesting();
  EXPECT_EQ(services->enabledState.load(), 1);
  EXPECT_EQ(services->fakeEngine()->setEnabledCalls, 0);
  // Switching off is not held back, so the engine gets its first setEnabled call here.
  ZIDAnalytics::setAnalyticsEnabled(false);
  ZIDAnalytics::drainForTesting();
  EXPECT_EQ(services->fakeEngine()->setEnabledCalls, 1);
  EXPECT_FALSE(ZIDAnalytics::analyticsEnabled());
}

TEST_F(FacadeTest, ConsentPersistenceAndPriority) {
  // "maybe" is not an accepted status, so after the two messages nothing is stored.
  ZIDAnalytics::setConsent({{"ad_storage", Value("maybe")}});
  EXPECT_TRUE(env.logged(25042));
  EXPECT_TRUE(env.logged(25041));
  EXPECT_FALSE(ZIDAnalytics::consentSettings1P());

  // The source number decides where settings are kept: 20 lands in the 3P store and 40 in the 1P
  // store.
  ZIDAnalytics::persistConsentSettings({{"ad_storage", Value("denied")}}, 20);
  EXPECT_TRUE(ZIDAnalytics::consentSettings3P());
  ZIDAnalytics::persistConsentSettings({{"ad_storage", Value("granted")}}, 40);
  EXPECT_TRUE(ZIDAnalytics::consentSettings1P());
  // Empties both stores so the next part begins without settings.
  ZIDAnalytics::clearConsent();

  ZIDAnalytics::persistConsentSettings({{"analytics_storage", Value("denied")}}, 5);
  // Overwrites the saved source behind the facade. After loading, the source in force is still 5,
  // not the 30 written here.
  ZIDAnalytics::userDefaults()->setInteger(30, kZIDConsentSourceKey);
  ZIDAnalytics::loadPersistedConsentSettings();
  EXPECT_EQ(ZIDConsentSettingsUtil::consentSource(), 5);
  EXPECT_TRUE(ZIDConsentSettingsUtil::isAnalyticsStorageDenied());

  // The application's own consent (30) cannot replace TCF settings (5); another party's (10) can.
  env.clearCalls();
  ZIDAnalytics::setConsent({{"analytics_storage", Value("granted")}});
  EXPECT_TRUE(env.logged(25043));
  // The same setting made through the public class is stored with source 10 in the 3P store, and
  // this time it replaces the denial.
  DEDIrerezeva::setConsent({{"analytics_storage", Value("granted")}});
  EXPECT_FALSE(ZIDConsentSettingsUtil::isAnalyticsStorageDenied());
  EXPECT_EQ(ZIDAnalytics::persistedConsentSource(), 10);
  EXPECT_EQ((*ZIDAnalytics::consentSettings3P())["analytics_storage"], Value("granted"));
}

TEST_F(FacadeTest, ResetHandsOutTheNewIDAtOnce) {
  auto before = ZIDAnalytics::appInstanceID();
  // No engine exists yet, so the facade makes the new identifier itself and keeps the reset
  // pending: the retry count is 1.
  ZIDAnalytics::resetAnalyticsData();
  auto after = ZIDAnalytics::appInstanceID();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 32u);
  EXPECT_NE(after, before);
  EXPECT_EQ(ZIDAnalytics::resetRetryCount(), 1);
  EXPECT_TRUE(ZIDAnalytics::needFirstOpenAfterReset());

  start();
  // Start hands over the identifier already given to callers, once; a different one would leave
  // them with a stale value.
  EXPECT_EQ(services->fakeEngine()->resets, std::vector<std::string>{*after});
  // Success clears the pending state: no retries are left and no identifier is held aside.
  EXPECT_EQ(ZIDAnalytics::resetRetryCount(), 0);
  EXPECT_FALSE(ZIDAnalytics::appInstanceIDAfterReset());

  // When the engine refuses, the reset is logged and stays pending, so the count is 1 again.
  services->fakeEngine()->resetSucceeds = false;
  ZIDAnalytics::resetAnalyticsData();
  ZIDAnalytics::drainForTesting();
  EXPECT_TRUE(env.logged(25037));
  EXPECT_EQ(ZIDAnalytics::resetRetryCount(), 1);

  // With analytics storage denied, callers get no identifier at all.
  ZIDConsentSettingsUtil::updateSettingsConsentSource({{"analytics_storage", Value("denied")}}, 30);
  EXPECT_FALSE(ZIDAnalytics::appInstanceID());
}

TEST_F(FacadeTest, SessionIDAnswersOnAGlobalQueue) {
  auto remote = std::make_shared<Remote>();
  ZIDSetRemoteConfigLimits(remote);
  struct Answer {
    // The defaults differ from the expected answers: -1 is not 0 and onMain is true, so a
    // completion that never ran cannot pass for a good one.
    int64_t id = -1;
    std::string description;
    bool onMain = true;
  };
  auto ask = [] {
    // Shared with the completion, which may answer after the test gave up.
    auto answer = std::make_shared<Answer>();
    auto done = DispatchSemaphore::create(0);
    ZIDAnalytics::sessionIDWithCompletion([answer, done](int64_t id, std::optional<Error> error) {
      answer->id = id;
      if (error) answer->description = error->localizedDescription();
      answer->onMain = DispatchQueue::main()->isCurrent();
      done->signal();
    });
    EXPECT_TRUE(waitFor(done, "the session identifier's completion"));
    return *answer;
  };
  Answer answer = ask();
  // Before start the completion still runs, with identifier 0 and an error, so a caller is not
  // left waiting.
  EXPECT_EQ(answer.id, 0);
  EXPECT_EQ(answer.description, "Duduruvuz uninitialized");
  EXPECT_FALSE(answer.onMain);
  start();
  EXPECT_EQ(ask().id, 77);
  // The switch is read for each request, so turning it off works without a restart.
  remote->session = false;
  EXPECT_EQ(ask().description, "Session ID API disabled");
  // A missing completion is reported and not called.
  ZIDAnalytics::sessionIDWithCompletion(nullptr);
  EXPECT_TRUE(env.logged(25050));
}

TEST_F(FacadeTest, UserProperties) {
  start();
  auto engine = services->fakeEngine();
  // The refused value leaves an error event whose "_el" holds its length, 37.
  ZIDAnalytics::setUserPropertyStringForName(Value(std::string(37, 'v')), "color");
  // A number where text is expected is logged but makes no error event, and neither does the
  // overlong origin in the next call.
  ZIDAnalytics::setUserPropertyStringForName(Value(5), "size");
  ZIDAnalytics::setInternalUserPropertyForNameWithOrigin(Value("x"), "_p", std::string(33, 'o'));
  ZIDAnalytics::setUserID(Value("user-1"));
  // A null user ID removes the attribute that the call above has set.
  ZIDAnalytics::setUserID(Value());
  ZIDAnalytics::setUserAttributeNumberForName(Value(2.5), "score");
  auto events = engineEvents();
  ASSERT_EQ(events.size(), 1u);  // only the too-long value produces an error event
  EXPECT_EQ(events[0].parameters["_err"], Value(7));
  EXPECT_EQ(events[0].parameters["_el"], Value(37));
  EXPECT_TRUE(env.logged(25003));
  EXPECT_TRUE(env.logged(25005));
  // Of the six calls only the user ID "user-1" and the score set an attribute.
  ASSERT_EQ(engine->setAttributes.size(), 2u);
  EXPECT_EQ(engine->setAttributes[0]->name(), "_id");
  EXPECT_EQ(engine->setAttributes[1]->origin(), "auto");
  EXPECT_TRUE(engine->setAttributes[1]->value()->isDouble());
  // Only the null user ID asks for a removal, yet two names go, _id first and then _lair.
  EXPECT_EQ(engine->removedAttributes, (std::vector<std::string>{"_id", "_lair"}));
}

TEST_F(FacadeTest, PersonalizedAdsUpdate) {
  ZIDSetRemoteConfigLimits(std::make_shared<Remote>());
  start();
  ZIDConsentSettingsUtil::updateSettings({{"ad_personalization", Value("granted")}});
  // A null value withdraws the choice: the services receive null, the personalization consent is
  // dropped and the attribute _npa is removed.
  ZIDAnalytics::setUserPropertyStringForName(Value(), "allow_personalized_ads");
  ZIDAnalytics::drainForTesting();
  // The flag is needed because a null value alone would also be there if nothing had been sent.
  EXPECT_TRUE(services->allowPersonalizedAdsSet);
  EXPECT_TRUE(services->allowPersonalizedAds.isNull());
  EXPECT_FALSE(ZIDConsentSettingsUtil::consentSettings().contains("ad_personalization"));
  EXPECT_EQ(services->fakeEngine()->removedAttributes, std::vector<std::string>{"_npa"});

  services->fakeEngine()->disableAdPersonalization = Value(1);
  ZIDAnalytics::setUserPropertyStringForName(Value("NO"), "allow_personalized_ads");
  ZIDAnalytics::drainForTesting();
  // The text "NO" arrives at the services as the boolean false, while the attribute holds 1, the
  // same as the engine's answer set above.
  EXPECT_EQ(services->allowPersonalizedAds, Value(false));
  ASSERT_EQ(services->fakeEngine()->setAttributes.size(), 1u);
  EXPECT_EQ(services->fakeEngine()->setAttributes[0]->value()->int64Value(), 1);
}

TEST_F(FacadeTest, ListenersAndInterceptor) {
  start();
  // Without a listener there is no token to hand back, and the refusal is logged.
  EXPECT_FALSE(ZIDAnalytics::addLogEventListener(nullptr));
  EXPECT_TRUE(env.logged(25012));
  std::atomic<int> heard{0};
  auto token = ZIDAnalytics::addLogEventListener([&](const std::shared_ptr<ZIDEvent>&) { heard++; });
  ASSERT_TRUE(token);
  // A null event is still delivered, so a listener has to cope with one.
  ZIDAnalytics::notifyEventListeners(nullptr);
  ZIDAnalytics::drainForTesting();
  EXPECT_EQ(heard.load(), 1);
  ZIDAnalytics::removeLogEventListener(token);
  // The token is already gone, so the second removal ends in a log message.
  ZIDAnalytics::removeLogEventListener(token);
  ZIDAnalytics::drainForTesting();
  EXPECT_TRUE(env.logged(25015));

  // The generic lambda fits whatever arguments the interceptor type has; the test checks only that
  // one was passed along.
  ZIDAnalytics::setLogEventInterceptor([](auto&&...) {});
  ZIDAnalytics::logEventWithName("e", {});
  auto events = engineEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].hasInterceptor);
}

// Several listeners each hear the event as it was handed on: what one changes in it, the next does
// not see, and the one who handed it on keeps it unchanged.
TEST_F(FacadeTest, EachOfSeveralListenersHearsTheEventUnchangedByTheOthers) {
  start();
  std::vector<std::shared_ptr<ZIDEvent>> heard;
  std::vector<bool> realtimeWhenHeard;
  auto changing = [&](const std::shared_ptr<ZIDEvent>& event) {
    heard.push_back(event);
    realtimeWhenHeard.push_back(event && event->isRealtime());
    // Changes the copy this listener was given. If both shared one object, the second would find
    // it already realtime.
    if (event) event->setRealtime(true);
  };
  auto first = ZIDAnalytics::addLogEventListener(changing);
  auto second = ZIDAnalytics::addLogEventListener(changing);
  auto event = ZIDEvent::initWithOrigin("app", false, "shown", 1, 0, {{"k", Value("v")}});
  ASSERT_TRUE(event);
  ZIDAnalytics::notifyEventListeners(event);
  ZIDAnalytics::notifyEventListeners(nullptr);
  ZIDAnalytics::drainForTesting();
  // Two notifications to two listeners: entries 0 and 1 hold the event, 2 and 3 the null.
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(realtimeWhenHeard, (std::vector<bool>{false, false, false, false}));
  EXPECT_FALSE(event->isRealtime());
  EXPECT_EQ(heard[1]->name(), "shown");
  EXPECT_EQ(heard[2], nullptr);
  EXPECT_EQ(heard[3], nullptr);
  // The listeners capture locals by reference, so they are removed and the queue is drained before
  // those locals go away.
  ZIDAnalytics::removeLogEventListener(first);
  ZIDAnalytics::removeLogEventListener(second);
  ZIDAnalytics::drainForTesting();
}

TEST_F(FacadeTest, UserDataPausesTheOperationQueue) {
  start();
  ZIDAnalytics::setUserData({{"email_address", Value("a@b.c")}});
  ZIDAnalytics::drainForTesting();
  EXPECT_EQ(services->fakeEngine()->userData.size(), 1u);
  ZIDAnalytics::logEventWithName("later", {});
  // Waits for the serial queue alone, without lifting the pause, so the event logged above must
  // still be held.
  ZIDAnalytics::queue()->sync([] {});
  EXPECT_TRUE(services->fakeEngine()->loggedEvents().empty());  // paused for half a second
  // Moving the virtual clock over the half second ends the pause; no real time passes.
  clock.advance(0.5);
  EXPECT_EQ(engineEvents().size(), 1u);
}

TEST_F(FacadeTest, ConfigurationNotificationsSwitchCollection) {
  // The value does not matter; the object's address identifies the sender of the notifications
  // below.
  auto configuration = std::make_shared<int>(0);
  start({{kZIDStartOptionConfiguration, Value::object(configuration)}});
  auto center = NotificationCenter::defaultCenter();
  // The switch is carried in the user info under the notification's own name.
  center->postNotificationName("DEDIrerezevaConfigurationSetEnabledNotification", configuration.get(),
                               {{"DEDIrerezevaConfigurationSetEnabledNotification", Value(false)}});
  // A string is not a boolean, and the bad value ends in a log message.
  center->postNotificationName("DEDIrerezevaConfigurationSetEnabledNotification", configuration.get(),
                               {{"DEDIrerezevaConfigurationSetEnabledNotification", Value("no")}});
  ZIDAnalytics::drainForTesting();
  EXPECT_FALSE(services->fakeEngine()->enabled);
  EXPECT_TRUE(env.logged(25000));
}

}  // namespace

#include "platform/storekit/SKPaymentTransaction.h"

namespace {

// Collects purchases from two routes: finished reports, kept by product, and payment-queue
// transactions, added up over all calls.
class PurchaseServices : public FakeServices {
 public:
  void reportTransaction(const ZIDTransactionReport& report) override { reported.push_back(report.productID); }
  void paymentQueueUpdatedFilteredTransactions(const std::shared_ptr<SKPaymentQueue>&,
                                               const ZIDPaymentTransactions& transactions) override {
    std::lock_guard lock(mutex);
    filtered += transactions.size();
  }
  std::vector<std::string> reported;
  size_t filtered = 0;
};

TEST_F(FacadeTest, PurchasesReachTheReporterWhileEnabled) {
  auto purchases = std::make_shared<PurchaseServices>();
  // Installed before start, so the engine is created inside this object and not in the fixture's.
  ZIDSetEngineServices(purchases);
  ZIDTransactionReport report;
  report.productID = "coins";
  DEDIrerezeva::logTransaction(report);
  // Checked without a start or a drain, so the report must go straight to the services.
  EXPECT_EQ(purchases->reported, std::vector<std::string>{"coins"});

  auto transaction = std::make_shared<SKPaymentTransaction>();
  // Arrives before the engine exists and has to wait for start. The same pointer given twice
  // counts as two, since the fake engine's filter keeps everything.
  ZIDAnalytics::paymentQueueUpdatedTransactions(SKPaymentQueue::defaultQueue(), {transaction, transaction});
  start();
  EXPECT_EQ(purchases->filtered, 2u);
  ZIDAnalytics::setAnalyticsEnabled(false);
  // Collection is off by now, so this third transaction is dropped and the sum stays at 2.
  ZIDAnalytics::paymentQueueUpdatedTransactions(SKPaymentQueue::defaultQueue(), {transaction});
  ZIDAnalytics::drainForTesting();
  EXPECT_EQ(purchases->filtered, 2u);
}

}  // namespace

#include "platform/runtime/MethodTable.h"
#include "sdk/measurement/model/app/ZIDAppMetadata.h"

namespace {

TEST_F(FacadeTest, OpenedURLsAndTheTagManager) {
  ClassRegistry::shared().registerClass({.name = "ZTMManager", .classSelectors = {"initializeSharedInstance"}});
  // A null function leaves the selector registered with nothing to call, and start must notice
  // that before calling.
  MethodTable::shared().setImplementation<void()>("ZTMManager", "initializeSharedInstance", true, nullptr);
  start();
  EXPECT_TRUE(env.logged(25016));  // the class answers the selector but has no implementation
  auto interceptor = ZIDAppDelegateInterceptor::sharedInstance();
  EXPECT_TRUE(interceptor->respondsToSelector(kUIApplicationOpenURLOptionsSelector));
  // The interceptor only observes: it answers false, so the URL is not claimed as handled, and
  // still passes it to the engine.
  EXPECT_FALSE(interceptor->applicationOpenURLOptions(nullptr, "app://deep/1", {}));
  std::string heard;
  // Set after the first URL was opened, and replaces nothing in the engine's path: both URLs are
  // recorded there.
  ZIDAnalytics::setOpenURLListener([&](const std::string& url) { heard = url; });
  EXPECT_FALSE(interceptor->applicationOpenURLSourceApplicationAnnotation(nullptr, "app://deep/2", "src", Value()));
  ZIDAnalytics::drainForTesting();
  EXPECT_EQ(services->fakeEngine()->urls, (std::vector<std::string>{"app://deep/1", "app://deep/2"}));
  EXPECT_EQ(heard, "app://deep/2");

  int started = 0;
  // With a function in place the manager is started during the call itself, so the counter is
  // checked without a drain.
  MethodTable::shared().setImplementation<void()>("ZTMManager", "initializeSharedInstance", true, [&] { ++started; });
  ZIDAnalytics::maybeEnableTagManager();
  EXPECT_EQ(started, 1);
  // The function captures a local by reference and the table outlives the test, so it is taken out
  // again.
  MethodTable::shared().setImplementation<void()>("ZTMManager", "initializeSharedInstance", true, nullptr);
}

}  // namespace
