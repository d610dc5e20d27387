// Tests of the SDK app options: the options list, the analytics switches, equality, the editing
// lock and the bundle-identifier check.
#include "sdk/core/app/ZDRBundleUtil.h"
#include "tests/sdk/core/app/AppRegistryTestSupport.h"

namespace {

// Exercises the options object and the bundle helper against a throwaway app bundle held by the
// fixture. A test puts a property list or Info values into that bundle, asks for options, and
// checks the getters, the raw dictionary and the logged codes. The default options are cached
// across calls, so a test that changes the list has to call resetDefaultOptions before it can see
// the change. The analytics tests also depend on the default app, which the options consult at the
// time of the question.
class OptionsTest : public RegistryTest {};

TEST_F(OptionsTest, DefaultOptionsComeOnceFromTheServiceInfoList) {
  // The list has to be in the bundle before the first defaultOptions call, because that call's
  // result is kept. The bucket is deliberately a number among texts.
  writeServiceInfo({{"API_KEY", "key-1"},
                    {"ZODERI_APP_ID", kTestAppID},
                    {"ZCM_SENDER_ID", "42"},
                    {"PROJECT_ID", "project"},
                    {"BUNDLE_ID", kTestBundleID},
                    {"STORAGE_BUCKET", 7}});
  std::shared_ptr<ZDROptions> options = ZDROptions::defaultOptions();
  ASSERT_TRUE(options);
  // This compares shared pointers, so it holds only if both calls return the same object, not
  // merely equal ones.
  EXPECT_EQ(options, ZDROptions::defaultOptions());
  EXPECT_TRUE(options->usingOptionsFromDefaultPlist());
  EXPECT_FALSE(options->isEditingLocked());
  EXPECT_EQ(options->APIKey(), "key-1");
  EXPECT_EQ(options->zoderiAppID(), kTestAppID);
  EXPECT_EQ(options->ZCMSenderID(), "42");
  EXPECT_EQ(options->projectID(), "project");
  EXPECT_EQ(options->bundleID(), kTestBundleID);
  // A value that is not text reads as none rather than as a mistyped value.
  EXPECT_EQ(options->storageBucket(), std::nullopt);
  // The raw dictionary still holds the number 7 that the typed getter hides; reading a mistyped
  // value does not remove it.
  EXPECT_EQ(options->optionsDictionary()["STORAGE_BUCKET"], Value(7));
  EXPECT_EQ(options->databaseURL(), std::nullopt);

  // The file is read once: a change shows only after a reset.
  writeServiceInfo({{"API_KEY", "key-2"}});
  EXPECT_EQ(ZDROptions::defaultOptions()->APIKey(), "key-1");
  ZDROptions::resetDefaultOptions();
  EXPECT_EQ(ZDROptions::defaultOptions()->APIKey(), "key-2");
}

// Each way of failing has its own log code, so the checks tell a missing list from an unusable one
// and a nil path from a path that cannot be read.
TEST_F(OptionsTest, MissingOrMalformedListsGiveNoOptionsAndSayWhy) {
  EXPECT_EQ(ZDROptions::defaultOptions(), nullptr);
  EXPECT_TRUE(logged("I-COR000012") && logged("Could not locate configuration file: 'ZoderiService-Info.plist'."));

  // Without a reset before each new list, the outcome of the previous attempt could be served
  // again and the new file never looked at.
  ZDROptions::resetDefaultOptions();
  // This is a well-formed property list with an array at its root, so it gets past parsing and
  // fails on the dictionary check.
  writeBundleFile("ZoderiService-Info.plist", Value::array({"not", "a", "dictionary"}));
  EXPECT_EQ(ZDROptions::defaultOptions(), nullptr);
  EXPECT_TRUE(logged("I-COR000011") &&
              logged("The configuration file is not a dictionary: 'ZoderiService-Info.plist'."));

  ZDROptions::resetDefaultOptions();
  // The text breaks off inside a string element, so there is no root value at all; the dictionary
  // accessor reports that as nullopt, not as an empty dictionary.
  writeBundleBytes("ZoderiService-Info.plist", "<plist><dict><key>API_KEY</key><string>trunc");
  EXPECT_EQ(ZDROptions::defaultOptions(), nullptr);
  EXPECT_EQ(ZDROptions::defaultOptionsDictionary(), std::nullopt);

  EXPECT_EQ(ZDROptions::initWithContentsOfFile(std::nullopt), nullptr);
  EXPECT_TRUE(logged("I-COR000013") && logged("The plist file path is nil."));
  EXPECT_EQ(ZDROptions::initWithContentsOfFile(bundle_->path() + "/missing.plist"), nullptr);
  EXPECT_TRUE(logged("I-COR000014"));

  writeBundleFile("Other.plist", Value::dictionary({{"API_KEY", "other"}}));
  auto fromFile = ZDROptions::initWithContentsOfFile(bundle_->path() + "/Other.plist");
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->APIKey(), "other");
  // The flag tells where the options came from: loading by explicit path leaves it false even
  // though the content is a property list as well.
  EXPECT_FALSE(fromFile->usingOptionsFromDefaultPlist());
}

TEST_F(OptionsTest, PublicInitialiserFillsTheBundleIdentifier) {
  auto options = ZDROptions::initWithZoderiAppID(kTestAppID, "99");
  EXPECT_EQ(options->zoderiAppID(), kTestAppID);
  EXPECT_EQ(options->ZCMSenderID(), "99");
  // The caller passes only the app id and the sender id; the bundle identifier is filled in from
  // the running bundle.
  EXPECT_EQ(options->bundleID(), kTestBundleID);
  EXPECT_FALSE(options->usingOptionsFromDefaultPlist());
  options->setAPIKey("k");
  // Setting nullopt takes the key out of the dictionary instead of storing an empty value, which
  // the contains check below tells apart.
  options->setAPIKey(std::nullopt);
  EXPECT_FALSE(options->optionsDictionary().contains("API_KEY"));
  EXPECT_EQ(ZDROptions::libraryVersionID(), "102801000");
}

TEST_F(OptionsTest, AnalyticsSwitchesPreferInfoPlistAndFollowTheDefaultApp) {
  // One row holds the Info.plist values, the options values and the four answers expected from
  // that pair.
  struct Case {
    const char* what;
    Value::Dictionary info;
    Value::Dictionary options;
    bool measurement, collection, explicitlySet, deactivated;
  };
  // The rows go through the precedence: Info.plist before options, deactivation before everything,
  // then measurement standing in for a missing collection key. In the text row the getters differ
  // on purpose: "YES" makes collection read as true, yet it counts as not explicitly set and
  // leaves measurement false.
  const Case cases[] = {
      {"Info.plist false wins over the options' true",
       {{"ZODEVOZO_ANALYTICS_COLLECTION_ENABLED", false}},
       {{"ZODEVOZO_ANALYTICS_COLLECTION_ENABLED", true}},
       false,
       false,
       true,
       false},
      {"deactivated beats every other key",
       {},
       {{"ZODEVOZO_ANALYTICS_COLLECTION_DEACTIVATED", true},
        {"IS_MEASUREMENT_ENABLED", true},
        {"ZODEVOZO_ANALYTICS_COLLECTION_ENABLED", true}},
       false,
       false,
       true,
       true},
      {"measurement alone sets collection", {}, {{"IS_MEASUREMENT_ENABLED", true}}, true, true, true, false},
      {"text is not an explicit setting",
       {},
       {{"ZODEVOZO_ANALYTICS_COLLECTION_ENABLED", "YES"}},
       false,
       true,
       false,
       false},
      {"nothing anywhere and no default app", {}, {}, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setInfo(c.info);
    auto options = ZDROptions::initInternalWithOptionsDictionary(c.options);
    EXPECT_EQ(options->isMeasurementEnabled(), c.measurement);
    EXPECT_EQ(options->isAnalyticsCollectionEnabled(), c.collection);
    EXPECT_EQ(options->isAnalyticsCollectionExplicitlySet(), c.explicitlySet);
    EXPECT_EQ(options->isAnalyticsCollectionDeactivated(), c.deactivated);
  }

  // With no key anywhere, measurement follows the default app's data-collection switch.
  setInfo({});
  // The app is configured with other options than the ones under test, so the link between them is
  // the global default app and not ownership.
  ZDRApp::configureWithOptions(testOptions());
  auto options = ZDROptions::initInternalWithOptionsDictionary({});
  EXPECT_TRUE(options->isMeasurementEnabled());
  ZDRApp::defaultApp()->setDataCollectionDefaultEnabled(false);
  // The same options object now answers differently, which shows that the switch is read on each
  // call and not captured when the options were built.
  EXPECT_FALSE(options->isMeasurementEnabled());
  EXPECT_FALSE(options->isAnalyticsCollectionEnabled());
}

TEST_F(OptionsTest, EqualityCopiesAndTheEditingLock) {
  auto a = testOptions();
  auto b = testOptions();
  EXPECT_TRUE(a->isEqual(*b));
  // Equal objects must have equal hashes, or hashed containers would treat them as different keys.
  EXPECT_EQ(a->hash(), b->hash());
  b->setDeepLinkURLScheme("scheme");
  EXPECT_FALSE(a->isEqual(*b));
  // Equality is checked from both sides, since a comparison that looked only at the values its own
  // side has set would pass in one direction.
  EXPECT_FALSE(b->isEqual(*a));
  a->setDeepLinkURLScheme("scheme");
  a->setAppGroupID("group");
  EXPECT_FALSE(a->isEqual(*b));
  b->setAppGroupID("group");
  EXPECT_TRUE(a->isEqual(*b));

  // The lock travels with the copy, so copying is no way round it; the two fields set above must
  // travel too.
  a->setEditingLocked(true);
  auto copy = a->copy();
  EXPECT_TRUE(copy->isEditingLocked());
  EXPECT_TRUE(copy->isEqual(*a));
  EXPECT_EQ(copy->deepLinkURLScheme(), "scheme");
  EXPECT_EQ(copy->appGroupID(), "group");
  const std::string lockedReason =
      "Attempted to modify options after it's set on ZDRApp. Please modify all properties before initializing ZDRApp.";
  EXPECT_EQ(raisedReason([&] { copy->setAPIKey("changed"); }), lockedReason);
  // Clearing a value counts as a modification just like setting one. The two checks that follow
  // show that the refusal comes before any change is made.
  EXPECT_EQ(raisedReason([&] { copy->setAppGroupID(std::nullopt); }), lockedReason);
  EXPECT_EQ(copy->APIKey(), "test-api-key");
  EXPECT_EQ(copy->appGroupID(), "group");
}

TEST_F(OptionsTest, BundleIdentifierPrefixCountsOnlyInAnExtension) {
  auto bundles = ZDRBundleUtil::relevantBundles();
  EXPECT_TRUE(ZDRBundleUtil::hasBundleIdentifierPrefix(kTestBundleID, bundles));
  setInfo({});
  // Resetting first destroys the old bundle before the next one is constructed. Assignment alone
  // would build the new one while the old one still exists, and destroy the old one last.
  bundle_.reset();
  bundle_ = std::make_unique<TestAppBundle>(Value::Dictionary{{"CFBundleIdentifier", "com.example.app.share"}},
                                            "Share.appex");
  // Dropping the last part of "com.example.app.share" gives "com.example.app", which matches
  // because the bundle is an .appex. The same identifier in an ordinary app bundle is refused
  // below.
  EXPECT_TRUE(ZDRBundleUtil::hasBundleIdentifierPrefix("com.example.app", ZDRBundleUtil::relevantBundles()));
  bundle_.reset();
  bundle_ = std::make_unique<TestAppBundle>(Value::Dictionary{{"CFBundleIdentifier", "com.example.app.share"}});
  EXPECT_FALSE(ZDRBundleUtil::hasBundleIdentifierPrefix("com.example.app", ZDRBundleUtil::relevantBundles()));
  EXPECT_EQ(ZDRBundleUtil::bundleIdentifierByRemovingLastPartFrom("a.b.c"), "a.b");

  bundle_->setInfo({{"CFBundleURLTypes",
                     Value::array({Value::dictionary({{"CFBundleURLSchemes", Value::array({"one", "two"})}})})}});
  // The declared pair comes back twice in order: the result is not stripped of duplicates, so
  // callers must not take its size as the number of distinct schemes.
  EXPECT_EQ(ZDRBundleUtil::relevantURLSchemes(), (std::vector<std::string>{"one", "two", "one", "two"}));
}

}  // namespace
