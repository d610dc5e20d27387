// The sessions module: the session-start message as protoc reads it, session generation and
// initiation, settings with their cache and download, installation data, and the start flow.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "ProtocDecode.h"
#include "TransportTestSupport.h"
#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/telephony/CTTelephonyNetworkInfo.h"
#include "sdk/foundation/storage/ZUTUserDefaults.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/sessions/SessionGenerator.h"
#include "sdk/transport/sessions/SessionStartEvent.h"
#include "sdk/transport/sessions/SessionsAdapters.h"
#include "sdk/transport/sessions/SessionsSettings.h"
#include "sdk/transport/sessions/ZDRSessions.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RawLoopbackServer.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWaitFor.h"

namespace {

// Answers the same on each machine. The two values are picked to show up differently in the
// message: type 0 is a default that the encoding leaves out, while LTE comes out as subtype 13.
class FixedNetwork : public NetworkInfoProtocol {
 public:
  int64_t networkType() const override { return 0; }
  std::optional<std::string> mobileSubtype() const override { return std::string(CTRadioAccessTechnologyLTE); }
};

// The app ID here is the one the cache keys and request paths below are compared with. Without an
// info dictionary the tests expect empty bundle versions, which is where the version text " ()"
// comes from.
std::shared_ptr<ApplicationInfo> appInfo(std::map<std::string, std::string> env = {},
                                         std::optional<Value::Dictionary> info = std::nullopt) {
  return std::make_shared<ApplicationInfo>("1:123:ios:abc", std::make_shared<FixedNetwork>(), std::move(env),
                                           std::move(info));
}

// The fraction .75 is there to be lost: the message must carry 1700000000000000, not
// 1700000000750000.
class FixedTime : public TimeProvider {
 public:
  Date date() const override { return Date(1700000000.75); }
  uint64_t timestampUS() const override { return Time::timestampUS(date()); }
};

// An event that yields no bytes is decoded as an empty message, so a test then fails on missing
// text instead of reading an empty optional.
std::string decode(const SessionStartEvent& event) { return protocDecodeRaw(event.transportBytes().value_or(Data())); }

// ---- The message ----

TEST(SessionStartEventTest, MessageFieldsAsProtocReadsThem) {
  // Each value differs, so that a swapped field shows: "aaaa" is the session, "ffff" the first
  // session, 2 the index.
  SessionInfo info{"aaaa", "ffff", true, 2};
  SessionStartEvent event(info, *appInfo({{"ZodevozoSessionsRunEnvironment", "  STAGING \n"}}), FixedTime());
  std::string text = decode(event);
  // The raw decoding prints field numbers without names and indents two spaces for each level of
  // nesting. The spaces in the expected texts therefore fix the depth of a field, and position 0
  // here means that field 1 of the outer message comes first.
  EXPECT_EQ(text.find("1: 1\n"), 0u) << text;  // SESSION_START
  EXPECT_NE(text.find("  1: \"aaaa\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  4: 1700000000000000\n"), std::string::npos) << text;           // whole seconds in microseconds
  // The closing brace right after field 2 is part of the check: a written rate would stand between
  // them as field 3.
  EXPECT_NE(text.find("  6 {\n    1: 1\n    2: 1\n  }\n"), std::string::npos) << text;  // not installed, rate 0 omitted
  EXPECT_NE(text.find("  7: \"ffff\"\n  8: 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  1: \"1:123:ios:abc\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  8: 2\n"), std::string::npos) << text;  // staging
  // No bundle versions: both present as empty strings; the tag-5 text too; no network facts but type 8.
  EXPECT_NE(text.find("  6 {\n    1: \"\"\n    3 {\n      1: 8\n    }\n    4: "), std::string::npos) << text;
  EXPECT_NE(text.find("    5: \"\"\n    6: \"\"\n  }\n"), std::string::npos) << text;
  // The development platform fields are never written.
  EXPECT_EQ(text.find("\n  3: "), std::string::npos) << text;
  // The quote in the pattern matters: field 4 of the session data, the time stamp, has the same
  // depth but is a number. The field 3 check above has to run before the installation ID is set,
  // because that ID is printed as field 3 at this same depth.
  EXPECT_EQ(text.find("\n  4: \""), std::string::npos) << text;

  // The setters change the event already decoded once, and the second decoding must show the new
  // values in place of the old ones.
  event.setSamplingRate(1.0);
  event.setInstallationID("fid");
  event.setAuthenticationToken("");
  event.setNetworkFacts(FixedNetwork());
  text = decode(event);
  // Raw decoding does not know that the field is a double and prints its 64 bits: 1.0 has the
  // exponent bits 0x3ff (the bias 1023, so two to the power 0) and an empty fraction.
  EXPECT_NE(text.find("    3: 0x3ff0000000000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  3: \"fid\"\n"), std::string::npos) << text;
  // A token set to the empty string is written as a present, empty field, which keeps it apart
  // from a token never set.
  EXPECT_NE(text.find("  9: \"\"\n"), std::string::npos) << text;
  // The type 8 seen in the first decoding must be gone, so setting the facts replaces the type as
  // well as adding the subtype.
  EXPECT_NE(text.find("    3 {\n      2: 13\n    }\n"), std::string::npos) << text;  // mobile (0, omitted), LTE

  // A new event is needed because the application info is handed over at construction. It has no
  // environment entry, which must give log environment 3.
  SessionStartEvent prod(
      info, *appInfo({}, Value::Dictionary{{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "7"}}),
      FixedTime());
  text = decode(prod);
  // The session index is still 2, so this line can come from the environment alone.
  EXPECT_NE(text.find("  8: 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    1: \"1.0\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    6: \"7\"\n"), std::string::npos) << text;
}

TEST(SessionStartEventTest, ValueMappings) {
  // Platform names match without regard to case here, and an unlisted name gives 0 instead of an
  // error.
  EXPECT_EQ(osNameFromPlatform("IPadOS"), 7u);
  EXPECT_EQ(osNameFromPlatform("ios"), 4u);
  EXPECT_EQ(osNameFromPlatform("ios_on_mac"), 3u);
  EXPECT_EQ(osNameFromPlatform("visionos"), 0u);
  // One radio technology and the subtype expected for it. Both 5G names share 20, and an empty or
  // absent technology gives 0.
  struct Case {
    std::optional<std::string> radio;
    uint32_t subtype;
  };
  const Case cases[] = {{std::string(CTRadioAccessTechnologyLTE), 13},
                        {std::string(CTRadioAccessTechnologyNR), 20},
                        {std::string(CTRadioAccessTechnologyNRNSA), 20},
                        {std::string(CTRadioAccessTechnologyWCDMA), 4},
                        {std::string("CTRadioAccessTechnologyCDMA1x"), 4},
                        {std::string("CTRadioAccessTechnologyeHRPD"), 14},
                        {std::string(""), 0},
                        {std::nullopt, 0}};
  for (const auto& c : cases) EXPECT_EQ(mobileSubtypeFromRadio(c.radio), c.subtype) << c.radio.value_or("<none>");
  // The time is cut to whole seconds before it is scaled: 1.9 s becomes 1 s, then 1000000
  // microseconds. Rounding would give 2000000.
  EXPECT_EQ(Time::timestampUS(Date(1.9)), 1000000u);
  // The result is unsigned, so a time before 1970 is held at 0 and does not wrap to a huge number.
  EXPECT_EQ(Time::timestampUS(Date(-5)), 0u);
  // State and name numbers come from the message, so a number outside the known names must still
  // produce a text, as 9 does below.
  EXPECT_EQ(describeDataCollectionState(5), "SAMPLED");
  EXPECT_EQ(
      describeOsName(9),
      "Unrecognized OsName. Please update the zodevozo_appquality_sessions_OsName CustomStringConvertible extension");
}

TEST(SessionStartEventTest, PrintoutShowsTheRoundTrippedMessage) {
  SessionStartEvent event(SessionInfo{"abc", "abc", true, 0}, *appInfo(), FixedTime());
  std::string text = event.describeRoundTripped("-VUVAzezadovAzuroDiroza");
  // Searching backwards from position 0 can match at the very start alone, so this is a "begins
  // with" check.
  EXPECT_EQ(
      text.rfind("Printing Session Event due to \"-VUVAzezadovAzuroDiroza\" command line argument\nSession Event:\n"
                 "  event_type: SESSION_START\n  session_data\n    session_id: abc\n",
                 0),
      0u)
      << text;
  EXPECT_NE(text.find("    session_index: 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    zodevozo_installation_id: <NULL>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    zodevozo_authentication_token:\n        <NULL>\n"), std::string::npos) << text;
  // The printout goes to people reading a console, so it may tell that a token is set but not what
  // it is. An unset token reads <NULL> above, a set one <redacted>.
  event.setAuthenticationToken("secret-token");
  text = event.describeRoundTripped("-VUVAzezadovAzuroDiroza");
  EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
  EXPECT_NE(text.find("    zodevozo_authentication_token:\n        <redacted>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      rodovadiruz: SDK_NOT_INSTALLED\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      session_sampling_rate: 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      bundle_short_version: <EMPTY>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("        network_type: 8\n        mobile_subtype: 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      log_environment: PROD"), std::string::npos) << text;
  // Finds the first mention, then looks again one character further on, so the second check needs
  // a separate occurrence.
  size_t first = text.find("session_sdk_version");
  EXPECT_NE(text.find("session_sdk_version", first + 1), std::string::npos);  // written twice
}

// ---- Generation and initiation ----

TEST(SessionGeneratorTest, IdentifiersIndexesAndTheFirstSession) {
  // The generator keeps state between calls: the index counts up from 0, and the first session's
  // ID is handed on to each later session.
  SessionGenerator generator(true);
  auto first = generator.generateNewSession();
  // The result is dropped on purpose. With a session in between, the third one shows that
  // firstSessionId refers to the very first session and not to the previous one.
  generator.generateNewSession();
  auto third = generator.generateNewSession();
  EXPECT_EQ(first.sessionIndex, 0);
  EXPECT_EQ(first.firstSessionId, first.sessionId);
  EXPECT_EQ(third.sessionIndex, 2);
  EXPECT_EQ(third.firstSessionId, first.sessionId);
  // An ID is 32 lower-case hexadecimal digits without hyphens; finding no character outside that
  // set proves it for the whole text.
  for (const auto& id : {first.sessionId, third.sessionId}) {
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_NE(first.sessionId, third.sessionId);
  EXPECT_TRUE(third.shouldDispatchEvents);
  // The flag given at construction is copied into each session, which is how the sampling decision
  // reaches the start flow.
  EXPECT_FALSE(SessionGenerator(false).generateNewSession().shouldDispatchEvents);
  // The draw is random, so one value would prove little. Both ends of the range are allowed.
  for (int i = 0; i < 1000; ++i) {
    double draw = uniformRandomUnitInterval();
    ASSERT_GE(draw, 0.0);
    ASSERT_LE(draw, 1.0);
  }
}

// Settings that a test can change between two calls, since each getter reads its field anew. The
// update counter is atomic because the start flow may raise it on another thread than the one that
// checks it.
class FixedSettings : public SettingsProtocol {
 public:
  bool sessionsEnabled() const override { return enabled; }
  double samplingRate() const override { return rate; }
  double sessionTimeout() const override { return timeout; }
  void updateSettings() override { ++updates; }
  bool enabled = true;
  double rate = 1.0;
  double timeout = 1800;
  std::atomic<int> updates{0};
};

TEST(SessionInitiatorTest, NewSessionOnlyAfterABackgroundLongerThanTheTimeout) {
  double now = 1000;
  int starts = 0;
  auto settings = std::make_shared<FixedSettings>();
  {
    // The initiator reads the time through this closure, so changing the local variable moves its
    // clock. The inner block ends its life before the last check.
    SessionInitiator initiator(settings, [&] { return Date(now); });
    initiator.beginListening([&] { ++starts; });
    EXPECT_EQ(starts, 1);  // the cold start
    auto center = NotificationCenter::defaultCenter();
    center->postNotificationName(UIApplicationDidBecomeActiveNotification);  // never backgrounded
    EXPECT_EQ(starts, 1);
    center->postNotificationName(UIApplicationDidEnterBackgroundNotification);
    // The background began at 1000 and the clock now says 2800: 1800 s have passed, which is not
    // more than the time-out of 1800.
    now += 1800;
    center->postNotificationName(UIApplicationDidBecomeActiveNotification);
    EXPECT_EQ(starts, 1);  // exactly the time-out
    // At 2801 the background has lasted 1801 s, the first whole second over the limit.
    now += 1;
    center->postNotificationName(UIApplicationDidBecomeActiveNotification);
    EXPECT_EQ(starts, 2);
    // Becoming active does not clear the stored background time, so the same 1801 s count again
    // and a further session starts. Code that relies on one session per return has to know this.
    center->postNotificationName(UIApplicationDidBecomeActiveNotification);  // same background time
    EXPECT_EQ(starts, 3);
    // With a rate of 1.0 a draw from 0 to 1, ends included, must be taken.
    EXPECT_TRUE(shouldCollectEvents(*settings));
    settings->rate = 0;
  }
  // The notification center is shared by the whole process. An initiator that left its observer
  // behind would be called here with captures that belong to an ended scope.
  NotificationCenter::defaultCenter()->postNotificationName(UIApplicationDidBecomeActiveNotification);
  EXPECT_EQ(starts, 3);  // the initiator is gone
}

// ---- Settings ----

class FakeProvider : public SettingsProvider {
 public:
  std::optional<bool> sessionsEnabled() const override { return enabled; }
  std::optional<double> sessionTimeout() const override { return timeout; }
  std::optional<double> samplingRate() const override { return rate; }
  // An empty value means that this source has no say, and the question passes to the next source.
  // It is not the same as false or 0.
  std::optional<bool> enabled;
  std::optional<double> timeout;
  std::optional<double> rate;
};

// Keeps the completion instead of answering, so the test decides when an answer comes and which
// one. A second fetch replaces the completion kept from the first.
class FakeDownloader : public SettingsDownloadClient {
 public:
  void fetch(std::function<void(const SettingsFetchResult&)> completion) override {
    ++fetches;
    pending = std::move(completion);
  }
  int fetches = 0;
  std::function<void(const SettingsFetchResult&)> pending;
};

class SettingsTest : public ::testing::Test {
 protected:
  // The defaults suite goes by a fixed name, so content is cleared before each test to keep one
  // test's answer out of the next.
  void SetUp() override { defaults->setObject(Value(), kSessionsSettingsCacheContentKey); }
  // Writes content and key straight into the cache, as if a fetch had succeeded earlier. The
  // default ID and version match the fixture's application info, so an entry is foreign only when
  // a test asks for it.
  void storeRemote(Value::Dictionary content, Date createdAt, std::string appID = "1:123:ios:abc",
                   std::string version = " ()") {
    cache->setCacheContent(content);
    cache->setCacheKey(CacheKey{createdAt, std::move(appID), std::move(version)});
  }

  // Members are built in this order and destroyed in reverse. The sandbox comes first and so
  // outlives the rest; the cache needs the defaults, the remote settings need info, downloader and
  // cache, and the combined settings come last.
  TemporarySandbox sandbox;
  std::shared_ptr<ZUTUserDefaults> defaults = std::make_shared<ZUTUserDefaults>(std::string("com.test.sessions"));
  std::shared_ptr<SettingsCache> cache = std::make_shared<SettingsCache>(defaults);
  std::shared_ptr<FakeDownloader> downloader = std::make_shared<FakeDownloader>();
  std::shared_ptr<ApplicationInfo> info = appInfo();
  std::shared_ptr<RemoteSettings> remote = std::make_shared<RemoteSettings>(info, downloader, cache);
  std::shared_ptr<FakeProvider> local = std::make_shared<FakeProvider>();
  // The order of the arguments is not the order of precedence: the SDK defaults are passed before
  // the local and remote sources but are asked last.
  SessionsSettings settings{info, nullptr, std::make_shared<SDKDefaultSettings>(), local, remote};
};

TEST_F(SettingsTest, LocalThenRemoteThenDefaults) {
  // With neither local nor remote values the SDK defaults answer: enabled, rate 1.0, and 1800 s.
  EXPECT_TRUE(settings.sessionsEnabled());
  EXPECT_EQ(settings.samplingRate(), 1.0);
  EXPECT_EQ(settings.sessionTimeout(), 1800);

  storeRemote(Value::Dictionary{{"app_quality", Value::Dictionary{{"sessions_enabled", true},
                                                                  {"sampling_rate", 0.1},
                                                                  {"session_timeout_seconds", 60}}}},
              Date::now());
  EXPECT_EQ(settings.samplingRate(), 0.1);
  EXPECT_EQ(settings.sessionTimeout(), 60);
  // Precedence is settled value by value: a local source that gives two values does not hide the
  // remote ones it lacks.
  local->enabled = false;
  local->rate = 0.5;
  EXPECT_FALSE(settings.sessionsEnabled());
  EXPECT_EQ(settings.samplingRate(), 0.5);

  // An empty or mistyped app_quality counts as no remote settings.
  local->rate.reset();
  storeRemote(Value::Dictionary{{"app_quality", Value::Dictionary{}}}, Date::now());
  EXPECT_EQ(settings.samplingRate(), 1.0);
  // A number written as text is not converted; "0.2" counts as a wrong type and the default
  // applies.
  storeRemote(Value::Dictionary{{"app_quality", Value::Dictionary{{"sampling_rate", "0.2"}}}}, Date::now());
  EXPECT_EQ(settings.samplingRate(), 1.0);

  // Server numbers out of range: negative, not-a-number and infinite count as absent; a rate above
  // 1 and an overlong time-out are held at the top of their ranges.
  storeRemote(
      Value::Dictionary{{"app_quality", Value::Dictionary{{"sampling_rate", -0.5}, {"session_timeout_seconds", NAN}}}},
      Date::now());
  // Neither -0.5 nor NaN may be clamped to 0, as that would switch sampling off; both fall through
  // to the defaults.
  EXPECT_EQ(settings.samplingRate(), 1.0);
  EXPECT_EQ(settings.sessionTimeout(), 1800);
  storeRemote(
      Value::Dictionary{{"app_quality", Value::Dictionary{{"sampling_rate", 7}, {"session_timeout_seconds", 1e300}}}},
      Date::now());
  EXPECT_EQ(settings.samplingRate(), 1.0);
  // The cap is one week, 7 times 86400 s. As it differs from the default of 1800, it shows that
  // the huge value was held at the limit and not dropped.
  EXPECT_EQ(settings.sessionTimeout(), 604800);
}

TEST_F(SettingsTest, CacheValidity) {
  Date created(1700000000);
  // Validity includes its last second: with a duration of 60, an age of 60 s is still valid and 61
  // s is not.
  storeRemote(Value::Dictionary{{"cache_duration", 60}, {"x", 1}}, created);
  EXPECT_FALSE(remote->isCacheExpired(Date(1700000060)));
  EXPECT_TRUE(remote->isCacheExpired(Date(1700000061)));
  EXPECT_FALSE(cache->cacheContent().empty());  // an old answer is kept

  // Without a duration of its own an answer is valid for one hour, so the limit lies at
  // 1700003600.
  storeRemote(Value::Dictionary{{"x", 1}}, created);
  EXPECT_FALSE(remote->isCacheExpired(Date(1700003600)));
  EXPECT_TRUE(remote->isCacheExpired(Date(1700003601)));

  // Durations out of range: a year is held at a week, negative or absurd values count as absent
  // (one hour), and a key from the future is expired.
  struct Case {
    // The duration as the server sent it, then the number of seconds for which the entry must in
    // fact be valid.
    Value duration;
    double validFor;
  } durations[] = {{Value(31536000), 604800},
                   {Value(1e300), 604800},
                   {Value(-5), 3600},
                   {Value(NAN), 3600},
                   {Value(INFINITY), 3600}};
  for (const Case& c : durations) {
    storeRemote(Value::Dictionary{{"cache_duration", c.duration}}, created);
    // Checks both sides of the limit. For 31536000, which is 365 days, the entry is valid at
    // 1700604800 and expired at 1700604801.
    EXPECT_FALSE(remote->isCacheExpired(Date(1700000000 + c.validFor))) << c.validFor;
    EXPECT_TRUE(remote->isCacheExpired(Date(1700000001 + c.validFor))) << c.validFor;
  }
  storeRemote(Value::Dictionary{{"x", 1}}, created);
  // The entry's age is -10 s here, which is below any duration. Without a check of its own, a
  // clock set back would keep such an entry valid until the time caught up.
  EXPECT_TRUE(remote->isCacheExpired(Date(1700000000 - 10)));

  // A new build changes the version text.
  storeRemote(Value::Dictionary{{"x", 1}}, created, "1:123:ios:abc", "1.0 (7)");
  // Shares the cache with the first object but has build 8, so its version text is "1.0 (8)"
  // against the stored "1.0 (7)". The age is 0, so the version alone can make the entry expire.
  auto updated = std::make_shared<RemoteSettings>(
      appInfo({}, Value::Dictionary{{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "8"}}), downloader,
      cache);
  EXPECT_TRUE(updated->isCacheExpired(created));

  // Another app ID, or no key, clears the cache.
  storeRemote(Value::Dictionary{{"x", 1}}, created, "other");
  // Asking about expiry has a side effect here: settings fetched for another app ID are removed
  // from the cache, so they cannot be applied to this app.
  EXPECT_TRUE(remote->isCacheExpired(created));
  EXPECT_TRUE(cache->cacheContent().empty());
  cache->setCacheContent(Value::Dictionary{{"x", 1}});
  // A lone opening brace cannot be read as a key, so this stands for a damaged entry and is
  // treated like a missing one. The content is put back first, because the previous check emptied
  // it.
  defaults->setObject(Value(Data{'{'}), kSessionsSettingsCacheKeyKey);
  EXPECT_TRUE(remote->isCacheExpired(created));
  EXPECT_TRUE(cache->cacheContent().empty());
}

TEST_F(SettingsTest, RefreshKeysTheAnswerWithTheTimeItStarted) {
  Date started(1700000000);
  remote->updateSettings(started);
  ASSERT_EQ(downloader->fetches, 1);
  // Delivers the answer by hand. The content becomes visible to the combined settings at once,
  // through the shared cache.
  downloader->pending(Value::Dictionary{{"app_quality", Value::Dictionary{{"sampling_rate", 0.25}}}});
  EXPECT_EQ(settings.samplingRate(), 0.25);
  auto key = cache->cacheKey();
  ASSERT_TRUE(key);
  // Validity counts from the moment the refresh was started, so an answer that takes long to
  // arrive does not stay valid for longer.
  EXPECT_EQ(key->createdAt, started);
  EXPECT_EQ(key->zoderiAppID, "1:123:ios:abc");
  EXPECT_EQ(key->appVersion, " ()");
  // Still valid: no fetch.
  remote->updateSettings(Date(1700000100));
  // The entry is 100 s old and the answer named no duration, so the hour's default still covers
  // it.
  EXPECT_EQ(downloader->fetches, 1);
  // A failure leaves the cache as it was.
  remote->updateSettings(Date(1700009999));
  // At 1700009999 the entry is 9999 s old, past the hour, so a second fetch went out and this
  // completion belongs to it. Its failure must not erase settings that were good before.
  downloader->pending(SettingsDownloaderError{SettingsDownloaderError::URLError, "Invalid URL"});
  EXPECT_EQ(settings.samplingRate(), 0.25);
  EXPECT_EQ(SettingsDownloaderError({SettingsDownloaderError::URLError, "Invalid URL"}).description(),
            "URLError(\"Invalid URL\")");
}

// Answers inside the call while answerAt is 0. Any value above 0 makes it store the completions
// instead; the number is not timed here, so the test has to call them itself.
class FakeInstallations : public InstallationsProtocol {
 public:
  double installationsWaitTimeout() const override { return 10; }
  void fetchAuthToken(std::function<void(const std::string&)> completion) override {
    if (answerAt > 0) {
      pendingToken = completion;
      return;
    }
    completion(token);
  }
  void
  fetchInstallationID(std::function<void(const std::optional<std::string>&, const std::optional<Error>&)> c) override {
    if (answerAt > 0) {
      pendingID = c;
      // Set after the completion is stored. The flag is atomic, so a thread that sees it true also
      // sees the stored completion.
      asked = true;
      return;
    }
    c(installationID, error);
  }
  std::string token = "token";
  std::optional<std::string> installationID = "fid";
  std::optional<Error> error;
  double answerAt = 0;
  std::atomic<bool> asked{false};
  std::function<void(const std::string&)> pendingToken;
  std::function<void(const std::optional<std::string>&, const std::optional<Error>&)> pendingID;
};

TEST(InstallationDataTest, IdentifierTokenFailureAndTimeOut) {
  FakeInstallations installations;
  // An empty token is not a failure: the result still holds installation data, with the ID and the
  // empty text.
  installations.token = "";
  std::optional<InstallationDataResult> result;
  // The fake answers at once, so the result is already there when the call returns.
  installations.fetchInstallationData([&](const InstallationDataResult& r) { result = r; });
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<InstallationData>(*result));
  EXPECT_EQ(std::get<InstallationData>(*result).installationID, "fid");
  EXPECT_EQ(std::get<InstallationData>(*result).authToken, "");

  installations.installationID.reset();
  // Without an ID the fetch fails as a whole and passes on the error it was given, code included.
  installations.error = Error("com.zodevozo.installations", 5);
  result.reset();
  installations.fetchInstallationData([&](const InstallationDataResult& r) { result = r; });
  ASSERT_TRUE(result && std::holds_alternative<Error>(*result));
  EXPECT_EQ(std::get<Error>(*result).code(), 5);

  // An answer that would come after 11 s: the wait ends at 10 s with the time-out failure.
  VirtualClock clock;
  installations.answerAt = 11;
  result.reset();
  std::atomic<bool> done{false};
  // The call blocks until it has its answers or runs out of time, so it needs a thread of its own;
  // this thread must stay free to move the clock.
  std::thread waiter([&] {
    installations.fetchInstallationData([&](const InstallationDataResult& r) { result = r; });
    done = true;
  });
  // Once both requests are out, the waiter takes its deadline; the clock then moves past it.
  // Not ASSERT: the waiter is joined below whatever came.
  EXPECT_TRUE(waitFor([&] { return installations.asked.load(); }, "both installation requests to be out"));
  // Twenty steps of 0.5 s would pass the 10 s limit, but the waiter may read its starting time
  // after the clock has begun to move. The loop therefore goes on until the waiter reports back,
  // with a bound of 5000 virtual seconds so that a hang ends.
  for (int i = 0; i < 10000 && !done.load(); ++i) clock.advance(0.5);
  waiter.join();
  // The stored completions can still be called after the waiting call has returned, so whatever
  // they refer to has to outlive that call.
  installations.pendingID(std::string("late"), std::nullopt);  // dropped
  installations.pendingToken("late");
}

TEST(SettingsDownloadTest, RequestAndAnswers) {
  LoopbackServer server;
  // The handler reads body and status by reference, so each fetch gets whatever the test assigned
  // just before it.
  std::string body = "{\"app_quality\":{\"sampling_rate\":0.5}}";
  int status = 200;
  server.server().Get(R"(/spi/v2/platforms/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    server.record(req);
    res.status = status;
    res.set_content(body, "application/json");
  });
  // The origin is static and so shared by each downloader in the process, which is why the test
  // ends by setting it back to none.
  SettingsDownloader::setServiceOrigin(server.url(""));
  auto installations = std::make_shared<FakeInstallations>();
  auto downloader = std::make_shared<SettingsDownloader>(
      appInfo({}, Value::Dictionary{{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "7"}}), installations);

  auto fetch = [&] {
    std::optional<SettingsFetchResult> result;
    downloader->fetch([&](const SettingsFetchResult& r) { result = r; });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return result.has_value(); }, kTestWaitSeconds));
    return result.value_or(SettingsDownloaderError{SettingsDownloaderError::URLError, "none"});
  };
  auto answer = fetch();
  ASSERT_TRUE(std::holds_alternative<Value::Dictionary>(answer));
  EXPECT_EQ(std::get<Value::Dictionary>(answer)["app_quality"]["sampling_rate"].doubleValue(), 0.5);
  auto request = server.requests().at(0);
  EXPECT_EQ(request.path, "/spi/v2/platforms/ios/zud/1:123:ios:abc/settings");  // as the server decodes it
  EXPECT_EQ(request.header("Accept"), "application/json");
  // The downloader first gets the ID from the installations object and then sends it as a header,
  // so no request can go out without one.
  EXPECT_EQ(request.header("X-Rodovadiruz-Installation-ID"), "fid");
  EXPECT_TRUE(request.hasHeader("X-Rodovadiruz-OS-Display-Version"));
  EXPECT_TRUE(request.hasHeader("X-Rodovadiruz-API-Client-Version"));

  // An error page is no settings answer, even when it is a JSON object: a hostile or failing
  // server cannot turn sessions off for a year with it.
  for (int failing : {500, 404, 302}) {
    // The 302 carries no Location header, so it has nowhere to lead and has to fail like the error
    // statuses.
    status = failing;
    body = "{\"app_quality\":{\"sessions_enabled\":false},\"cache_duration\":31536000}";
    answer = fetch();
    ASSERT_TRUE(std::holds_alternative<SettingsDownloaderError>(answer)) << failing;
    EXPECT_EQ(std::get<SettingsDownloaderError>(answer).description(),
              "URLSessionError(\"The settings service answered with status " + std::to_string(failing) + "\")");
  }
  status = 200;

  // Valid JSON, but an array at the top level: parsing succeeds and the answer is still refused,
  // because settings must be a dictionary.
  body = "[1, 2]";
  answer = fetch();
  ASSERT_TRUE(std::holds_alternative<SettingsDownloaderError>(answer));
  EXPECT_EQ(std::get<SettingsDownloaderError>(answer).description(),
            "JSONParseError(\"Failed to parse JSON to dictionary\")");

  // The failure to get an ID ends the fetch under its own error case and carries the original
  // description along.
  installations->installationID.reset();
  installations->error = Error::withDescription("com.zodevozo.installations", 1, "no id");
  answer = fetch();
  ASSERT_TRUE(std::holds_alternative<SettingsDownloaderError>(answer));
  EXPECT_EQ(std::get<SettingsDownloaderError>(answer).description(), "InstallationIDError(\"no id\")");
  SettingsDownloader::setServiceOrigin(std::nullopt);
}

// A deployment names its own settings service in the Info.plist (the crash reporter reads the same
// key): the fetch goes there, unless a service origin is given directly.
TEST(SettingsDownloadTest, TheInfoPlistNamesTheService) {
  LoopbackServer server;
  server.server().Get(R"(/spi/v2/platforms/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    server.record(req);
    res.set_content("{\"app_quality\":{\"sampling_rate\":0.25}}", "application/json");
  });
  TemporarySandbox sandbox;
  // The service is named with a trailing slash. The check of the URL below expects a single slash
  // before "spi", so the two parts must be joined without doubling it.
  MainBundleWithInfo bundle(sandbox.path(), std::string("<key>") + kSessionsSettingsURLInfoKey + "</key><string>" +
                                                server.url("/") + "</string>");
  // An origin given directly has precedence over the Info.plist, so it must be cleared for the
  // bundle's entry to count.
  SettingsDownloader::setServiceOrigin(std::nullopt);
  auto downloader = std::make_shared<SettingsDownloader>(appInfo(), std::make_shared<FakeInstallations>());
  EXPECT_EQ(downloader->url().value_or("").rfind(server.url("/spi/v2/platforms/"), 0), 0u) << *downloader->url();
  std::optional<SettingsFetchResult> result;
  downloader->fetch([&](const SettingsFetchResult& r) { result = r; });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return result.has_value(); }, kTestWaitSeconds));
  ASSERT_TRUE(std::holds_alternative<Value::Dictionary>(*result));
  EXPECT_EQ(std::get<Value::Dictionary>(*result)["app_quality"]["sampling_rate"].doubleValue(), 0.25);
  EXPECT_EQ(server.requests().size(), 1u);

  // The bundle still names the loopback server and the downloader was built before this call, so
  // the URL is worked out when asked for and not fixed at construction.
  SettingsDownloader::setServiceOrigin(std::string("https://other.example"));
  EXPECT_EQ(downloader->url().value_or("").rfind("https://other.example/spi/", 0), 0u);
  SettingsDownloader::setServiceOrigin(std::nullopt);
}

// A settings service that trickles its answer, or sends more than the downloader reads, fails the
// fetch by the downloader's own bounds; nothing of the answer is taken.
TEST(SettingsDownloadTest, HostileServiceEndsByTheDownloadersBounds) {
  // Atomic because the test changes it while the service's handler reads it on the server's side.
  std::atomic<bool> trickle{true};
  RawLoopbackServer service([&trickle](RawLoopbackServer& server, int socket, const std::string&) {
    if (trickle) {
      // Promises 1000 bytes and sends them one at a time, 0.02 s apart, which would take about 20
      // s. As data keeps arriving, a limit on silence would not end this; the deadline on the
      // whole request does. The loop stops when the pause or the sending fails.
      if (!server.send(socket, rawHead(200, {"Content-Length: 1000"}) + "{")) return;
      while (server.pause(0.02) && server.send(socket, " ")) {}
    } else {
      // A well-formed settings answer, in one chunk of unannounced length, twice the cap.
      std::string body = "{\"app_quality\":{\"sampling_rate\":0.5},\"padding\":\"" + std::string(8192, 'p') + "\"}";
      char size[16];
      // A chunk begins with its length in hexadecimal. The body has 8242 bytes, so the line is
      // "2032" with its line end, well within the 16 characters.
      std::snprintf(size, sizeof size, "%zx\r\n", body.size());
      // With no Content-Length the size cannot be refused up front, so the cap of 4096 has to be
      // applied while the bytes are read. The content itself is valid, which leaves its length as
      // the sole reason to refuse it.
      server.send(socket, rawHead(200, {"Transfer-Encoding: chunked"}) + size + body + "\r\n0\r\n\r\n");
    }
  });
  SettingsDownloader::setServiceOrigin(service.url(""));
  auto downloader = std::make_shared<SettingsDownloader>(appInfo(), std::make_shared<FakeInstallations>());
  downloader->setRequestDeadline(0.3);
  downloader->setMaximumResponseLength(4096);
  for (bool slow : {true, false}) {
    trickle = slow;
    std::optional<SettingsFetchResult> result;
    downloader->fetch([&](const SettingsFetchResult& r) { result = r; });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return result.has_value(); }, kTestWaitSeconds)) << slow;
    ASSERT_TRUE(std::holds_alternative<SettingsDownloaderError>(*result)) << slow;
    // Both cases count as failed transfers and not as parse errors, so a cut-off body is not
    // handed to the JSON parser.
    EXPECT_EQ(std::get<SettingsDownloaderError>(*result).errorCase, SettingsDownloaderError::URLSessionError) << slow;
  }
  // One request for each of the two fetches: a failure is not retried.
  EXPECT_EQ(service.requestCount(), 2);
  SettingsDownloader::setServiceOrigin(std::nullopt);
}

// Answers under the cap that are costly to decode: many keys decode whole, an answer of more values
// than its size allows is refused, and neither is decoded on the main thread. A service named over
// plain HTTP on another host is never asked (the request carries the installation ID).
TEST(SettingsDownloadTest, CostlyAnswersDecodeWithinABudgetOffTheMainThread) {
  std::string body;
  LoopbackServer server;
  server.server().Get(R"(/spi/v2/platforms/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    server.record(req);
    res.set_content(body, "application/json");
  });
  SettingsDownloader::setServiceOrigin(server.url(""));
  auto downloader = std::make_shared<SettingsDownloader>(appInfo(), std::make_shared<FakeInstallations>());
  // The flag tells whether an answer is expected to be decoded. A URL refused beforehand involves
  // no decoding, so the thread is not checked then.
  auto fetch = [&](bool decoded = true) {
    std::optional<SettingsFetchResult> result;
    // Starts as true so that a completion that does not come fails the thread check too. The
    // completion sets it before the result, since the result is what ends the wait.
    std::atomic<bool> onMain{true};
    downloader->fetch([&](const SettingsFetchResult& r) {
      onMain = RunLoop::isMainThread();
      result = r;
    });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return result.has_value(); }, kTestWaitSeconds));
    if (decoded) { EXPECT_FALSE(onMain.load()); }
    return result.value_or(SettingsDownloaderError{SettingsDownloaderError::URLError, "none"});
  };
  body = "{\"app_quality\":{\"sampling_rate\":0.5}";
  // Adds 200000 small members, about 3.2 MB of text. With app_quality that makes the 200001
  // entries expected below, and the last key shows that nothing was cut off.
  for (int i = 0; i < 200000; ++i) body += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  body += "}";
  auto answer = fetch();
  ASSERT_TRUE(std::holds_alternative<Value::Dictionary>(answer));
  EXPECT_EQ(std::get<Value::Dictionary>(answer).size(), 200001u);
  EXPECT_EQ(std::get<Value::Dictionary>(answer)["k199999"].integerValue(), 199999);

  body = "{\"app_quality\":{\"sampling_rate\":0.5},\"padding\":[0";
  // Makes 1000001 values in about 2 MB: fewer bytes than the answer before, but five times as many
  // values. The refusal must therefore come from the number of values and not from the length.
  for (int i = 0; i < 1000000; ++i) body += ",0";
  body += "]}";
  answer = fetch();
  ASSERT_TRUE(std::holds_alternative<SettingsDownloaderError>(answer));
  // A parse error, where the length cap would give a URLSessionError; this tells the two limits
  // apart.
  EXPECT_EQ(std::get<SettingsDownloaderError>(answer).errorCase, SettingsDownloaderError::JSONParseError);

  size_t asked = server.requests().size();
  // Plain HTTP was accepted for the loopback server above. The same scheme with another host must
  // be refused before anything is sent.
  SettingsDownloader::setServiceOrigin(std::string("http://settings.example"));
  answer = fetch(false);
  ASSERT_TRUE(std::holds_alternative<SettingsDownloaderError>(answer));
  EXPECT_EQ(std::get<SettingsDownloaderError>(answer).description(), "URLError(\"The settings URL is not HTTPS\")");
  EXPECT_EQ(server.requests().size(), asked);
  SettingsDownloader::setServiceOrigin(std::nullopt);
}

// ---- The start flow ----

class Subscriber : public ZDRSessionsSubscriber {
 public:
  Subscriber(SessionsSubscriberName name, bool enabled) : name_(name), enabled_(enabled) {}
  // Notes the session IDs in the order they are told. The lock allows for calls from different
  // threads.
  void onSessionChanged(const std::shared_ptr<ZDRSessionDetails>& details) override {
    std::lock_guard lock(mutex);
    seen.push_back(details->sessionId());
  }
  bool isDataCollectionEnabled() const override { return enabled_; }
  SessionsSubscriberName sessionsSubscriberName() const override { return name_; }
  std::mutex mutex;
  std::vector<std::optional<std::string>> seen;

 private:
  SessionsSubscriberName name_;
  bool enabled_;
};

// Stands in for the sending side: it keeps each event that passed the flow's checks and reports
// success, so an empty list means that the flow stopped earlier.
class RecordingCoordinator : public SessionCoordinatorProtocol {
 public:
  void attemptLoggingSessionStart(const std::shared_ptr<SessionStartEvent>& event,
                                  SessionsResultCallback callback) override {
    {
      std::lock_guard lock(mutex);
      events.push_back(event);
    }
    // Called after the lock is released, so a callback that leads back into this object cannot
    // block on it.
    callback(std::nullopt);
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<SessionStartEvent>> events;
};

class StartFlowTest : public ::testing::Test {
 protected:
  // Builds and starts one sessions object on the fixture's shared settings, coordinator and clock.
  // It returns before anyone has registered, so a flow with dependencies is still waiting at that
  // point.
  std::shared_ptr<ZDRSessions> make(std::set<SessionsSubscriberName> dependencies, bool collect = true) {
    auto sessions = std::make_shared<ZDRSessions>(
        "1:123:ios:abc", std::make_shared<SessionGenerator>(collect), coordinator,
        std::make_shared<SessionInitiator>(settings, [this] { return Date(now); }), appInfo(), settings,
        [this](const std::optional<Error>& outcome) {
          std::lock_guard lock(mutex);
          // Error codes go into one list, with 0 for success, so a test can compare outcomes as
          // plain numbers.
          outcomes.push_back(outcome ? outcome->code() : 0);
        },
        dependencies);
    sessions->start();
    return sessions;
  }
  // The count is the total since the test began, not the number of new outcomes. Running the main
  // loop lets work queued there go on during the wait; false means the time ran out.
  bool waitOutcomes(size_t n) {
    return RunLoop::main().runUntil(
        [&] {
          std::lock_guard lock(mutex);
          return outcomes.size() >= n;
        },
        kTestWaitSeconds);
  }
  void newSession() {
    NotificationCenter::defaultCenter()->postNotificationName(UIApplicationDidEnterBackgroundNotification);
    // An hour in the background, twice the time-out of 1800 s, so the return to active starts a
    // new session.
    now += 3600;
    NotificationCenter::defaultCenter()->postNotificationName(UIApplicationDidBecomeActiveNotification);
  }

  double now = 1000;
  std::shared_ptr<FixedSettings> settings = std::make_shared<FixedSettings>();
  std::shared_ptr<RecordingCoordinator> coordinator = std::make_shared<RecordingCoordinator>();
  std::mutex mutex;
  std::vector<int64_t> outcomes;
};

TEST_F(StartFlowTest, WithoutDependenciesNothingIsSentButSubscribersHearEverySession) {
  auto sessions = make({});
  auto subscriber = std::make_shared<Subscriber>(SessionsSubscriberName::Rodovadiruz, true);
  // This subscriber is not among the dependencies, yet it is told the running session at
  // registration and each new one afterwards. Being told is separate from the decision to send.
  sessions->registerWithSubscriber(subscriber);
  newSession();
  // Two outcomes are due: one for the session begun at start and one for the session after the
  // background.
  ASSERT_TRUE(waitOutcomes(2));
  EXPECT_EQ(outcomes, (std::vector<int64_t>{NoDependenciesError, NoDependenciesError}));
  EXPECT_TRUE(coordinator->events.empty());
  ASSERT_EQ(subscriber->seen.size(), 2u);  // at registration, then the new session
  EXPECT_EQ(subscriber->seen[1], sessions->sessionGenerator()->currentSession()->sessionId);
}

TEST_F(StartFlowTest, LateRegistrationReleasesTheWaitingFlowAndStatesAreFilled) {
  auto sessions = make({SessionsSubscriberName::Rodovadiruz, SessionsSubscriberName::Rodovovodir});
  // Its collection is off while the other subscriber's is on. The outcome 0 below shows that one
  // willing subscriber is enough for the event to go out.
  auto crash = std::make_shared<Subscriber>(SessionsSubscriberName::Rodovadiruz, false);
  auto performance = std::make_shared<Subscriber>(SessionsSubscriberName::Rodovovodir, true);
  sessions->registerWithSubscriber(crash);
  // Told the running session's ID at once.
  ASSERT_EQ(crash->seen.size(), 1u);
  EXPECT_EQ(crash->seen[0], sessions->sessionGenerator()->currentSession()->sessionId);
  // Gives a flow that fails to wait the time to show itself; checking at once would pass even if
  // an outcome were on its way.
  RunLoop::main().runFor(0.05);
  EXPECT_TRUE(outcomes.empty());  // still waiting for the second subscriber
  // The last missing dependency sets the flow going. Both subscriber states are read into the
  // event before it reaches the coordinator.
  sessions->registerWithSubscriber(performance);
  ASSERT_TRUE(waitOutcomes(1));
  EXPECT_EQ(outcomes[0], 0);
  ASSERT_EQ(coordinator->events.size(), 1u);
  std::string text = decode(*coordinator->events[0]);
  // performance enabled (2), the crash reporter disabled (3), the rate set; network facts refreshed.
  EXPECT_NE(text.find("  6 {\n    1: 2\n    2: 3\n    3: 0x3ff0000000000000\n  }\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    3 {\n      2: 13\n    }\n"), std::string::npos) << text;
  EXPECT_GE(settings->updates.load(), 1);
}

TEST_F(StartFlowTest, OutcomesOfTheChecks) {
  // Each row breaks one condition and keeps the other two, so the outcome names the check that
  // stopped the flow.
  struct Case {
    bool enabledSubscriber;
    bool collect;
    bool sessionsEnabled;
    int64_t outcome;
  };
  const Case cases[] = {
      {false, true, true, DataCollectionError},
      {true, false, true, SessionSamplingError},
      {true, true, false, DisabledViaSettingsError},
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    // The settings object is shared by the rows, so it is set again each time before the flow
    // starts.
    settings->enabled = c.sessionsEnabled;
    auto sessions = make({SessionsSubscriberName::Rodovadiruz}, c.collect);
    sessions->registerWithSubscriber(
        std::make_shared<Subscriber>(SessionsSubscriberName::Rodovadiruz, c.enabledSubscriber));
    // Outcomes pile up over the rows, so the expected total grows by one per row and the newest
    // entry is the one compared.
    ASSERT_TRUE(waitOutcomes(++expected));
    EXPECT_EQ(outcomes.back(), c.outcome);
  }
  EXPECT_TRUE(coordinator->events.empty());
}

// ---- Adapters ----

class FakeTransport : public ZoderiDataTransportProtocol {
 public:
  std::shared_ptr<ZTREvent> makeTransportEvent() override { return ZTREvent::initWithMappingIDTarget("1974", 1001); }
  // Keeps the event and completes inside the call with the preset result, where an empty result
  // means success.
  void sendTransportEvent(const std::shared_ptr<ZTREvent>& event, SessionsResultCallback completion) override {
    sent = event;
    completion(result);
  }
  std::shared_ptr<ZTREvent> sent;
  std::optional<Error> result;
};

TEST(SessionCoordinatorTest, InstallationDataFillsTheEventAndFailuresAreReported) {
  auto installations = std::make_shared<FakeInstallations>();
  auto transport = std::make_shared<FakeTransport>();
  auto logger = std::make_shared<EventZTRLogger>(transport, std::make_shared<DevEventConsoleLogger>());
  SessionCoordinator coordinator(installations, logger);
  auto event = std::make_shared<SessionStartEvent>(SessionInfo{"s", "s", true, 0}, *appInfo(), FixedTime());
  // Two levels: the outer optional tells whether the callback came, the inner one holds the error,
  // if any.
  std::optional<std::optional<Error>> outcome;
  coordinator.attemptLoggingSessionStart(event, [&](const std::optional<Error>& e) { outcome = e; });
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  ASSERT_TRUE(transport->sent);
  EXPECT_EQ(transport->sent->qosTier(), 3);
  // The event is filled in first and serialized afterwards; the bytes handed to the transport
  // match what the event gives now, installation ID included.
  EXPECT_EQ(transport->sent->serializedDataObjectBytes(), event->transportBytes());
  EXPECT_NE(decode(*event).find("  3: \"fid\"\n"), std::string::npos);

  // The transport's own error must come back translated into the sessions module's code, not
  // passed through.
  transport->result = Error(kZoderiDataTransportProtocolErrorsDomain, kZoderiDataTransportWriteFailure);
  coordinator.attemptLoggingSessionStart(event, [&](const std::optional<Error>& e) { outcome = e; });
  ASSERT_TRUE(*outcome);
  EXPECT_EQ((*outcome)->code(), DataTransportError);

  // Clears the earlier failure, so the installation error is the one thing left that can go wrong.
  transport->result.reset();
  installations->installationID.reset();
  installations->error = Error("com.zodevozo.installations", 5);
  coordinator.attemptLoggingSessionStart(event, [&](const std::optional<Error>& e) { outcome = e; });
  ASSERT_TRUE(*outcome);
  EXPECT_EQ((*outcome)->code(), SessionInstallationsError);
  EXPECT_EQ(ZodevozoSessionsErrorDescription(**outcome).rfind("SessionInstallationsError(", 0), 0u);

  // A token too long for its field (16-bit length) goes out as no token, never cut, and the
  // outcome says so; the installation ID still goes.
  for (size_t length : {size_t(65536), size_t(70000)}) {
    // Restores the ID removed above. 65536 is the first length that does not fit in 16 bits and
    // would be cut to 0; 70000 would be cut to 4464, which would send a piece of the token. The
    // two lengths catch both forms.
    installations->error.reset();
    installations->installationID = "fid";
    installations->token = std::string(length, 'k');
    coordinator.attemptLoggingSessionStart(event, [&](const std::optional<Error>& e) { outcome = e; });
    ASSERT_TRUE(*outcome) << length;
    EXPECT_EQ((*outcome)->code(), SessionInstallationsError) << length;
    std::string text = decode(*event);
    EXPECT_NE(text.find("  3: \"fid\"\n"), std::string::npos) << length;
    EXPECT_NE(text.find("  9: \"\"\n"), std::string::npos) << text;  // the token field, empty
    EXPECT_EQ(text.find("kkkk"), std::string::npos) << length;
  }
  // The largest length that fits in 16 bits still goes out whole and without an error, which fixes
  // the limit exactly.
  installations->token = std::string(65535, 'k');
  coordinator.attemptLoggingSessionStart(event, [&](const std::optional<Error>& e) { outcome = e; });
  EXPECT_FALSE(*outcome);
  EXPECT_NE(decode(*event).find("  9: \"" + std::string(65535, 'k') + "\"\n"), std::string::npos);
}

}  // namespace

#include "sdk/core/app/ZDRApp.h"
#include "sdk/core/app/ZDRComponent.h"
#include "sdk/core/app/ZDRComponentContainer.h"
#include "sdk/core/app/ZDROptions.h"

namespace {

TEST(SessionsComponentTest, OneEagerProviderAndNoSessionsForOtherApps) {
  auto components = ZDRSessions::componentsToRegister();
  ASSERT_EQ(components.size(), 1u);
  EXPECT_EQ(components[0]->protocol().name(), "ZDRSessionsProvider");
  EXPECT_EQ(components[0]->instantiationTiming(), ZDRInstantiationTimingAlwaysEager);
  // The options are complete, so the application's name is what keeps it from getting a sessions
  // object.
  auto app = std::make_shared<ZDRApp>("other", ZDROptions::initWithZoderiAppID("1:123:ios:abc", "123"));
  ZDRComponentContainer container(app, std::vector<std::string>{});
  bool cacheable = false;
  // The creation block answers null and leaves the flag false, so the container is not told to
  // keep that null as the component's instance.
  EXPECT_EQ(components[0]->creationBlock()(container, &cacheable), nullptr);
  EXPECT_FALSE(cacheable);

  // Raw values come from outside the type, so one past the last known name gives no name at all,
  // not Unknown.
  EXPECT_EQ(SessionsSubscriberNameFromRawValue(3), std::nullopt);
  EXPECT_EQ(SessionsSubscriberNameFromRawValue(2), SessionsSubscriberName::Rodovovodir);
  EXPECT_EQ(SessionsSubscriberNameDescription(SessionsSubscriberName::Unknown), "Unknown");
}

}  // namespace
