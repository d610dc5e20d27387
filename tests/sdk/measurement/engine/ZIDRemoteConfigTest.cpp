// Remote measurement configuration: setting readers with their bounds, per-event configuration,
// update checks, parse of consent, PSM and data controls, reload at start-up, the event-editing
// host from the configuration's programs, and the service endpoints.
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"

#include <memory>
#include <thread>

#include "DatabaseTestSupport.h"
#include "EngineLogCapture.h"
#include "RemoteConfigTestSupport.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/measurement/messages/ZMPBConsentConfig.h"
#include "sdk/measurement/messages/ZMPBConsentDefaultEntry.h"
#include "sdk/measurement/messages/ZMPBConsentDelegationEntry.h"
#include "sdk/measurement/messages/ZMPBDataControl.h"
#include "sdk/measurement/messages/ZMPBEventConfig.h"
#include "sdk/measurement/messages/ZMPBLog.h"
#include "sdk/measurement/messages/ZMPBMeasurementConfig.h"
#include "sdk/measurement/messages/ZMPBMessageEngine.h"
#include "sdk/measurement/messages/ZMPBProgram.h"
#include "sdk/measurement/messages/ZMPBPsmSetting.h"
#include "sdk/measurement/messages/ZMPBRuntimeEntity.h"
#include "sdk/measurement/messages/ZMPBSetting.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPRuntime.h"
#include "sdk/measurement/script/ZMPStringValue.h"
#include "sdk/measurement/script/ZMPText.h"
#include "sdk/measurement/script/host/ZMPEventEditing.h"

namespace {

// Exercises the remote configuration from message to answer: helpers build configuration messages,
// the fixture stores and loads them on a worker thread, and the tests read settings back through
// the public readers. Most tests create a configuration with configWith() or create(), then
// replace its content with update() or clear it with reset() to see which answers follow.
// Event-editing programs are carried as encoded bytes inside the message, so broken ones can be
// tested without spoiling the rest. Endpoints and the identifiers' origin are shared beyond a
// single test, and TearDown puts them back.
constexpr const char* kAppID = kTestMeasurementAppID;

template <class T> Value element(const std::shared_ptr<T>& message) { return ZMPBMessageValue(message); }

std::shared_ptr<ZMPBMeasurementConfig> makeConfig(const std::vector<std::pair<std::string, std::string>>& settings,
                                                  const std::string& appID = kAppID) {
  return makeTestMeasurementConfig(settings, appID);
}

std::shared_ptr<ZMPBEventConfig> eventConfig(const std::string& name, std::optional<int32_t> rate, bool blocklisted) {
  auto made = ZMPBEventConfig::initWithMessageInfo();
  ZMPBSetString(made.get(), ZMPBEventConfig::name, name);
  // An absent rate and a rate of 0 are different inputs: eventHasSamplingRate() is true for the
  // second and false for the first, so the field is set only when the caller gives a value.
  if (rate) ZMPBSetInt32(made.get(), ZMPBEventConfig::sampling_rate, *rate);
  if (blocklisted) ZMPBSetBool(made.get(), ZMPBEventConfig::blocklisted, true);
  return made;
}

// An empty program loads; one whose only top-level statement is a return does not.
std::shared_ptr<ZMPBProgram> program(bool loads) {
  auto made = ZMPBProgram::initWithMessageInfo();
  if (!loads) {
    auto number = ZMPBRuntimeEntity::initWithMessageInfo();
    ZMPBSetInt32(number.get(), ZMPBRuntimeEntity::type, 2);
    ZMPBSetDouble(number.get(), ZMPBRuntimeEntity::number_value, 2);
    auto ret = ZMPBRuntimeEntity::initWithMessageInfo();
    ZMPBSetInt32(ret.get(), ZMPBRuntimeEntity::type, 4);
    ZMPBSetString(ret.get(), ZMPBRuntimeEntity::statement, "36");
    // The number becomes the operand of the return, so the program is well formed and decodes; it
    // fails only when its statements are run at load.
    ZMPBSetArray(ret.get(), ZMPBRuntimeEntity::value, Value::Array{element(number)});
    ZMPBSetArray(made.get(), ZMPBProgram::instructions, Value::Array{element(ret)});
  }
  return made;
}

// Programs travel in the configuration as their encoded bytes.
void setPrograms(ZMPBMeasurementConfig* config, const std::vector<std::shared_ptr<ZMPBProgram>>& programs) {
  Value::Array list;
  for (const auto& made : programs) list.push_back(Value(*made->protoBuffer()));
  ZMPBSetArray(config, ZMPBMeasurementConfig::dynamic_event_editing, list);
}

// The bytes of a program whose one statement is an else-if chain of the given number of
// branches, written by hand (our own encoder stops at its nesting bound, and the chain may pass it):
// if (true) {} else { if (true) {} else { ... } }, two levels per branch.
Data deepProgramBytes(int branches) {
  auto varint = [](std::string& out, size_t n) {
    // Base-128 form: seven bits a byte, lowest group first, with the high bit set on all but the
    // last. 300 becomes 0xAC 0x02, and a value below 0x80 is a single byte.
    for (; n >= 0x80; n >>= 7) out += static_cast<char>((n & 0x7F) | 0x80);
    out += static_cast<char>(n);
  };
  // A length-delimited field's tag and length, its bytes to follow.
  auto header = [&](std::string& out, int tag, size_t length) {
    // The low three bits hold wire type 2, length-delimited, and the field number sits above them:
    // field 3 gives 3 << 3 | 2 = 0x1A.
    varint(out, static_cast<size_t>(tag << 3 | 2));
    varint(out, length);
  };
  auto field = [&](std::string& out, int tag, const std::string& bytes) {
    header(out, tag, bytes.size());
    out += bytes;
  };
  auto statement = [&](const char* name, const std::vector<std::string>& operands) {
    std::string out("\x08\x04", 2);
    field(out, 3, name);
    // Operands are repeated entries of field 2 and keep their order, which is what lets the chain
    // be the last operand and so the last bytes.
    for (const auto& operand : operands) field(out, 2, operand);
    return out;
  };
  const std::string yes("\x08\x03\x28\x01", 4);
  // Each branch is 22(yes, 46(), 46(chain)): the chain it holds is its very last bytes, so a branch
  // is a prefix before the chain, which names the chain's length. The prefixes are made from the
  // inside out and joined once, instead of the chain being copied into every branch around it.
  const std::string innermost = statement("46", {});
  const std::string emptyBranch = statement("46", {});
  std::vector<std::string> prefixes;
  size_t length = innermost.size();
  // Each pass wraps the chain built so far. The innermost block is 6 bytes, so the first holder is
  // 8, the operand announced for it 8 + 6 = 14, and the prefix 22 + 8 = 30; length then becomes 36
  // for the next pass.
  for (int i = 0; i < branches; ++i) {
    std::string holder("\x08\x04", 2);  // 46(chain), up to the chain
    field(holder, 3, "46");
    header(holder, 2, length);
    std::string prefix = statement("22", {yes, emptyBranch});
    // This operand is the holder together with the chain inside it, so the announced length must
    // count both, although only the holder's bytes are appended here.
    header(prefix, 2, holder.size() + length);
    prefix += holder;
    // Must come after the holder is appended and before the prefix is moved away, or the next
    // branch would announce a wrong length.
    length += prefix.size();
    prefixes.push_back(std::move(prefix));
  }
  std::string program;
  // By now length covers the whole chain, which is the program's single field 1 entry. With no
  // branches that is just the innermost empty block.
  header(program, 1, length);
  // The prefixes were collected from the inside out, but the outermost must be written first,
  // hence the reverse walk.
  for (auto prefix = prefixes.rbegin(); prefix != prefixes.rend(); ++prefix) program += *prefix;
  program += innermost;
  return Data(program.begin(), program.end());
}

class RemoteConfigTest : public DatabaseTest {
 protected:
  void TearDown() override {
    // Tests set the endpoints and the origin through static or shared objects, so both are
    // restored here, where it also happens after a failed assertion, before the database fixture
    // is taken down.
    ZIDMeasurementEndpoints::resetToDefaults();
    ZIDIdentifiers::sharedInstance()->setOrigin("fa");
    DatabaseTest::TearDown();
  }
  // Configurations are stored and loaded on the engine's worker queue, never on the main thread.
  template <class Block> static auto onWorker(const Block& block) {
    // The result is made before the thread starts and assigned in it, so a block must return a
    // default-constructible value, not void. The join makes capturing by reference sound and the
    // result visible to the caller.
    decltype(block()) result{};
    std::thread worker([&] { result = block(); });
    worker.join();
    return result;
  }
  std::shared_ptr<ZIDRemoteConfig> configWith(const std::shared_ptr<ZMPBMeasurementConfig>& message) {
    auto config =
        onWorker([&] { return ZIDRemoteConfig::initWithAppIDDatabaseMeasurementConfig(kAppID, database_, message); });
    // EXPECT records a null configuration and still returns it, as ASSERT cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(config);
    return config;
  }
  std::shared_ptr<ZIDRemoteConfig> create(const std::string& appID, const std::shared_ptr<ZIDDatabase>& database,
                                          std::shared_ptr<ZIDRemoteConfigExperiments> experiments = nullptr) {
    // No message is passed, so the configuration starts from what the database already holds for
    // the app; the reload test depends on this.
    return onWorker([&] { return ZIDRemoteConfig::initWithAppID(appID, database, experiments); });
  }
  static bool update(const std::shared_ptr<ZIDRemoteConfig>& config,
                     const std::shared_ptr<ZMPBMeasurementConfig>& message) {
    return onWorker([&] { return config->updateMeasurementConfig(message); });
  }
};

TEST_F(RemoteConfigTest, ReadersParseOnceAndFallBackToTheDefaultOutsideTheBounds) {
  struct Case {
    const char* value;
    // Plain function pointers suffice because the readers below capture nothing; returning double
    // lets intervals, counts and booleans share one table.
    double (*read)(const ZIDRemoteConfig&);
    double expected;
  };
  const char* kInterval = "measurement.upload.interval";
  // The pairs sit on both sides of a rule. The interval is sent in milliseconds and answered in
  // seconds, so 60000 gives 60, while 5000 and the unreadable "soon" give the default 3600. An
  // offset of -900 is still accepted and -901 gives 0. For the session switch the text "0" turns
  // it off, but "false" is no number and leaves the default, on.
  std::vector<std::pair<const char*, Case>> cases = {
      {kInterval, {"60000", [](const ZIDRemoteConfig& c) { return c.uploadingInterval(); }, 60}},
      {kInterval, {"5000", [](const ZIDRemoteConfig& c) { return c.uploadingInterval(); }, 3600}},
      {kInterval, {"soon", [](const ZIDRemoteConfig& c) { return c.uploadingInterval(); }, 3600}},
      {"measurement.upload.max_bundles",
       {"0", [](const ZIDRemoteConfig& c) { return double(c.uploadMaxBundlesLimit()); }, 100}},
      {"measurement.account.time_zone_offset_minutes",
       {"-900", [](const ZIDRemoteConfig& c) { return double(c.analyticsAccountTimeZoneOffsetMinutes()); }, -900}},
      {"measurement.account.time_zone_offset_minutes",
       {"-901", [](const ZIDRemoteConfig& c) { return double(c.analyticsAccountTimeZoneOffsetMinutes()); }, 0}},
      {"measurement.upload.max_bundles_created_per_iteration",
       {"500", [](const ZIDRemoteConfig& c) { return double(c.maxBundlesCreatedPerIteration()); }, 100}},
      {"measurement.upload.max_bundles_created_per_iteration",
       {"500000", [](const ZIDRemoteConfig& c) { return double(c.maxBundlesCreatedPerIteration()); }, 500}},
      {"measurement.upload.blacklist_public",
       {"1", [](const ZIDRemoteConfig& c) { return double(c.blocklistPublic()); }, 1}},
      {"measurement.api.session_id", {"0", [](const ZIDRemoteConfig& c) { return double(c.isSessionIDEnabled()); }, 0}},
      {"measurement.api.session_id", {"2", [](const ZIDRemoteConfig& c) { return double(c.isSessionIDEnabled()); }, 1}},
      {"measurement.api.session_id",
       {"false", [](const ZIDRemoteConfig& c) { return double(c.isSessionIDEnabled()); }, 1}},
      {"measurement.upload.max_event_parameter_value_length",
       {"100", [](const ZIDRemoteConfig& c) { return double(c.maxInternalEventParameterValueLength()); }, 256}},
      {"measurement.upload.max_event_parameter_value_length",
       {"500", [](const ZIDRemoteConfig& c) { return double(c.maxInternalEventParameterValueLength()); }, 500}},
  };
  for (const auto& [key, c] : cases) {
    // A new configuration for each case, because a read rewrites the cached value and would hide
    // the text the next case needs.
    auto config = configWith(makeConfig({{key, c.value}}));
    ASSERT_TRUE(config);
    // Loading does not parse: until the first read the cache holds the text exactly as it was
    // sent.
    EXPECT_EQ(config->cachedValueForKey(key), Value(c.value)) << key;
    EXPECT_EQ(c.read(*config), c.expected) << key << " = " << c.value;
    // The checked number replaced the text, and the next read answers the same.
    EXPECT_TRUE(config->cachedValueForKey(key).isNumber()) << key;
    EXPECT_EQ(c.read(*config), c.expected) << key << " = " << c.value;
  }
  auto defaults = ZIDRemoteConfig::defaultInstance();
  EXPECT_EQ(defaults->uploadingInterval(), 3600);
  EXPECT_EQ(defaults->maxEventsStored(), 100000);
  EXPECT_TRUE(defaults->regionalDefaultsEnabled());
}

TEST_F(RemoteConfigTest, EventConfigurationsAreKeptUnderInternalNames) {
  auto message = makeConfig({});
  // The rates surround the accepted range: 1, 2 and 65535 are answered as sent, while 0 and 65536
  // fall back to 1, as does an event that is not listed.
  ZMPBSetArray(message.get(), ZMPBMeasurementConfig::event_config,
               Value::Array{element(eventConfig("screen_view", std::nullopt, true)),
                            element(eventConfig("r1", 1, false)), element(eventConfig("r0", 0, false)),
                            element(eventConfig("rbig", 65536, false)), element(eventConfig("r2", 2, false)),
                            element(eventConfig("rmax", 65535, false)), element(eventConfig("", 5, false))});
  auto config = configWith(message);
  // The public name screen_view is stored as _vs. A lookup by the public name finds nothing, so
  // callers must ask with the internal name.
  EXPECT_TRUE(config->isEventBlocklisted("_vs"));
  EXPECT_FALSE(config->isEventBlocklisted("screen_view"));
  for (const auto& [name, rate] : std::vector<std::pair<std::string, int32_t>>{
           {"r1", 1}, {"r0", 1}, {"rbig", 1}, {"r2", 2}, {"rmax", 65535}, {"none", 1}}) {
    EXPECT_EQ(config->samplingRateForEvent(name), rate) << name;
  }
  // The entry for r0 counts as having a rate even though its 0 is answered as 1; screen_view is
  // listed without the field and does not count.
  EXPECT_TRUE(config->eventHasSamplingRate("r0"));
  EXPECT_FALSE(config->eventHasSamplingRate("screen_view"));
  EXPECT_EQ(config->version(), 7);
}

// The settings read for every event keep their answers between reads: each later configuration,
// and a reset, must still be answered at the next read.
TEST_F(RemoteConfigTest, SettingsReadForEveryEventFollowEachNewConfigurationAndReset) {
  auto first = makeConfig({{"measurement.upload.blacklist_public", "1"},
                           {"measurement.upload.max_public_event_params", "50"},
                           {"measurement.upload.max_event_parameter_value_length", "300"}});
  ZMPBSetArray(first.get(), ZMPBMeasurementConfig::event_config,
               Value::Array{element(eventConfig("_blocked", std::nullopt, true))});
  auto config = configWith(first);
  // The second pass repeats the same questions so that answers kept from the first pass are
  // checked as well.
  for (int read = 0; read < 2; ++read) {
    EXPECT_TRUE(config->blocklistPublic());
    EXPECT_TRUE(config->isEventBlocklisted("_blocked"));
    EXPECT_FALSE(config->isEventBlocklisted("_other"));
    EXPECT_EQ(config->maxPublicEventParams(), 50);
    EXPECT_EQ(config->maxInternalEventParameterValueLength(), 300);
  }
  ASSERT_TRUE(update(config, makeConfig({{"measurement.upload.max_public_event_params", "30"}})));
  // A new configuration replaces the old one instead of merging with it: the switch and the
  // blocked event were not sent again, so both are gone.
  EXPECT_FALSE(config->blocklistPublic());
  EXPECT_FALSE(config->isEventBlocklisted("_blocked"));
  EXPECT_EQ(config->maxPublicEventParams(), 30);
  EXPECT_EQ(config->maxPublicEventParameterValueLength(), 100);

  auto second = makeConfig({{"measurement.upload.blacklist_internal", "1"}});
  ZMPBSetArray(second.get(), ZMPBMeasurementConfig::event_config,
               Value::Array{element(eventConfig("shown", std::nullopt, true))});
  ASSERT_TRUE(update(config, second));
  // The internal switch blocks names with a leading underscore without listing them. Public names
  // still need their own entry, so "shown" is blocked and "unlisted" is not.
  EXPECT_TRUE(config->isEventBlocklisted("_any"));
  EXPECT_TRUE(config->isEventBlocklisted("shown"));
  EXPECT_FALSE(config->isEventBlocklisted("unlisted"));
  EXPECT_EQ(config->maxPublicEventParams(), 25);

  config->reset();
  EXPECT_FALSE(config->isEventBlocklisted("_any"));
  EXPECT_FALSE(config->isEventBlocklisted("shown"));
  EXPECT_EQ(config->maxPublicEventParams(), 25);
}

TEST_F(RemoteConfigTest, UpdatesForOtherAppsAreRefusedBeforeAnythingIsStored) {
  auto config = create(kAppID, database_);
  ASSERT_TRUE(config);
  EngineLogCapture log;
  EXPECT_FALSE(update(config, makeConfig({}, "1:999:ios:other")));
  EXPECT_TRUE(log.hasCode(29004));
  // The refused message must leave the database without a configuration, so the app check has to
  // come before the write.
  Error error;
  EXPECT_FALSE(database_->queryMeasurementConfigWithError(&error));

  // With this origin the message is matched by rerer_app_id as well: its ordinary app identifier
  // is right here, yet the update is refused until the other one matches too.
  ZIDIdentifiers::sharedInstance()->setOrigin("am");
  auto matching = makeConfig({});
  ZMPBSetString(matching.get(), ZMPBMeasurementConfig::rerer_app_id, "ca-app-other");
  EXPECT_FALSE(update(config, matching));
  EXPECT_TRUE(log.hasCode(29022));
  // The same message is sent again with just this field changed, so the different outcome can come
  // from nothing else.
  ZMPBSetString(matching.get(), ZMPBMeasurementConfig::rerer_app_id, kAppID);
  EXPECT_TRUE(update(config, matching));
  EXPECT_TRUE(database_->queryMeasurementConfigWithError(&error));

  // The default instance refuses even a message that was accepted a moment ago, so shared defaults
  // cannot be overwritten by an update.
  EXPECT_FALSE(update(ZIDRemoteConfig::defaultInstance(), matching));
  EXPECT_TRUE(log.hasCode(29002));
  // Creation needs both an app identifier and a database. Each refusal has its own code, which
  // matters because the log is not cleared between these checks.
  EXPECT_FALSE(create("", database_));
  EXPECT_TRUE(log.hasCode(29000));
  EXPECT_FALSE(create(kAppID, nullptr));
  EXPECT_TRUE(log.hasCode(29001));
}

TEST_F(RemoteConfigTest, ConsentPsmAndDataControlsAreParsed) {
  auto message = makeConfig({{"measurement.psm_prefix_phone", "30"}});
  auto consent = ZMPBConsentConfig::initWithMessageInfo();
  auto entry = [](int32_t type, int32_t value) {
    auto made = ZMPBConsentDefaultEntry::initWithMessageInfo();
    ZMPBSetInt32(made.get(), ZMPBConsentDefaultEntry::consent_type, type);
    ZMPBSetInt32(made.get(), ZMPBConsentDefaultEntry::consent_value, value);
    return element(made);
  };
  // Type 1 with value 2 is read as ad_storage denied, and type 2 with value 1 as analytics_storage
  // granted. Type 5 has no name here, so its entry is left out of the dictionary instead of
  // failing the parse.
  ZMPBSetArray(consent.get(), ZMPBConsentConfig::defaults, Value::Array{entry(1, 2), entry(5, 1), entry(2, 1)});
  // Enforced defaults are kept apart from the ordinary ones and answered by regionalDefaults(), so
  // type 3 must not show up in consentDefaults().
  ZMPBSetArray(consent.get(), ZMPBConsentConfig::enforced_defaults, Value::Array{entry(3, 2)});
  auto delegation = ZMPBConsentDelegationEntry::initWithMessageInfo();
  // Type 4 takes its answer from type 1, which gives the pair ad_personalization to ad_storage.
  ZMPBSetInt32(delegation.get(), ZMPBConsentDelegationEntry::consent_type, 4);
  ZMPBSetInt32(delegation.get(), ZMPBConsentDelegationEntry::delegate_consent_type, 1);
  ZMPBSetArray(consent.get(), ZMPBConsentConfig::delegations, Value::Array{element(delegation)});
  ZMPBSetMessage(message.get(), ZMPBMeasurementConfig::consent_config, consent.get());
  auto psm = ZMPBPsmSetting::initWithMessageInfo();
  ZMPBSetInt32(psm.get(), ZMPBPsmSetting::psm_prefix_email, 30);
  ZMPBSetMessage(message.get(), ZMPBMeasurementConfig::psm_setting, psm.get());
  auto control = ZMPBDataControl::initWithMessageInfo();
  ZMPBSetString(control.get(), ZMPBDataControl::name, "no_ads");
  ZMPBSetArray(message.get(), ZMPBMeasurementConfig::data_controls, Value::Array{element(control)});

  auto config = configWith(message);
  EXPECT_EQ(config->consentDefaults(), (Value::Dictionary{{"ad_storage", "denied"}, {"analytics_storage", "granted"}}));
  EXPECT_EQ(config->regionalDefaults(), (Value::Dictionary{{"ad_user_data", "denied"}}));
  EXPECT_EQ(config->consentDelegations(), (Value::Dictionary{{"ad_personalization", "ad_storage"}}));
  EXPECT_FALSE(config->isDMARegion());
  EXPECT_EQ(config->dataControls(), std::vector<std::string>{"no_ads"});
  EXPECT_EQ(config->hashPrefixBitLengthEmail(), 30);  // stored as a number: no bounds check
  EXPECT_EQ(config->hashPrefixBitLengthPhone(), 11);  // sent as text: out of bounds, default

  // Parsed values must go together with the message: consent defaults become empty, the version
  // returns to -1, and isDMARegion() goes back to the true it answers without a configuration.
  config->reset();
  EXPECT_TRUE(config->consentDefaults().empty());
  EXPECT_TRUE(config->isDMARegion());
  EXPECT_EQ(config->version(), -1);
}

TEST_F(RemoteConfigTest, StoredConfigurationIsReloadedAndExpiresAfterItsCacheTime) {
  // The configuration made here is dropped at once; what matters is the copy it stored, which the
  // next create() has to find.
  ASSERT_TRUE(
      configWith(makeConfig({{"measurement.upload.interval", "120000"}, {"measurement.config.cache_time", "600000"}})));
  auto reloaded = create(kAppID, database_);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->uploadingInterval(), 120);
  // Exact equality works because the fixture's clock moves only when a test advances it.
  EXPECT_EQ(reloaded->lastRemoteConfigUpdateTimestamp(), now());
  EXPECT_FALSE(reloaded->isExpired());
  clock_.advance(600);
  // The cache time of 600000 milliseconds is 600 seconds, and reaching it exactly already counts
  // as expired.
  EXPECT_TRUE(reloaded->isExpired());
  EngineLogCapture log;
  EXPECT_FALSE(ZIDRemoteConfig::defaultInstance()->isExpired());
  EXPECT_TRUE(log.hasCode(29007));
}

TEST_F(RemoteConfigTest, OnlyTheFirstProgramIsLoadedAndAFailedLoadDropsTheHost) {
  EngineLogCapture log;
  auto first = makeConfig({});
  // The second and third programs cannot load, so a host that exists afterwards shows they were
  // not tried.
  setPrograms(first.get(), {program(true), program(false), program(false)});
  auto config = configWith(first);
  ASSERT_TRUE(config->eventEditing());
  auto lines = log.lines();
  auto line = std::find_if(lines.begin(), lines.end(), [](const ZIDLogLine& l) { return l.code == 29027; });
  ASSERT_NE(line, lines.end());
  // The logged context is the number of programs received, not the number skipped.
  EXPECT_EQ(line->contexts, std::vector<std::string>{"3"});

  // Without programs the host stays.
  ASSERT_TRUE(update(config, makeConfig({})));
  EXPECT_TRUE(config->eventEditing());

  // A failing first program drops it; the rest of that configuration still applies.
  auto failing = makeConfig({{"measurement.upload.interval", "60000"}});
  // The order is turned round: a loadable second program must not stand in for a first one that
  // fails.
  setPrograms(failing.get(), {program(false), program(true)});
  auto control = ZMPBDataControl::initWithMessageInfo();
  ZMPBSetString(control.get(), ZMPBDataControl::name, "skipped");
  ZMPBSetArray(failing.get(), ZMPBMeasurementConfig::data_controls, Value::Array{element(control)});
  ASSERT_TRUE(update(config, failing));
  EXPECT_TRUE(log.hasCode(29026));
  EXPECT_FALSE(config->eventEditing());
  EXPECT_EQ(config->dataControls(), std::vector<std::string>{"skipped"});
  EXPECT_EQ(config->uploadingInterval(), 60);
}

TEST_F(RemoteConfigTest, ProgramsThatDoNotReadFailOnlyTheEditingSetUpAndNameTheReason) {
  auto withProgram = [](const Data& bytes, const std::string& interval, const std::string& control) {
    auto message = makeConfig({{"measurement.upload.interval", interval}});
    // The bytes go in unchecked as an opaque value, which is how damaged programs can be carried.
    // The interval and the control name are markers showing which message's settings are in force.
    ZMPBSetArray(message.get(), ZMPBMeasurementConfig::dynamic_event_editing, Value::Array{Value(bytes)});
    auto made = ZMPBDataControl::initWithMessageInfo();
    ZMPBSetString(made.get(), ZMPBDataControl::name, control);
    ZMPBSetArray(message.get(), ZMPBMeasurementConfig::data_controls, Value::Array{element(made)});
    // Stored and read back as the engine does with a download.
    return ZMPBMeasurementConfig::initWithBuffer(*message->protoBuffer());
  };
  auto reasonOf = [](const EngineLogCapture& log) {
    for (const auto& line : log.lines())
      if (line.code == 29026) return line.contexts;
    // An empty list means no failure was logged. The first match wins, so the log must be cleared
    // before each case.
    return std::vector<std::string>();
  };
  EngineLogCapture log;
  // The message decoder's own lines: a refused program prints one, with its reason, however it
  // is refused (the decode that failed prints it; asking why it failed prints nothing more).
  auto decoderLines = std::make_shared<std::vector<std::string>>();
  // The sink is set for the whole decoder, so it shares ownership of the list instead of referring
  // to a local variable.
  ZMPBSetLogSink([decoderLines](const ZMPBLogLine& line) { decoderLines->push_back(line.text); });
  struct ResetSink {
    // A destructor does the reset because a failed ASSERT leaves the test early, and the sink
    // would otherwise stay in place for later tests.
    ~ResetSink() { ZMPBSetLogSink(nullptr); }
  } resetSink;
  // Decoder and interpreter share one nesting bound: 60 branches, and as many as fit it, load.
  const int deepest = (kZMPMaximumEntityDepth - 1) / 2;
  // The 60-branch chain is loaded at creation and the deepest one through an update, so both ways
  // in are covered.
  auto config = configWith(withProgram(deepProgramBytes(60), "60000", "first"));
  EXPECT_TRUE(config->eventEditing());
  ASSERT_TRUE(update(config, withProgram(deepProgramBytes(deepest), "60000", "first")));
  EXPECT_TRUE(config->eventEditing());
  EXPECT_FALSE(log.hasCode(29026));
  struct Case {
    const char* name;
    Data bytes;
    std::vector<std::string> reason;
    // Lines of the message decoder: none where the decoder reads the program and the reader or
    // the interpreter refuses it.
    size_t decoderLines = 1;
  } cases[] = {
      {"one branch deeper", deepProgramBytes(deepest + 1), {"too deep"}, 0},
      {"far deeper", deepProgramBytes(5000), {"too deep"}},
      {"not a program", Data{0x0A, 0x05, 0x08}, {"malformed"}},
      // More statements than one decode makes elements, in less than the largest value a
      // configuration carries.
      {"too many statements",
       [] {
         std::string program;
         // The comparison is <= on purpose: it writes one statement more than the limit, each of
         // just four bytes.
         for (size_t i = 0; i <= kZMPBMaxDecodedElements; ++i) program += std::string("\x0A\x02\x08\x02", 4);
         return Data(program.begin(), program.end());
       }(),
       {"too large"}},
      // return 2 at the top level: the statements run and fail to load.
      {"a load error", *program(false)->protoBuffer(), {"load error", std::string(kZMPEditingErrorDomain) + " 5"}, 0},
  };
  for (const auto& c : cases) {
    log.clear();
    // A good program is loaded first, so that the host's later absence comes from the failing
    // update and not from never having had one. Its interval and control also differ from the
    // failing message's.
    ASSERT_TRUE(update(config, withProgram(deepProgramBytes(1), "60000", "first"))) << c.name;
    ASSERT_TRUE(config->eventEditing()) << c.name;
    // The whole configuration still decodes and its settings apply; only the editing host is gone.
    auto failing = withProgram(c.bytes, "120000", "second");
    ASSERT_TRUE(failing) << c.name;
    // Cleared after the message was built and decoded, so the count covers only the lines printed
    // during the update.
    decoderLines->clear();
    ASSERT_TRUE(update(config, failing)) << c.name;
    EXPECT_EQ(reasonOf(log), c.reason) << c.name;
    EXPECT_EQ(decoderLines->size(), c.decoderLines) << c.name;
    for (const auto& line : *decoderLines) EXPECT_NE(line.find("Program decoder failed: "), std::string::npos) << line;
    EXPECT_FALSE(config->eventEditing()) << c.name;
    EXPECT_EQ(config->uploadingInterval(), 120) << c.name;
    EXPECT_EQ(config->dataControls(), std::vector<std::string>{"second"}) << c.name;
  }
}

TEST_F(RemoteConfigTest, EndpointsFollowTheHostSettingsSubdomainAndConsentStatus) {
  ZIDMeasurementEndpoints endpoints;
  endpoints.scheme = "http";
  endpoints.configHost = "127.0.0.1:8080";
  endpoints.uploadHost = "up.example.test";
  endpoints.uploadHostSecondFamily = "up2.example.test";
  // Installed before the configuration is created, and put back by TearDown.
  ZIDMeasurementEndpoints::setCurrent(endpoints);
  auto config = create(kAppID, database_);
  auto url = config->remoteConfigURLWithPlatform("ios", 102800, 7);
  ASSERT_TRUE(url);
  // The app identifier is part of the path and is checked as a prefix; the query pairs are
  // searched one by one, so their order is left open.
  EXPECT_EQ(url->rfind("http://127.0.0.1:8080/config/app/1:123:ios:abc?", 0), 0u) << *url;
  for (const char* pair : {"platform=ios", "zud_version=102800", "runtime_version=7"}) {
    EXPECT_NE(url->find(pair), std::string::npos) << *url;
  }
  // Without a platform no URL is built at all, instead of one that lacks the pair.
  EXPECT_FALSE(config->remoteConfigURLWithPlatform(std::nullopt, 1, 1));

  EXPECT_EQ(config->uploadURL(), "http://up.example.test/a");
  auto message = makeConfig({});
  ZMPBSetString(message.get(), ZMPBMeasurementConfig::upload_subdomain, "eu");
  ASSERT_TRUE(update(config, message));
  // The subdomain is put in front of the configured host, and the path stays the same.
  EXPECT_EQ(config->uploadURL(), "http://eu.up.example.test/a");
  // Status 3 switches to the second host family, and the subdomain from the configuration is still
  // applied to it.
  config->setAppDataConsentStatusBlock([] { return int64_t{3}; });
  EXPECT_EQ(config->uploadURL(), "http://eu.up2.example.test/a");
}

}  // namespace

namespace {

// Stands in for the experiments service with two sets of flags: tests fill pendingFlags, and
// nothing is visible to the configuration until a successful activation copies them into flags.
// Attempts are counted even when they fail. An unknown flag answers an empty value, which leaves
// the setting to its ordinary default. The delegate is held weakly, so this object does not keep
// the configuration alive.
struct FakeExperiments : ZIDRemoteConfigExperiments {
  bool activates = true;
  int activations = 0;
  std::map<std::string, Value> flags;
  std::map<std::string, Value> pendingFlags;
  bool activateLatestSnapshot(Error* error) override {
    ++activations;
    if (!activates) {
      setError(error, Error::withDescription("test", 1, "no snapshot"));
      return false;
    }
    flags = pendingFlags;
    return true;
  }
  Value flagValue(const std::string& name) override {
    auto found = flags.find(name);
    return found == flags.end() ? Value() : found->second;
  }
  std::vector<int64_t> experimentIDs() override { return {11, 12}; }
  void reset() override { flags.clear(); }
  void setDelegate(std::weak_ptr<ZIDRemoteConfig> configuration) override { delegate = std::move(configuration); }
  std::weak_ptr<ZIDRemoteConfig> delegate;
};

TEST_F(RemoteConfigTest, ExperimentSnapshotsAreActivatedOnlyWhenMarkedAndTheirFlagsWin) {
  auto experiments = std::make_shared<FakeExperiments>();
  auto config = create(kAppID, database_, experiments);
  ASSERT_TRUE(config);
  EXPECT_EQ(experiments->activations, 1);  // the stale snapshot at creation
  EXPECT_EQ(experiments->delegate.lock(), config) << "the configuration hears of new snapshots";
  EXPECT_TRUE(config->regionalDefaultsEnabled());
  // The activation at creation does not count as a new snapshot: without a notice there is nothing
  // to activate.
  EXPECT_FALSE(config->activateNewSnapshot());  // nothing received

  experiments->pendingFlags = {{"regional_defaults_enabled", Value(false)},
                               {"session_stitching_token_feature_enabled", Value(true)}};
  config->clientDidReceiveNewSnapshot();
  experiments->activates = false;
  EngineLogCapture log;
  // A failed activation must keep the mark. The retry below succeeds without a second
  // clientDidReceiveNewSnapshot(), which would be impossible had the failure cleared it.
  EXPECT_FALSE(config->activateNewSnapshot());
  EXPECT_TRUE(log.hasCode(29024));
  experiments->activates = true;
  EXPECT_TRUE(config->activateNewSnapshot());
  // The flag's false overrides the true that was answered before the snapshot became active.
  EXPECT_FALSE(config->regionalDefaultsEnabled());
  EXPECT_TRUE(config->sessionStitchingTokenFeatureEnabled());
  EXPECT_FALSE(config->activateNewSnapshot());  // the mark was cleared
  EXPECT_EQ(config->experimentIDs(), (std::vector<int64_t>{11, 12}));
}

TEST_F(RemoteConfigTest, ScriptsReadSettingsFromTheSameCache) {
  auto message = makeConfig({{"measurement.upload.interval", "60000"}, {"custom.key", "abc"}});
  // The script module is reached through the editing host, which exists only once a program has
  // loaded, so an empty one is enough.
  setPrograms(message.get(), {program(true)});
  auto config = configWith(message);
  ASSERT_TRUE(config->eventEditing());
  Error error;
  auto store = std::dynamic_pointer_cast<ZMPObjectValue>(
      config->eventEditing()->runtime()->moduleProvider()->moduleForName(u"internal.remoteConfig", &error));
  ASSERT_TRUE(store);
  auto getValue = std::dynamic_pointer_cast<ZMPFunctionValue>(store->valueForProperty(u"getValue"));
  ASSERT_TRUE(getValue);
  auto read = [&](const char* key) {
    auto value = getValue->invokeWithEvaluatedArguments(
        {ZMPStringValue::stringValueWithUTF8(key), ZMPStringValue::stringValueWithUTF8("fallback")}, &error);
    auto text = std::dynamic_pointer_cast<ZMPStringValue>(value);
    // A result that is not text gets its own marker, so it cannot be mistaken for the fallback or
    // a missing setting.
    return text ? ZMPUTF8FromString(text->value()) : std::string("<not text>");
  };
  EXPECT_EQ(read("custom.key"), "abc");
  // Must be read before uploadingInterval(): a script's read leaves the text as sent, while the
  // typed reader replaces it with 60, which scripts then receive as text.
  EXPECT_EQ(read("measurement.upload.interval"), "60000");
  EXPECT_EQ(config->uploadingInterval(), 60);
  EXPECT_EQ(read("measurement.upload.interval"), "60");  // the checked number replaced the text
  EXPECT_EQ(read("missing"), "fallback");
}

}  // namespace
