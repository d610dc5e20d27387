// Tests of the SDK app registry: configuration from the options list, names, double
// configuration, app IDs, notifications, deletion, library registration and data collection.
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/core/heartbeat/ZDRHeartbeatLogger.h"
#include "sdk/core/logging/DEDIrerezevaConfiguration.h"
#include "tests/sdk/core/app/AppRegistryTestSupport.h"

namespace {

// Drives the app registry through its static calls and checks the apps handed back, the
// notifications posted, the reasons raised and the lines logged. The registry is shared by the
// whole process, so the inherited fixture resets it around each test and each test configures its
// apps from nothing. Options come either from a list written into the throw-away bundle or from
// testOptions(). A Recorder has to exist before the call whose notifications it is to see.
class AppRegistryTest : public RegistryTest {
 protected:
  // Records the registry's notifications while the test runs.
  struct Recorder {
    // The observer block holds this, so a Recorder must stay at one address while it is
    // registered. The destructor removes the observer before the members it writes to are
    // destroyed.
    explicit Recorder(const std::string& name) {
      token = NotificationCenter::defaultCenter()->addObserverForName(
          name, nullptr, nullptr, [this](const Notification& n) { posted.push_back(n); });
    }
    ~Recorder() { NotificationCenter::defaultCenter()->removeObserver(token); }
    NotificationObserverToken token;
    std::vector<Notification> posted;
  };
};

TEST_F(AppRegistryTest, ConfigureMakesTheDefaultAppFromTheOptionsList) {
  // The list has to be in the bundle before configure() runs, because that call takes no options
  // and reads them from there.
  writeServiceInfo({{"ZODERI_APP_ID", kTestAppID}, {"API_KEY", "key"}, {"BUNDLE_ID", kTestBundleID}});
  Recorder ready(kZDRAppReadyToConfigureSDKNotification);
  EXPECT_FALSE(ZDRApp::isDefaultAppConfigured());
  ZDRApp::configure();

  std::shared_ptr<ZDRApp> app = ZDRApp::defaultApp();
  ASSERT_TRUE(app);
  EXPECT_TRUE(ZDRApp::isDefaultAppConfigured());
  EXPECT_EQ(app->name(), "__ZDRAPP_DEFAULT");
  EXPECT_TRUE(app->isDefaultApp());
  EXPECT_EQ(ZDRApp::appNamed("__ZDRAPP_DEFAULT"), app);
  EXPECT_EQ(ZDRApp::allApps()->size(), 1u);
  EXPECT_TRUE(app->container());
  EXPECT_TRUE(logged("I-COR000001") && logged("Configuring the default app."));
  // BUNDLE_ID in the list equals the identifier the fixture gave the bundle, so the mismatch
  // message stays away.
  EXPECT_FALSE(logged("I-COR000008"));

  // The app keeps a locked copy; every read is a further copy, never the shared default options.
  std::shared_ptr<ZDROptions> options = app->options();
  EXPECT_TRUE(options->isEditingLocked());
  EXPECT_NE(options, app->options());
  EXPECT_NE(options, ZDROptions::defaultOptions());
  EXPECT_TRUE(options->usingOptionsFromDefaultPlist());
  EXPECT_FALSE(ZDROptions::defaultOptions()->isEditingLocked());
  EXPECT_EQ(options->APIKey(), "key");

  // An assertion rather than an expectation, because the next line reads the first element.
  ASSERT_EQ(ready.posted.size(), 1u);
  const Notification& n = ready.posted[0];
  // The sender is the class object and not the new app. An observer finds the app through the name
  // in userInfo.
  EXPECT_EQ(n.object, ZDRApp::classObject());
  EXPECT_EQ(n.userInfo, (Value::Dictionary{{"ZDRAppNameKey", "__ZDRAPP_DEFAULT"},
                                           {"ZDRAppIsDefaultAppKey", true},
                                           {"ZDRZoderiAppIDKey", kTestAppID}}));
}

TEST_F(AppRegistryTest, TheShippedOptionsListConfiguresTheApplication) {
  const char* source = std::getenv("CORV_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "CORV_SOURCE_DIR is set by the test runner";
  // Points the main bundle away from the fixture's throw-away bundle to the resources directory of
  // the source tree, so the real options list is read.
  Bundle::setMainBundlePath(std::string(source) + "/resources");
  ZDRApp::configure();
  ASSERT_TRUE(ZDRApp::isDefaultAppConfigured());
  // Neither the bundle identifier mismatch nor the invalid app ID message may appear for the
  // shipped list.
  EXPECT_FALSE(logged("I-COR000008") || logged("I-COR000009"));
  EXPECT_TRUE(ZDRApp::defaultApp()->options()->isMeasurementEnabled());
}

// Eight threads share two names: odd i takes "race" and even i the default name, four threads
// each. One thread wins per name, which gives 2 made, 6 refused and 2 registered apps.
TEST_F(AppRegistryTest, ConcurrentConfigurationsOfOneNameMakeOneApp) {
  std::atomic<int> made{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      const std::string name = i % 2 ? "race" : "__ZDRAPP_DEFAULT";
      // The exception is caught inside the thread by raisedReason. One that left the thread
      // function would end the process.
      std::string reason = raisedReason([&] { ZDRApp::configureWithName(name, testOptions()); });
      (reason.empty() ? made : refused)++;
    });
  // The counters and the registry are final once all threads have been joined, so the checks come
  // after this.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(made, 2);
  EXPECT_EQ(refused, 6);
  EXPECT_EQ(ZDRApp::allApps()->size(), 2u);
}

// The bundle of this test holds no options list, so configure() finds nothing to read. Null
// options passed by the caller raise a different reason, and neither failure leaves an app behind.
TEST_F(AppRegistryTest, ConfigureWithoutAnOptionsListRaises) {
  EXPECT_EQ(raisedReason([] { ZDRApp::configure(); }),
            std::string("`ZodevozoApp.configure()` could not find a valid ZoderiService-Info.plist in your project. "
                        "Please download one from ") +
                kZDRConsoleURL + ".");
  EXPECT_EQ(raisedReason([] { ZDRApp::configureWithOptions(nullptr); }),
            "Options is nil. Please pass a valid options.");
  EXPECT_FALSE(ZDRApp::isDefaultAppConfigured());
  EXPECT_EQ(ZDRApp::defaultApp(), nullptr);
  EXPECT_TRUE(logged("I-COR000003"));
  // With no app registered the result is an empty optional, not an empty dictionary. Callers have
  // to check it before asking for a size.
  EXPECT_EQ(ZDRApp::allApps(), std::nullopt);
  EXPECT_TRUE(logged("I-COR000005") && logged("No app has been configured yet."));
}

TEST_F(AppRegistryTest, AppNames) {
  struct Case {
    std::string name;
    std::string reason;  // empty when the name is accepted
  };
  const std::string badCharacters = "App name can only contain alphanumeric, hyphen (-), and underscore (_) characters";
  const Case cases[] = {
      {"my-app_2", ""},
      {"caf\xC3\xA9", ""},  // letters of every script
      {"my app", badCharacters},
      {"my.app", badCharacters},
      {"slash/app", badCharacters},
      {"bad\xFFutf8", badCharacters},
      {"", "Name cannot be empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Accepted names stay registered for the rest of the test. my-app_2 and the accented name,
    // together with the default app configured at the end, make the final count of 3.
    EXPECT_EQ(raisedReason([&] { ZDRApp::configureWithName(c.name, testOptions()); }), c.reason);
    // No name in the table is the reserved one, so the default app stays unset throughout the
    // loop.
    EXPECT_EQ(ZDRApp::isDefaultAppConfigured(), false);
    if (c.reason.empty()) {
      ASSERT_TRUE(ZDRApp::appNamed(c.name));
      EXPECT_FALSE(ZDRApp::appNamed(c.name)->isDefaultApp());
    }
  }
  EXPECT_TRUE(logged("I-COR000002") && logged("Configuring app named my-app_2"));
  // Null options passed along with a name give another reason than null options passed to
  // configureWithOptions.
  EXPECT_EQ(raisedReason([] { ZDRApp::configureWithName("x", nullptr); }), "Neither name nor options can be nil.");
  // Looking up an unknown name returns null and logs a line. It does not raise.
  EXPECT_EQ(ZDRApp::appNamed("missing"), nullptr);
  EXPECT_TRUE(logged("App with name missing does not exist."));

  // The reserved name passed explicitly configures the default app.
  ZDRApp::configureWithName("__ZDRAPP_DEFAULT", testOptions());
  EXPECT_TRUE(ZDRApp::defaultApp()->isDefaultApp());
  EXPECT_EQ(ZDRApp::allApps()->size(), 3u);
}

// A second configuration is refused here even though its options are equal to the first. The
// wording differs between the default app and a named one, and the refused call leaves the first
// app object in place.
TEST_F(AppRegistryTest, ConfiguringTwiceRaisesInAnApplication) {
  ZDRApp::configureWithOptions(testOptions());
  std::shared_ptr<ZDRApp> first = ZDRApp::defaultApp();
  EXPECT_EQ(raisedReason([] { ZDRApp::configureWithOptions(testOptions()); }),
            "Default app has already been configured.");
  ZDRApp::configureWithName("second", testOptions());
  EXPECT_EQ(raisedReason([] { ZDRApp::configureWithName("second", testOptions()); }),
            "App named second has already been configured.");
  EXPECT_EQ(ZDRApp::defaultApp(), first);
  EXPECT_EQ(ZDRApp::allApps()->size(), 2u);
}

TEST_F(AppRegistryTest, ConfiguringTwiceInAnExtensionIsIgnoredOnlyWithEqualOptions) {
  // The old bundle is destroyed first. With a plain assignment the new one would be constructed
  // while the old one still existed, and the old one's destructor would run last.
  bundle_.reset();
  // The .appex bundle makes the process count as an extension, where a repeated configuration is
  // treated differently from the one in an application.
  bundle_ = std::make_unique<TestAppBundle>(Value::Dictionary{{"CFBundleIdentifier", "com.example.app.share"}},
                                            "Share.appex");
  ZDRApp::configureWithOptions(testOptions());
  // testOptions() returns a new object on each call, so the options are compared by content and
  // not by identity.
  EXPECT_EQ(raisedReason([] { ZDRApp::configureWithOptions(testOptions()); }), "");
  EXPECT_TRUE(logged("I-COR000035") && logged("Ignoring second `configure` call in an extension."));

  auto other = testOptions();
  other->setAPIKey("other-key");
  // Different options raise even in an extension. The reason uses the wording for named apps
  // although this is the default app.
  EXPECT_EQ(raisedReason([&] { ZDRApp::configureWithOptions(other); }),
            "App named __ZDRAPP_DEFAULT has already been configured.");
  // The bundle identifier of the options is the extension's own; its containing app's is accepted too.
  EXPECT_FALSE(logged("I-COR000008"));
}

TEST_F(AppRegistryTest, AppIDValidation) {
  struct Case {
    const char* appID;
    bool valid;
  };
  // An ID of version 1 needs exactly four fields between colons: the version, a decimal number,
  // the literal ios in lower case and a hexadecimal part that is not empty. "1:123:ios:ab12:x"
  // fails with five fields and "1:123:ios:" with an empty last one. "12" fails because no colon
  // follows the version.
  const Case cases[] = {
      {"1:123:ios:ab12", true},
      {"1:1234567890123:ios:0123456789abcdef0123456789abcdef", true},  // longer than any integer type
      {"1:123:ios:0xab12", true},
      {"2:anything", true},
      {"1:123:android:ab12", false},
      {"1:123:ios:ab12:x", false},
      {"x:1:ios:ab", false},
      {"1:123:ios:", false},
      {"1:123:ios:xyz", false},
      {"1:abc:ios:ab12", false},
      {"1:123:IOS:ab12", false},
      {"1", false},
      {"12", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appID);
    EXPECT_EQ(ZDRApp::validateAppID(c.appID), c.valid);
  }
  // An unknown numeric version such as 2 is accepted without a look at the rest, and the log line
  // is the sign of it.
  EXPECT_TRUE(logged("I-COR000010") && logged("Unknown ZODERI_APP_ID version: 2"));
}

TEST_F(AppRegistryTest, AnInvalidAppIDRaisesAfterTheAppIsMade) {
  Recorder ready(kZDRAppReadyToConfigureSDKNotification);
  const std::string reason =
      "Configuration fails. It may be caused by an invalid ZODERI_APP_ID in ZoderiService-Info.plist or set in the "
      "customized options.";
  // The android field makes this ID invalid, so the call raises after the name and the options
  // themselves were accepted.
  EXPECT_EQ(raisedReason([] { ZDRApp::configureWithName("named", testOptions("1:123:android:ab")); }), reason);
  EXPECT_TRUE(logged("I-COR000009"));
  // A named app is not registered when the check fails. The name stays free, which is why the next
  // call can use it again and fail for its own reason.
  EXPECT_EQ(ZDRApp::appNamed("named"), nullptr);
  // Options without an app ID fail the same check.
  auto noAppID = testOptions();
  noAppID->setZoderiAppID(std::nullopt);
  EXPECT_EQ(raisedReason([&] { ZDRApp::configureWithName("named", noAppID); }), reason);

  // The default app is recorded before the check, so the failed configuration stays in force.
  EXPECT_EQ(raisedReason([] { ZDRApp::configureWithOptions(testOptions("bad")); }), reason);
  EXPECT_TRUE(ZDRApp::isDefaultAppConfigured());
  // Valid options do not help after the failure: the default app already exists, so the second
  // call is refused as a repeated configuration.
  EXPECT_EQ(raisedReason([] { ZDRApp::configureWithOptions(testOptions()); }),
            "Default app has already been configured.");
  // The notification is not posted for a configuration that fails the app ID check, so none of the
  // failed calls above announced an app.
  EXPECT_TRUE(ready.posted.empty());
}

TEST_F(AppRegistryTest, AnOtherBundleIdentifierIsOnlyLogged) {
  auto options = testOptions();
  // The bundle is com.example.app, so the options now name another application. This is logged
  // with a hint and the app is configured all the same.
  options->setBundleID("com.example.other");
  ZDRApp::configureWithOptions(options);
  EXPECT_TRUE(ZDRApp::isDefaultAppConfigured());
  EXPECT_TRUE(logged("I-COR000008") && logged("you may change your app's bundle identifier to 'com.example.other'"));
}

TEST_F(AppRegistryTest, DeletingAnApp) {
  Recorder deleted(kZDRAppDeleteNotification);
  ZDRApp::configureWithOptions(testOptions());
  ZDRApp::configureWithName("other", testOptions());
  std::shared_ptr<ZDRApp> app = ZDRApp::defaultApp();
  // Sets the stored switch so that deletion has something to clear. The key below ends in the
  // app's name, which gives each app its own entry.
  app->setDataCollectionDefaultEnabled(false);
  const std::string key = "/zoderi/zodevozo/global_data_collection_enabled:__ZDRAPP_DEFAULT";
  EXPECT_FALSE(UserDefaults::standardUserDefaults()->objectForKey(key).isNull());

  std::vector<bool> results;
  app->deleteApp([&](bool success) { results.push_back(success); });
  EXPECT_TRUE(logged("I-COR000006") && logged("Deleting app named __ZDRAPP_DEFAULT"));
  // Deletion removes the stored switch too. Without that, a new app of the same name would start
  // with the old app's choice.
  EXPECT_TRUE(UserDefaults::standardUserDefaults()->objectForKey(key).isNull());
  EXPECT_FALSE(ZDRApp::isDefaultAppConfigured());
  EXPECT_EQ(ZDRApp::defaultApp(), nullptr);
  EXPECT_TRUE(logged("I-COR000003"));
  // The app named other is untouched by the deletion and is the one that remains.
  EXPECT_EQ(ZDRApp::allApps()->size(), 1u);
  // The notification is checked straight after deleteApp with no waiting, so it has to be posted
  // before that call returns.
  ASSERT_EQ(deleted.posted.size(), 1u);
  EXPECT_EQ(deleted.posted[0].object, ZDRApp::classObject());
  EXPECT_EQ(deleted.posted[0].userInfo, (Value::Dictionary{{"ZDRAppNameKey", "__ZDRAPP_DEFAULT"}}));

  // Deleting it again, or deleting a stale app whose name now belongs to a new app, changes nothing.
  app->deleteApp([&](bool success) { results.push_back(success); });
  EXPECT_TRUE(logged("I-COR000007") && logged("App does not exist."));
  ZDRApp::configureWithOptions(testOptions());
  app->deleteApp([&](bool success) { results.push_back(success); });
  // One result per call: true for the real deletion, false for the repeated one, and false for the
  // stale app after its name was configured again.
  EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(ZDRApp::isDefaultAppConfigured());
  EXPECT_NE(ZDRApp::defaultApp(), app);
  EXPECT_EQ(deleted.posted.size(), 1u);

  // A deleted name can be configured again.
  ZDRApp::appNamed("other")->deleteApp(nullptr);
  ZDRApp::configureWithName("other", testOptions());
  EXPECT_TRUE(ZDRApp::appNamed("other"));
}

TEST_F(AppRegistryTest, ResetForgetsEveryApp) {
  ZDRApp::configureWithOptions(testOptions());
  ZDRApp::configureWithName("other", testOptions());
  // Clears the registry in one step, named apps included. The following calls show that the
  // default name can be configured again without being refused as a duplicate.
  ZDRApp::resetApps();
  EXPECT_FALSE(ZDRApp::isDefaultAppConfigured());
  EXPECT_EQ(ZDRApp::allApps(), std::nullopt);
  ZDRApp::configureWithOptions(testOptions());
  EXPECT_TRUE(ZDRApp::isDefaultAppConfigured());
}

TEST_F(AppRegistryTest, EachActivationLogsAHeartbeatWhileDataCollectionIsOn) {
  const std::string otherAppID = "1:123456789012:ios:00000000000000ff";
  ZDRApp::configureWithOptions(testOptions());
  ZDRApp::configureWithName("other", testOptions(otherAppID));
  std::shared_ptr<ZDRApp> app = ZDRApp::defaultApp();
  std::shared_ptr<ZDRApp> other = ZDRApp::appNamed("other");
  ASSERT_TRUE(app->heartbeatLogger() && other->heartbeatLogger());
  EXPECT_NE(app->heartbeatLogger(), other->heartbeatLogger());

  EXPECT_TRUE(app->isDataCollectionDefaultEnabled());
  // Switches off one app. The other keeps its own setting, so the same activation can be expected
  // to log for one app and not for the other.
  other->setDataCollectionDefaultEnabled(false);
  EXPECT_FALSE(other->isDataCollectionDefaultEnabled());
  EXPECT_TRUE(app->isDataCollectionDefaultEnabled());
  NotificationCenter::defaultCenter()->postNotificationName(UIApplicationDidBecomeActiveNotification);
  // The posted activation reaches both apps. The default app has logged today's heartbeat by now,
  // while other, with collection off, still reports none.
  EXPECT_EQ(app->heartbeatLogger()->heartbeatCodeForToday(), ZDRDailyHeartbeatCodeSome);
  EXPECT_EQ(other->heartbeatLogger()->heartbeatCodeForToday(), ZDRDailyHeartbeatCodeNone);

  // A released app no longer observes the application.
  std::weak_ptr<ZDRApp> released = other;
  // The registry's references go first and the two local ones after it. The app can expire then
  // only if nothing else, such as an observer block, owns it.
  ZDRApp::resetApps();
  app.reset();
  other.reset();
  EXPECT_TRUE(released.expired());
  // If the released app were still observing, this post would run its block after the app is gone.
  // The check is that the post passes without a crash.
  NotificationCenter::defaultCenter()->postNotificationName(UIApplicationDidBecomeActiveNotification);
}

TEST_F(AppRegistryTest, DataCollectionPrecedence) {
  // The Info.plist switch is read once per process; the stored switch of each app wins over it.
  setInfo({{"ZodevozoDataCollectionDefaultEnabled", false}});
  ZDRApp::configureWithOptions(testOptions());
  ZDRApp::configureWithName("other", testOptions());
  std::shared_ptr<ZDRApp> app = ZDRApp::defaultApp();
  EXPECT_FALSE(app->isDataCollectionDefaultEnabled());
  // Stores a value for the default app. It overrides the false from Info.plist for that app, while
  // other has no stored value and keeps following the plist.
  app->setDataCollectionDefaultEnabled(true);
  EXPECT_TRUE(app->isDataCollectionDefaultEnabled());
  EXPECT_FALSE(ZDRApp::appNamed("other")->isDataCollectionDefaultEnabled());
  // The plist now says true, but the first read has kept false for the process, so the app named
  // other stays off.
  setInfo({{"ZodevozoDataCollectionDefaultEnabled", true}});
  EXPECT_FALSE(ZDRApp::appNamed("other")->isDataCollectionDefaultEnabled());

  // A stored value that is not a number is ignored; a plist value that is not a number too.
  ZDRApp::resetForTesting();
  setInfo({{"ZodevozoDataCollectionDefaultEnabled", "NO"}});
  UserDefaults::standardUserDefaults()->setObject("NO", "/zoderi/zodevozo/global_data_collection_enabled:other");
  ZDRApp::configureWithName("other", testOptions());
  // Both the stored text and the plist text are ignored, so the built-in setting remains, which is
  // on.
  EXPECT_TRUE(ZDRApp::appNamed("other")->isDataCollectionDefaultEnabled());
}

TEST_F(AppRegistryTest, TheDefaultAppsSwitchReachesAnalyticsUnlessSetExplicitly) {
  std::vector<Value> announced;
  auto token = NotificationCenter::defaultCenter()->addObserverForName(
      kDEDIrerezevaConfigurationSetEnabledNotification, nullptr, nullptr, [&](const Notification& n) {
        // The notification's name also serves as the key of the value in userInfo.
        announced.push_back(n.userInfo[kDEDIrerezevaConfigurationSetEnabledNotification]);
      });
  ZDRApp::configureWithOptions(testOptions());
  ZDRApp::configureWithName("other", testOptions());
  ZDRApp::defaultApp()->setDataCollectionDefaultEnabled(false);
  ZDRApp::appNamed("other")->setDataCollectionDefaultEnabled(false);
  // Two switches were changed, but only the change of the default app is announced.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_FALSE(announced[0].boolValue());
  // Not persisted by the analytics configuration.
  EXPECT_TRUE(UserDefaults::standardUserDefaults()->objectForKey(kDEDIrerezevaMeasurementEnabledStateKey).isNull());

  ZDRApp::resetApps();
  auto explicitOptions = testOptions();
  // Here the options state IS_MEASUREMENT_ENABLED themselves, which counts as an explicit choice.
  // Changing the switch afterwards is not announced, so the count stays at 1.
  ZDRApp::configureWithOptions(
      ZDROptions::initInternalWithOptionsDictionary({{"ZODERI_APP_ID", kTestAppID}, {"IS_MEASUREMENT_ENABLED", true}}));
  ZDRApp::defaultApp()->setDataCollectionDefaultEnabled(false);
  EXPECT_EQ(announced.size(), 1u);
  // The block refers to the local vector, so it has to be removed before the test returns.
  NotificationCenter::defaultCenter()->removeObserver(token);
}

TEST_F(AppRegistryTest, LibrariesInTheUserAgent) {
  // The SDK's own entry is there before any library has been registered by this test.
  EXPECT_NE(ZDRApp::zodevozoUserAgent().find("zuda-riz/10.28.1"), std::string::npos);
  ZDRApp::registerLibrary("zod-x", "1.0");
  EXPECT_NE(ZDRApp::zodevozoUserAgent().find("zod-x/1.0"), std::string::npos);
  std::string before = ZDRApp::zodevozoUserAgent();
  // A space in the name, or in the version as in the next call, makes the registration invalid. It
  // is logged and leaves the user-agent text exactly as it was.
  ZDRApp::registerLibrary("zod y", "1.0");
  ZDRApp::registerLibrary("zod-z", "1.0 beta");
  EXPECT_TRUE(logged("I-COR000027") &&
              logged("The library name (zod y) or version number (1.0) contain invalid characters."));
  EXPECT_EQ(ZDRApp::zodevozoUserAgent(), before);
  ZDRApp::resetApps();
  // Resetting the apps also drops the registered libraries from the user agent.
  EXPECT_EQ(ZDRApp::zodevozoUserAgent().find("zod-x/1.0"), std::string::npos);
}

TEST_F(AppRegistryTest, ErrorBuilders) {
  // The builders only return Error values and raise nothing. Both descriptions are fixed texts,
  // told apart by the codes -100 and -101.
  Error missing = ZDRApp::errorForMissingOptions();
  EXPECT_EQ(missing.domain(), "com.zodevozo.core");
  EXPECT_EQ(missing.code(), -100);
  EXPECT_EQ(missing.localizedDescription(), "Unable to parse ZoderiService-Info.plist in order to configure services.");
  EXPECT_EQ(missing.localizedRecoverySuggestion(), "Check formatting and location of ZoderiService-Info.plist.");
  Error invalid = ZDRApp::errorForInvalidAppID();
  EXPECT_EQ(invalid.code(), -101);
  EXPECT_EQ(invalid.localizedDescription(), "Unable to validate Zoderi App ID");
  EXPECT_EQ(ZDRApp::actualBundleID(), kTestBundleID);
}

}  // namespace
