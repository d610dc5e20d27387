// The engine started through the product's load step runs with the real reporters: sessions,
// audiences, conditional user properties and the persisted identity.
#include "AssemblyTestSupport.h"
#include "sdk/measurement/model/conditional/ZIDConditionalUserProperty.h"
#include "sdk/measurement/model/conditional/ZIDConditionalUserPropertyController.h"
#include "sdk/measurement/model/keychain/ZIDKeychainWrapper.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "sdk/measurement/reporters/sessions/ZIDSessionReporter.h"

// Starts the assembled engine through the facade and checks its work in the SQLite file, in the
// shared objects and in what the monitor reports. An action on the facade is followed by a drain
// of the facade and then of the engine's worker queue, because the facade hands its work on to
// that queue; the database readers do the second drain themselves. Without that order a check
// could run before the data are written. The tests share process-wide objects, so a test that
// changes the monitor puts it back before its local variables go away.
TEST_F(AssemblyTest, LoadStepInstallsTheReportersAndTheLaunchStartsASession) {
  ASSERT_EQ(ZIDMeasurement::components(), ZIDMeasurementAssembly::sharedInstance());
  auto engine = startEngine();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->isEnabled());
  ASSERT_TRUE(engine->didInitializeComponents());
  EXPECT_TRUE(ZIDReporterHost::shared()->engineExists());
  auto session = ZIDReporterHost::shared()->sessionReporter();
  ASSERT_TRUE(session) << "the reporters see the engine's session reporter";
  EXPECT_TRUE(session->isReportingEnabled());

  auto names = storedEventNames(*engine);
  EXPECT_TRUE(contains(names, "_f")) << "first open";
  EXPECT_TRUE(contains(names, "_s")) << "session start";
  auto properties = column(*engine, "SELECT name FROM user_attributes");
  EXPECT_TRUE(contains(properties, "_sid"));
  EXPECT_TRUE(contains(properties, "_sno"));
  // The column helper reads values as text, so the number 1 is compared as "1". Comparing the
  // whole vector also proves that there is just one such row.
  EXPECT_EQ(column(*engine, "SELECT value FROM user_attributes WHERE name = '_sno'"), std::vector<std::string>{"1"});
  // The first-open count lives in the keychain, which outlives a reinstall.
  EXPECT_EQ(ZIDKeychainWrapper::keychainValueWithIdentifier("_pfo", "com.corvantis.metadata"),
            std::optional<std::string>("1"));
  // The count above was written by this launch, while the count from before it is null because the
  // sandbox starts with no earlier run.
  EXPECT_TRUE(engine->persistedConfig()->previousFirstOpenCount().isNull());
}

TEST_F(AssemblyTest, SessionTimeoutStartsANewSessionWithTheNextNumber) {
  auto engine = startEngine();
  ASSERT_TRUE(engine);
  // With a limit of 60 and a clock moved by 61, the first session is past its limit by one second.
  engine->setSessionTimeoutInterval(60);
  drain(*engine);
  clock_.advance(61);
  ZIDAnalytics::logEventWithName("level_up", {{"extend_session", Value(int64_t{1})}});
  ZIDAnalytics::drainForTesting();
  engine->reportSessionStart();
  drain(*engine);
  // The first session's events went into a bundle at the upload the clock passed.
  EXPECT_TRUE(contains(storedEventNames(*engine), "_s")) << "a second session start";
  // The number went from 1 to 2 in place: a second row would make the vector two long and fail the
  // comparison.
  EXPECT_EQ(column(*engine, "SELECT value FROM user_attributes WHERE name = '_sno'"), std::vector<std::string>{"2"});
}

TEST_F(AssemblyTest, ConditionalUserPropertyIsSetWhenItsTriggerEventIsLogged) {
  auto engine = startEngine();
  ASSERT_TRUE(engine);
  auto property = std::make_shared<ZIDConditionalUserProperty>();
  property->origin = "exp";
  property->value = ZIDValue::initWithString(Value("on"));
  property->triggerEventName = "level_up";
  // The test never advances the clock itself, so neither the trigger window nor the lifetime of
  // 3600 runs out before the event is logged.
  property->triggerTimeout = 3600;
  property->timeToLive = 3600;
  ZIDConditionalUserPropertyController::sharedInstance()->setConditionalUserPropertyForName(property, "level_reached");
  drain(*engine);
  EXPECT_TRUE(contains(column(*engine, "SELECT name FROM conditional_properties"), "level_reached"));
  // The property waits in its own table first. Without this check, finding it later would not
  // prove that the event had moved it.
  EXPECT_FALSE(contains(column(*engine, "SELECT name FROM user_attributes"), "level_reached"));

  ZIDAnalytics::logEventWithName("level_up", {});
  ZIDAnalytics::drainForTesting();
  EXPECT_TRUE(contains(column(*engine, "SELECT name FROM user_attributes"), "level_reached"))
      << "the trigger event activated the conditional user property";
}

TEST_F(AssemblyTest, AppInstanceIDOutlivesTheIdentityAndChangesWithAReset) {
  auto engine = startEngine();
  ASSERT_TRUE(engine);
  auto first = ZIDIdentity::sharedInstance()->appInstanceID();
  ASSERT_TRUE(first);
  EXPECT_EQ(ZIDPersistedConfig::sharedInstance()->appInstanceID(), first) << "kept in the persisted state";

  // A new process on the same home: a new identity over the same persisted state.
  ZIDIdentity::setSharedInstance(nullptr);
  // Only the identity object was dropped, so an equal ID must have come from the persisted state.
  EXPECT_EQ(ZIDIdentity::sharedInstance()->appInstanceID(), first);
  EXPECT_EQ(ZIDIdentity::sharedInstance()->appIDFromZUD(), std::optional<std::string>(kAssemblyTestAppID));

  ZIDAnalytics::resetAnalyticsData();
  ZIDAnalytics::drainForTesting();
  // The facade and then the worker queue have to finish the reset before the ID is read, or the
  // old one could still be seen.
  drain(*engine);
  auto afterReset = ZIDIdentity::sharedInstance()->appInstanceID();
  // An empty optional would also differ from the first ID, so a value is required before the two
  // are compared.
  ASSERT_TRUE(afterReset);
  EXPECT_NE(afterReset, first);
  EXPECT_EQ(ZIDAnalytics::appInstanceID(), afterReset) << "the facade and the identity agree after a reset";
}

TEST_F(AssemblyTest, EventParametersReachTheLogOnlyInDebugMode) {
  auto monitor = ZIDMonitor::sharedMonitor();
  // Messages can arrive from other threads while the test reads the list, so both sides take this
  // mutex.
  std::mutex mutex;
  std::vector<std::string> seen;
  monitor->setObserver([&](ZIDMonitorLevel, int64_t, const std::string& message, const ZIDMonitor::Contexts& contexts) {
    std::lock_guard lock(mutex);
    seen.push_back(message);
    // The contexts are kept beside the message, since a parameter value may travel as an argument
    // and not in the text.
    for (const auto& context : contexts)
      seen.push_back(context.isString() ? context.asString() : context.description());
  });
  auto mentions = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    return std::any_of(seen.begin(), seen.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  auto engine = startEngine();
  ASSERT_TRUE(engine);
  ZIDAnalytics::logEventWithName("level_up", {{"hint", Value("quiet-value-41")}});
  ZIDAnalytics::drainForTesting();
  drain(*engine);
  EXPECT_TRUE(contains(storedEventNames(*engine), "level_up"));
  // This shows that the observer does receive lines; without it the next check would also pass on
  // an empty list.
  EXPECT_TRUE(mentions("level_up")) << "the engine's lines reach the monitor";
  EXPECT_FALSE(mentions("quiet-value-41"));

  monitor->setDebugModeEnabled(true);
  // The list is not cleared between the two halves, so a different value is used to tell the
  // second event from the first.
  ZIDAnalytics::logEventWithName("level_up", {{"hint", Value("loud-value-42")}});
  ZIDAnalytics::drainForTesting();
  drain(*engine);
  monitor->setDebugModeEnabled(false);
  // The observer refers to local variables and has to be gone before they are destroyed.
  monitor->setObserver(nullptr);
  EXPECT_TRUE(mentions("loud-value-42"));
}
