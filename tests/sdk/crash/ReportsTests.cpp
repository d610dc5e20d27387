// Report folders, the defaults store, settings, the install id, the crash report message and the multipart encoder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <unistd.h>

#include "CrashTestSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/OutputStream.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/SystemLog.h"
#include "platform/network/URLRequest.h"
#include "sdk/core/installations/ZUVOdazeruveruro.h"
#include "sdk/crash/reports/RDZApplicationIdentifierModel.h"
#include "sdk/crash/reports/RDZExecutionIdentifierModel.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZInstallIdentifierModel.h"
#include "sdk/crash/reports/RDZInternalReport.h"
#include "sdk/crash/reports/RDZMultipartMimeStreamEncoder.h"
#include "sdk/crash/reports/RDZReportAdapter.h"
#include "sdk/crash/reports/RDZSettings.h"
#include "sdk/crash/reports/RDZUserDefaults.h"
#include "sdk/foundation/logger/ZUTLogger.h"
#include "tests/sdk/transport/ProtocDecode.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWait.h"

namespace {

// Puts one text file in place for a test. An ofstream makes no folders, so the parent path is
// created first. Opening it this way also empties a file that is already there, so a second call
// on the same path replaces the text instead of adding to it. A write that fails is not reported
// here and shows up in the checks of the test.
void writeText(const std::string& path, const std::string& text) {
  FileManager::defaultManager()->createDirectoryAtPath(PathUtil::deletingLastPathComponent(path), true);
  std::ofstream(path, std::ios::binary) << text;
}

// One section per line, as the readers expect it. The build versions of the two sections differ
// ("10.28.1" in identity, "42" in application), so a reader that takes the value from the wrong
// section fails its test.
const char* kMetadata =
    "{\"identity\":{\"build_version\":\"10.28.1\",\"session_id\":\"abc\",\"started_at\":1700000000,"
    "\"app_quality_session_id\":\"aqs\",\"org_id\":\"org\"}}\n"
    "{\"host\":{\"platform\":\"ios\",\"os_display_version\":\"17.0.0\",\"os_build_version\":\"21A329\"}}\n"
    "{\"application\":{\"build_version\":\"42\",\"display_version\":\"1.2\"}}\n";

// Answers the installation id and token it is given, at once.
class FakeInstallations : public ZUVOdazeruveruroInstanceProvider {
 public:
  // Handed to the completion as it stands. A test changes it between two calls to play an
  // installation whose id has changed.
  std::optional<std::string> installationID;
  void installationIDWithCompletion(InstallationIDCompletion completion) override {
    completion(installationID, std::nullopt);
  }
  // Calls back before it returns, which lets a test check the token on the next line without
  // waiting.
  void authTokenWithCompletion(AuthTokenCompletion completion) override {
    completion(std::make_shared<ZUVOdazeruveruroAuthTokenResult>("token-1", Date::now()), std::nullopt);
  }
  void authTokenForcingRefresh(bool, AuthTokenCompletion completion) override { authTokenWithCompletion(completion); }
  void deleteWithCompletion(DeleteCompletion completion) override { completion(std::nullopt); }
};

}  // namespace

TEST(RDZFileManager, LaysOutTheDataRootAndListsVisibleEntries) {
  TemporarySandbox sandbox;
  // Made after the sandbox, so that the root path it works out lies inside the sandbox and not in
  // the real home.
  RDZFileManager files;
  EXPECT_EQ(files.activePath(), files.rootPath() + "/v5/reports/active");
  EXPECT_EQ(files.settingsCacheKeyPath(), files.rootPath() + "/v5/settings/cache-key.json");
  EXPECT_NE(files.rootPath().find("/com.rodovadiruz.data"), std::string::npos);
  ASSERT_TRUE(files.createReportDirectories());
  EXPECT_TRUE(files.fileExistsAtPath(files.preparedPath()));
  // The pending path is known to the file manager, but making the report directories does not
  // create it.
  EXPECT_FALSE(files.fileExistsAtPath(files.pendingPath()));

  RDZExecutionIdentifierModel execution;
  EXPECT_EQ(execution.executionID().size(), 32u);
  EXPECT_EQ(execution.executionID().find_first_not_of("0123456789abcdef"), std::string::npos);
  auto report = files.setupNewPathForExecutionIdentifier(execution.executionID());
  ASSERT_TRUE(report);
  // A dot file lies in the active folder beside the report, and the listing below has to leave it
  // out.
  writeText(files.activePath() + "/.hidden", "x");
  EXPECT_EQ(files.activePathContents(), std::vector<std::string>{*report});
  // The second argument is the folder to move into, not the new path of the item: the processing
  // folder lists one entry afterwards.
  EXPECT_TRUE(files.moveItemAtPath(*report, files.processingPath()));
  EXPECT_EQ(files.processingPathContents().size(), 1u);
  // An absent path is answered with false, by the move and by the removal, so callers can pass on
  // an optional without testing it first.
  EXPECT_FALSE(files.moveItemAtPath(std::nullopt, files.preparedPath()));
  EXPECT_FALSE(files.removeItemAtPath(std::nullopt));
  EXPECT_TRUE(files.removeContentsOfDirectoryAtPath(files.processingPath()));
  EXPECT_TRUE(files.processingPathContents().empty());
  EXPECT_FALSE(files.fileSizeAtPath(files.rootPath() + "/missing"));
}

// One report object is kept through the whole test while files are added to its folder. Its
// answers have to follow the folder at the time of each question, so a result remembered from an
// earlier call would fail here.
TEST(RDZInternalReport, ReadsMetadataAndTellsEventsFromCrashes) {
  ScratchFolder folder;
  writeText(folder.file("metadata.crashrecord"), kMetadata);
  writeText(folder.file("log_a.crashrecord"), "");
  auto report = RDZInternalReport::reportWithPath(folder.path());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->identifier(), "abc");
  EXPECT_FALSE(report->hasAnyEvents());
  EXPECT_FALSE(report->isCrash());
  EXPECT_FALSE(report->crashedOnDate());
  EXPECT_EQ(report->orgID(), "org");
  EXPECT_EQ(report->bundleVersion(), "42");
  EXPECT_EQ(report->bundleShortVersionString(), "1.2");
  EXPECT_EQ(report->OSBuildVersion(), "21A329");
  EXPECT_EQ(report->dateCreated()->timeIntervalSince1970(), 1700000000.0);

  // The file is empty and still makes the report a crash: its presence under this name is enough.
  // The empty log file above, in contrast, does not even count as an event.
  writeText(folder.file("metric_kit_fatal.crashrecord"), "");
  EXPECT_TRUE(report->isCrash());
  EXPECT_TRUE(report->hasAnyEvents());
  writeText(folder.file("signal.crashrecord"), "{\"signal\":{\"time\":200}}\n");
  EXPECT_EQ(report->crashedOnDate()->timeIntervalSince1970(), 200.0);
  // Both records now carry a time, 200 for the signal and 100 for the mach exception, and the
  // answer moves from 200 to 100.
  writeText(folder.file("mach_exception.crashrecord"), "{\"mach_exception\":{\"time\":100}}\n");
  EXPECT_EQ(report->crashedOnDate()->timeIntervalSince1970(), 100.0);

  ScratchFolder anonymous;
  writeText(anonymous.file("metadata.crashrecord"), "{\"identity\":{}}\n");
  // An identity section without a session id names no report, so there is no object at all rather
  // than one with an empty identifier.
  EXPECT_FALSE(RDZInternalReport::reportWithPath(anonymous.path()));
  EXPECT_FALSE(RDZInternalReport::initWithPathExecutionIdentifier(anonymous.path(), std::nullopt));
}

TEST(RDZInternalReport, TheIdentityIsTheFirstIdentitySectionOnWhicheverLineItStands) {
  struct Case {
    const char* metadata;
    const char* identifier;  // null: no report
  };
  // In turn: the first of two identities wins, another section may stand before it, a damaged line
  // is skipped, and a last line without its newline still counts. In the final case the first
  // identity has a number as its session id. That section still decides, so the result is no
  // report, and the usable "x" in the second is not taken instead.
  for (const Case& c :
       {Case{"{\"identity\":{\"session_id\":\"first\"}}\n{\"identity\":{\"session_id\":\"x\"}}\n", "first"},
        Case{"{\"host\":{}}\n{\"identity\":{\"session_id\":\"later\"}}\n", "later"},
        Case{"not json\n{\"identity\":{\"session_id\":\"after-damage\"}}\n", "after-damage"},
        Case{"{\"host\":{}}\n{\"identity\":{\"session_id\":\"unended\"}}", "unended"},
        Case{"{\"identity\":{\"session_id\":5}}\n{\"identity\":{\"session_id\":\"x\"}}\n", nullptr}}) {
    SCOPED_TRACE(c.metadata);
    ScratchFolder folder;
    writeText(folder.file("metadata.crashrecord"), c.metadata);
    auto report = RDZInternalReport::reportWithPath(folder.path());
    if (c.identifier == nullptr) {
      EXPECT_FALSE(report);
    } else {
      ASSERT_TRUE(report);
      EXPECT_EQ(report->identifier(), c.identifier);
    }
  }
}

// Settling closes what a run that ended in mid-write left open. A file whose lines are whole keeps
// its bytes, a cut last line is closed and followed by a "truncated" line naming its section, and
// the reserve file is removed.
TEST(RDZInternalReport, AnEarlierRunsCutRecordFilesAreEndedOnceAndTheRestLeftAlone) {
  ScratchFolder folder;
  std::string report = writeReportFolder(folder.path(), "session-1", 1700000000, 1700000100);
  const std::string whole = "{\"log\":{\"msg\":\"6869\",\"time\":1}}\n";
  writeTextFile(report + "/log_a.crashrecord", whole);
  // The second line breaks off inside a key, after "pa". There is no value to save, so the repair
  // drops the piece of the key and closes the braces, which leaves {"load":{}}.
  writeTextFile(report + "/binary_images.crashrecord",
                "{\"load\":{\"path\":\"/lib/a.so\",\"base\":4096}}\n{\"load\":{\"pa");
  writeTextFile(report + "/record-space.reserve", std::string(4096, '\0'));
  auto internal = RDZInternalReport::reportWithPath(report);
  ASSERT_TRUE(internal);
  internal->settleAfterItsRun();
  EXPECT_EQ(readWholeFile(report + "/log_a.crashrecord"), whole);
  EXPECT_EQ(readWholeFile(report + "/binary_images.crashrecord"),
            "{\"load\":{\"path\":\"/lib/a.so\",\"base\":4096}}\n{\"load\":{}}\n"
            "{\"truncated\":{\"reason\":\"unfinished\",\"section\":\"load\"}}\n");
  // The signal record, ended by its own line but without its process sections, says so too.
  auto signal = readSections(report + "/signal.crashrecord");
  // The section that was there and the "truncated" line added after it.
  ASSERT_EQ(signal.size(), 2u);
  EXPECT_EQ(signal[1]["truncated"]["reason"].asString(), "unfinished");
  EXPECT_FALSE(fileExists(report + "/record-space.reserve"));
  // Settling again must change nothing. Otherwise each further pass over the same folder could add
  // one more "truncated" line.
  std::string settled = readWholeFile(report + "/signal.crashrecord");
  internal->settleAfterItsRun();
  EXPECT_EQ(readWholeFile(report + "/signal.crashrecord"), settled);
}

TEST(RDZUserDefaults, KeepsValuesInMemoryUntilSynchronized) {
  ScratchFolder folder;
  auto store = RDZUserDefaults::userDefaultsWithDirectory(folder.file("store"));
  // Nothing has been set yet, so there is nothing to write. synchronizeWroteToDisk() tells about
  // the latest synchronize, which is why it is asked again after each one below.
  store->synchronize();
  EXPECT_FALSE(store->synchronizeWroteToDisk());
  store->setInteger(2, "com.rodovadiruz.data_collection");
  store->setString(std::string("abc"), "text");
  store->setObject(Value("x"), "gone");
  // Storing a null value takes the key out again, as the null answer below shows.
  store->setObject(Value(), "gone");
  // Text that is neither a switch nor a number reads as false and 0 through the typed getters; it
  // raises no error.
  EXPECT_FALSE(store->boolForKey("text"));
  EXPECT_EQ(store->integerForKey("text"), 0);
  EXPECT_TRUE(store->objectForKey("gone").isNull());
  EXPECT_FALSE(fileExists(store->fileURL()));
  store->synchronize();
  EXPECT_TRUE(store->synchronizeWroteToDisk());
  // No value changed since the last write, so this one leaves the disk alone.
  store->synchronize();
  EXPECT_FALSE(store->synchronizeWroteToDisk());

  // A second store over the same folder has none of the first one's memory, so what it answers was
  // read from the file.
  auto again = RDZUserDefaults::userDefaultsWithDirectory(folder.file("store"));
  EXPECT_EQ(again->integerForKey("com.rodovadiruz.data_collection"), 2);
  EXPECT_EQ(again->stringForKey("text"), "abc");

  // A folder standing where the file belongs is removed, and the store starts empty.
  FileManager::defaultManager()->createDirectoryAtPath(folder.file("blocked/ZIVUserDefaults.plist"), true);
  auto blocked = RDZUserDefaults::userDefaultsWithDirectory(folder.file("blocked"));
  EXPECT_TRUE(blocked->dictionaryRepresentation().empty());
  EXPECT_FALSE(fileExists(blocked->fileURL()));
}

TEST(RDZUserDefaults, FailedWriteIsTriedAgainOnItsOwnUntilItLands) {
  // Time moves by hand here. The write fails at 0, the first retry is due by 0.5 and the second at
  // 1.5. The steps of 0.5, 0.9 and 0.1 stop at 0.5, at 1.4 just before the second retry, and at
  // 1.5.
  VirtualClock clock;
  ScratchFolder folder;
  auto store = RDZUserDefaults::userDefaultsWithDirectory(folder.file("store"));
  // A folder in the file's place makes the write fail.
  FileManager::defaultManager()->createDirectoryAtPath(store->fileURL() + "/in-the-way", true);
  store->setInteger(2, "com.rodovadiruz.data_collection");
  store->synchronize();
  // Opens a new store for each question, so the answer comes from the file and not from the memory
  // of the store under test. Opening a store also removes a folder that stands in the file's
  // place, as the test above shows, so this must not be called before the blocking folder is gone,
  // or it would clear the way itself.
  auto stored = [&] {
    return RDZUserDefaults::userDefaultsWithDirectory(folder.file("store"))
        ->integerForKey("com.rodovadiruz.data_collection");
  };
  // Still failing at the first retry; the memory keeps the choice meanwhile.
  clock.advance(0.5);
  // The condition is never true, so the main run loop gets the full 0.2 to run a retry that has
  // come due.
  RunLoop::main().runUntil([] { return false; }, 0.2);
  EXPECT_EQ(store->integerForKey("com.rodovadiruz.data_collection"), 2);
  FileManager::defaultManager()->removeItemAtPath(store->fileURL());
  // The next retry comes later (1 s after the first) and lands without another synchronize.
  clock.advance(0.9);
  RunLoop::main().runUntil([] { return false; }, 0.2);
  // At 1.4 the way is free but the second retry is not yet due. A key that is not in the file
  // reads as 0.
  EXPECT_EQ(stored(), 0);
  clock.advance(0.1);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return stored() == 2; }, kTestWaitSeconds));
}

// The install id belongs to one installation id. A hash of the installation id is stored, and the
// install id is replaced when a later one no longer matches that hash.
TEST(RDZInstallIdentifierModel, RotatesOnlyWhenTheInstallationIdChanges) {
  ScratchFolder folder;
  auto store = RDZUserDefaults::userDefaultsWithDirectory(folder.path());
  store->setString(std::string("old"), kRDZInstallLegacyADIDKey);
  auto installations = std::make_shared<FakeInstallations>();
  installations->installationID = "fid-1";
  RDZInstallIdentifierModel model(installations, store);
  std::string first = model.installID();
  EXPECT_EQ(store->stringForKey(kRDZInstallUUIDKey), first);

  std::optional<std::string> seenID, seenToken;
  // Keeps what the callback was given, which shows that it receives the id and the token on a call
  // that rotates nothing too.
  auto remember = [&](const std::optional<std::string>& id, const std::optional<std::string>& token) {
    seenID = id;
    seenToken = token;
  };
  // The first installation id only records its hash.
  EXPECT_FALSE(model.regenerateInstallIDIfNeededWithBlock(remember));
  EXPECT_EQ(seenID, "fid-1");
  EXPECT_EQ(seenToken, "token-1");
  EXPECT_EQ(model.installID(), first);
  EXPECT_FALSE(store->stringForKey(kRDZInstallLegacyADIDKey));
  EXPECT_EQ(store->stringForKey(kRDZInstallIIDHashKey)->size(), 64u);
  // The same installation id gives the stored hash again, so nothing rotates.
  EXPECT_FALSE(model.regenerateInstallIDIfNeededWithBlock(remember));
  EXPECT_EQ(model.installID(), first);

  installations->installationID = "fid-2";
  // "fid-2" does not match the hash recorded for "fid-1", so a new install id is made, and it is
  // stored under the same key as the old one.
  EXPECT_TRUE(model.regenerateInstallIDIfNeededWithBlock(remember));
  EXPECT_NE(model.installID(), first);
  EXPECT_EQ(store->stringForKey(kRDZInstallUUIDKey), model.installID());

  installations->installationID = "";
  EXPECT_FALSE(model.regenerateInstallIDIfNeededWithBlock(remember));
  // A later model reads the stored id.
  RDZInstallIdentifierModel reread(installations, store);
  EXPECT_EQ(reread.installID(), model.installID());
}

// The identity is worked out by two routes, from the image in memory and from the executable file
// on disk. Both have to agree, or one build would look like two different ones depending on the
// route.
TEST(RDZApplicationIdentifierModel, TheRunningImageGivesTheIdentityOfTheExecutableFile) {
  auto running = RDZApplicationIdentifierModel::create();
  auto file = RDZApplicationIdentifierModel::createWithExecutablePath("/proc/self/exe");
  ASSERT_TRUE(running);
  ASSERT_TRUE(file);
  ASSERT_EQ(running->architectureUUIDMap().size(), 1u);
  EXPECT_EQ(running->architectureUUIDMap(), file->architectureUUIDMap());
  EXPECT_EQ(running->buildInstanceID().size(), 40u);
  EXPECT_EQ(running->buildInstanceID(), file->buildInstanceID());
  // A file that cannot be read gives no model, so callers have to test the result before using it.
  EXPECT_FALSE(RDZApplicationIdentifierModel::createWithExecutablePath("/nonexistent/executable"));
}

namespace {

// Members are made in the order they are declared, and that order matters. The sandbox comes first
// so that the file manager finds its root inside it, and the settings come last because they take
// the two objects before them. Destruction runs the other way, which removes the sandbox after its
// users.
struct SettingsFixture {
  TemporarySandbox sandbox;
  std::shared_ptr<RDZFileManager> files = std::make_shared<RDZFileManager>();
  std::shared_ptr<RDZApplicationIdentifierModel> appID = RDZApplicationIdentifierModel::create();
  std::shared_ptr<RDZSettings> settings = std::make_shared<RDZSettings>(files, appID);

  // Changes the file alone. The settings object keeps its old values until a test calls one of its
  // cache or reload methods.
  void writeSettings(const std::string& document) { writeText(files->settingsFilePath(), document); }
};

}  // namespace

TEST(RDZSettings, DefaultsAndValuesFromTheDocument) {
  SettingsFixture f;
  ASSERT_TRUE(f.appID);
  EXPECT_TRUE(f.settings->isCacheExpired());
  // An empty object is a valid document: the cache counts as fresh, and each getter below answers
  // its default.
  f.writeSettings("{}");
  f.settings->cacheSettingsWithZoderiAppID("app-1", 1000.0);
  EXPECT_FALSE(f.settings->isCacheExpired());
  EXPECT_EQ(f.settings->cacheDurationSeconds(), 3600u);
  EXPECT_TRUE(f.settings->errorReportingEnabled());
  EXPECT_TRUE(f.settings->customExceptionsEnabled());
  EXPECT_TRUE(f.settings->collectReportsEnabled());
  EXPECT_FALSE(f.settings->metricKitCollectionEnabled());
  EXPECT_EQ(f.settings->logBufferSize(), 64000u);
  EXPECT_EQ(f.settings->maxCustomExceptions(), 8u);
  EXPECT_EQ(f.settings->maxCustomKeys(), 64u);
  EXPECT_EQ(f.settings->onDemandUploadRate(), 10.0);
  EXPECT_EQ(f.settings->onDemandBackoffBase(), 1.5);
  EXPECT_EQ(f.settings->onDemandBackoffStepDuration(), 6u);

  // Where a key stands decides whether it is read. The upload rate of 3 is inside "session" and is
  // not picked up, so the rate stays 10, while the backoff base at the top level is taken as 2. A
  // log buffer size of 0 is a given value and does not fall back to 64000.
  f.writeSettings("{\"features\":{\"collect_reports\":false},\"session\":{\"on_demand_upload_rate_per_minute\":3,"
                  "\"log_buffer_size\":0,\"max_custom_key_value_pairs\":10},\"on_demand_backoff_base\":2}");
  f.settings->reloadFromCacheWithZoderiAppID("app-1", 1000.0);
  EXPECT_FALSE(f.settings->collectReportsEnabled());
  EXPECT_TRUE(f.settings->errorReportingEnabled());
  EXPECT_EQ(f.settings->onDemandUploadRate(), 10.0);
  EXPECT_EQ(f.settings->logBufferSize(), 0u);
  EXPECT_EQ(f.settings->maxCustomKeys(), 10u);
  EXPECT_EQ(f.settings->onDemandBackoffBase(), 2.0);
}

TEST(RDZSettings, CacheKeyDecidesStaleness) {
  struct Case {
    double createdAt;
    double now;
    bool expired;
  };
  // The cache lives 3600 seconds and expires strictly after its last second: 5000 + 3600 = 8600 is
  // still fresh at 8600 and expired at 8600.5. The creation time loses its fraction. 5000.7 counts
  // as 5000, so it is expired at 8600.5, where the exact sum of 8600.7 would still be fresh.
  for (const Case& c :
       {Case{5000, 8600, false}, Case{5000, 8600.5, true}, Case{5000.7, 8600.5, true}, Case{5000.7, 8600, false}}) {
    SettingsFixture f;
    f.writeSettings("{\"cache_duration\":3600}");
    f.settings->cacheSettingsWithZoderiAppID("app-1", c.createdAt);
    f.settings->reloadFromCacheWithZoderiAppID("app-1", c.now);
    EXPECT_EQ(f.settings->isCacheExpired(), c.expired) << c.createdAt << " " << c.now;
  }

  SettingsFixture f;
  // Differs from the default of 8, so the checks below can tell a kept document from a dropped
  // one.
  f.writeSettings("{\"session\":{\"max_custom_exception_events\":3}}");
  f.settings->cacheSettingsWithZoderiAppID("app-1", 10);
  // A changed app version expires the cache but keeps the document.
  auto key = f.settings->loadCacheKey();
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)["app_version"].asString(), f.appID->synthesizedVersion());
  ValueDictionary changed = key->asDictionary();
  changed.set("app_version", Value("0.9 (1)"));
  // The app version is the one field that differs from the key just cached. The reload comes 10
  // seconds after the creation time, far inside the 3600 seconds, so age cannot be what expires
  // the cache.
  writeText(f.files->settingsCacheKeyPath(), "{\"created_at\":10,\"zoderi_app_id\":\"app-1\",\"build_instance_id\":\"" +
                                                 f.appID->buildInstanceID() + "\",\"app_version\":\"0.9 (1)\"}");
  f.settings->reloadFromCacheWithZoderiAppID("app-1", 20);
  EXPECT_TRUE(f.settings->isCacheExpired());
  EXPECT_EQ(f.settings->maxCustomExceptions(), 3u);

  // Another app's cache is dropped with both files.
  f.settings->reloadFromCacheWithZoderiAppID("app-2", 20);
  EXPECT_TRUE(f.settings->isCacheExpired());
  EXPECT_FALSE(f.settings->settingsDictionary());
  // Gone when the call returns: nothing left pending can remove a later download's files.
  EXPECT_FALSE(fileExists(f.files->settingsFilePath()));
  EXPECT_FALSE(fileExists(f.files->settingsCacheKeyPath()));

  // An unreadable document is dropped too.
  f.writeSettings("{not json");
  f.settings->cacheSettingsWithZoderiAppID("app-1", 10);
  EXPECT_TRUE(f.settings->isCacheExpired());
  EXPECT_EQ(f.settings->maxCustomExceptions(), 8u);
}

namespace {

// Writes a settings document in pieces: a head, count pieces made by piece(i), a tail.
void writeDocument(const std::string& path, const std::string& head, size_t count,
                   const std::function<std::string(size_t)>& piece, const std::string& tail) {
  // Unlike writeText this makes no folders, so the parent must exist. The test below sees to that
  // by writing a small document first.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << head;
  std::string chunk;
  for (size_t i = 0; i < count; ++i) {
    chunk += piece(i);
    // Pieces are gathered and written once they pass 65536 bytes, which spares a write for each of
    // up to 1.5 million tiny pieces.
    if (chunk.size() > (1 << 16)) {
      out << chunk;
      chunk.clear();
    }
  }
  // What is left in the chunk has not reached the threshold and must go out before the tail, or
  // the end of the document would be missing.
  out << chunk << tail;
}

}  // namespace

// A cached document past its budget (too large to be read at all, or holding more values, nesting
// or string than its size allows; the start with documents of 8M values and 1M keys is in
// SettingsStartTests.cpp) is deleted with the key beside it and one error line saying why,
// whether it is read back at start on a queue of its own or after a download; the getters answer
// the defaults, and the next reload finds nothing and logs nothing.
TEST(RDZSettings, ADocumentPastItsBudgetIsDeletedWithOneWarning) {
  struct Case {
    const char* name;
    std::string head;
    size_t count;
    std::function<std::string(size_t)> piece;
    std::string tail;
    // Words the logged line must contain, which ties each document to the limit meant to stop it.
    const char* says;
  };
  // Each document is stopped by a different limit. The first is 7 + 1500000 × 2 + 2 = 3000009
  // bytes and is refused for its length, before its values matter. The second has 1800009 bytes,
  // which pass, but 900001 numbers, which do not. The third is never closed, yet the report is
  // about its nesting, so the depth limit strikes before the missing end is noticed.
  const Case cases[] = {
      {"larger than a settings document", "{\"a\":[0", 1500000, [](size_t) { return std::string(",0"); }, "]}",
       "bytes long"},
      {"values in few bytes", "{\"a\":[0", 900000, [](size_t) { return std::string(",0"); }, "]}", "values"},
      {"deep", "{\"a\":", 100000, [](size_t) { return std::string("["); }, "", "nested"},
      {"long string", "{\"a\":\"", 70000, [](size_t) { return std::string("x"); }, "\"}", "a string of"},
  };
  for (const Case& c : cases) {
    for (bool atStart : {true, false}) {
      SettingsFixture f;
      // A good document is loaded first, with 10 where the default is 64. The 64 expected later
      // then proves that the old values were dropped from memory, and the key file now exists for
      // the deletion to be seen.
      f.writeSettings("{\"session\":{\"max_custom_key_value_pairs\":10}}");
      f.settings->cacheSettingsWithZoderiAppID("app-1", 1000.0);
      ASSERT_EQ(f.settings->maxCustomKeys(), 10u);
      writeDocument(f.files->settingsFilePath(), c.head, c.count, c.piece, c.tail);
      // Sends out log lines still waiting from before, so they do not land in the capture and
      // upset the count.
      ZUTLoggerFlush();
      SystemLog::Capture capture;
      if (atStart) {
        f.settings->reloadFromCacheInBackgroundWithZoderiAppID("app-1", 1000.0);
      } else {
        f.settings->cacheSettingsWithZoderiAppID("app-1", 1000.0);
      }
      // Nothing waits for the background load here, so the getters have to answer for the finished
      // load and not for the state before it.
      EXPECT_TRUE(f.settings->isCacheExpired()) << c.name;
      EXPECT_EQ(f.settings->maxCustomKeys(), 64u) << c.name;
      EXPECT_FALSE(f.settings->settingsDictionary()) << c.name;
      EXPECT_FALSE(fileExists(f.files->settingsFilePath())) << c.name;
      EXPECT_FALSE(fileExists(f.files->settingsCacheKeyPath())) << c.name;
      // Both files are gone by now. This reload must stay silent, which the count of exactly one
      // line below confirms.
      f.settings->reloadFromCacheInBackgroundWithZoderiAppID("app-1", 1000.0);
      EXPECT_TRUE(f.settings->isCacheExpired());
      ZUTLoggerFlush();
      std::vector<std::string> warnings;
      for (const auto& line : capture.lines())
        if (line.find("Could not load settings") != std::string::npos) warnings.push_back(line);
      ASSERT_EQ(warnings.size(), 1u) << c.name;
      EXPECT_NE(warnings[0].find(c.says), std::string::npos) << c.name << ": " << warnings[0];
    }
  }
}

TEST(RDZReportAdapter, CarriesTheRecordFilesAndMetadataFields) {
  ScratchFolder folder;
  std::string report = folder.file("report");
  writeText(report + "/metadata.crashrecord", kMetadata);
  writeText(report + "/signal.crashrecord", "{\"signal\":{}}\n");
  writeText(report + "/Binary.symbolicated", "sym");
  // The ending decides what is carried: .crashrecord and .symbolicated files go along, this one
  // does not.
  writeText(report + "/notes.txt", "not carried");
  RDZReportAdapter adapter(report, "1:123:ios:abc", nullptr, std::string("fid"), std::nullopt);
  std::vector<std::string> names;
  for (const std::string& path : adapter.zivRecordFilePaths()) names.push_back(PathUtil::lastPathComponent(path));
  // The paths come sorted by byte value, so the capital B stands before the lower-case names.
  EXPECT_EQ(names, (std::vector<std::string>{"Binary.symbolicated", "metadata.crashrecord", "signal.crashrecord"}));

  auto bytes = adapter.transportBytes();
  ASSERT_TRUE(bytes);
  // Decoded without a schema, so the text shows field numbers instead of names, and the checks
  // below look for number and value together.
  std::string decoded = protocDecodeRaw(*bytes);
  EXPECT_NE(decoded.find("1: \"10.28.1\""), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("3: \"1:123:ios:abc\""), std::string::npos);
  EXPECT_NE(decoded.find("4: 1\n"), std::string::npos);
  EXPECT_NE(decoded.find("5: \"\""), std::string::npos);
  EXPECT_NE(decoded.find("6: \"42\""), std::string::npos);
  EXPECT_NE(decoded.find("7: \"1.2\""), std::string::npos);
  EXPECT_NE(decoded.find("1: \"Binary.symbolicated\""), std::string::npos);
  EXPECT_NE(decoded.find("2: \"sym\""), std::string::npos);
  EXPECT_NE(decoded.find("16: \"fid\""), std::string::npos);
  EXPECT_NE(decoded.find("17: \"aqs\""), std::string::npos);
  EXPECT_NE(decoded.find("19: \"\""), std::string::npos);
  EXPECT_EQ(adapter.report().apple_payload.files_count, 3u);
}

TEST(RDZReportAdapter, DamagedMetadataAndUnknownPlatforms) {
  ScratchFolder folder;
  std::string report = folder.file("report");
  // The broken line and the blank one cost nothing but themselves: the identity before them is
  // still read. "ipados" is not a platform name the adapter knows.
  writeText(report + "/metadata.crashrecord",
            "{\"identity\":{\"build_version\":\"9\"}}\n{broken\n\n{\"host\":{\"platform\":\"ipados\"}}\n");
  RDZReportAdapter adapter(report, "app", nullptr, std::nullopt, std::nullopt);
  EXPECT_EQ(adapter.identity().build_version, "9");
  EXPECT_EQ(adapter.report().platform, zoderi_rodovadiruz_Platforms_UNKNOWN_PLATFORM);
  std::string decoded = protocDecodeRaw(*adapter.transportBytes());
  // The unknown platform is left out of the message, so field 4 does not appear.
  EXPECT_EQ(decoded.find("4: "), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("17: \"\""), std::string::npos);
  // One file, the metadata itself.
  EXPECT_NE(decoded.find("10 {"), std::string::npos);
  EXPECT_EQ(RDZReportAdapter::protoPlatformFromString(std::string("TVOS")), zoderi_rodovadiruz_Platforms_TVOS);
  EXPECT_EQ(RDZReportAdapter::protoPlatformFromString(std::string("mac")), zoderi_rodovadiruz_Platforms_MAC_OS_X);

  // A folder that does not exist still gives a message that can be encoded; it merely has no file
  // entries.
  RDZReportAdapter empty(folder.file("missing"), "app", nullptr, std::nullopt, std::nullopt);
  std::string none = protocDecodeRaw(*empty.transportBytes());
  EXPECT_EQ(none.find("10 {"), std::string::npos);
}

TEST(RDZReportAdapter, CarriesRecordFilesOfAnySizeWholeAndRefusesLinksAndOversizedFiles) {
  ScratchFolder folder;
  std::string report = folder.file("report");
  writeText(report + "/metadata.crashrecord", kMetadata);
  // Sizes around the old 16-bit limit and one well over a megabyte, with every byte value in them.
  auto fill = [](size_t size, unsigned seed) {
    std::string text(size, '\0');
    // 131 is odd, so any 256 bytes in a row hold each byte value once, zero included. Code that
    // stops at a zero byte or changes line ends would be caught. With seed 7 the bytes start 7,
    // 138, 13.
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + seed) % 256);
    return text;
  };
  const std::string big = fill(1500000, 7), edge = fill(65536, 3), under = fill(65535, 5);
  writeText(report + "/big.crashrecord", big);
  writeText(report + "/edge.crashrecord", edge);
  writeText(report + "/under.crashrecord", under);
  writeText(folder.file("secret.txt"), "not for upload");
  // The link bears a record file's ending, so its name gets it into the list, and the refusal has
  // to come when it is opened.
  ASSERT_EQ(symlink(folder.file("secret.txt").c_str(), (report + "/link.crashrecord").c_str()), 0);
  {
    std::ofstream huge(report + "/huge.crashrecord", std::ios::binary);
    // Seeking to the limit and writing one byte makes a file one byte too long without producing
    // its contents. The enclosing block closes the stream, so the size is final before the adapter
    // looks.
    huge.seekp(static_cast<std::streamoff>(kRDZMaxRecordFileSize));
    huge.put('x');
  }

  RDZReportAdapter adapter(report, "app", nullptr, std::nullopt, std::nullopt);
  auto bytes = adapter.transportBytes();
  ASSERT_TRUE(bytes);
  auto files = decodedReportFiles(protocDecodeRaw(*bytes));
  std::map<std::string, std::string> byName(files.begin(), files.end());
  // The count has to be checked before the lookups. Asking the map for a name it lacks adds an
  // empty entry, so the two "" checks at the end would pass for files that were not named at all.
  ASSERT_EQ(files.size(), 6u);
  EXPECT_EQ(files[0].first, "big.crashrecord");
  // Compared inside EXPECT_TRUE, so a failure does not print 1.5 million bytes.
  EXPECT_TRUE(byName["big.crashrecord"] == big);
  EXPECT_TRUE(byName["edge.crashrecord"] == edge);
  EXPECT_TRUE(byName["under.crashrecord"] == under);
  EXPECT_EQ(byName["metadata.crashrecord"], kMetadata);
  // The link and the file over the limit are named but carried empty.
  EXPECT_EQ(byName["link.crashrecord"], "");
  EXPECT_EQ(byName["huge.crashrecord"], "");
}

TEST(RDZMultipartMimeStreamEncoder, WritesPartsBetweenBoundaries) {
  auto stream = OutputStream::outputStreamToMemory();
  RDZMultipartMimeStreamEncoder encoder(stream, std::string("B"));
  // With no parts added, the body is the version header and the closing boundary.
  encoder.encode([] {});
  auto text = [&] { return std::string(stream->dataWrittenToMemory().begin(), stream->dataWrittenToMemory().end()); };
  EXPECT_EQ(text(), "MIME-Version: 1.0\r\n--B--\r\n");
  EXPECT_EQ(encoder.contentLengthHTTPHeaderValue(), std::to_string(text().size()));

  URLRequest request(std::string("https://example.invalid/upload"));
  RDZMultipartMimeStreamEncoder::populateRequest(request, [](RDZMultipartMimeStreamEncoder& e) {
    e.addFileData(Data{'a', 'b'}, "f.bin", std::nullopt, "file");
    e.addFileData(Data{'c'}, "g.json", std::string("application/json"), "json");
    // A file without bytes gets no part, and neither does the null value below: the expected body
    // has three parts for five calls.
    e.addFileData(Data{}, "empty", std::nullopt, "none");
    e.addValue(Value(5), "count");
    e.addValue(Value(), "nothing");
  });
  std::string type = *request.valueForHTTPHeaderField("Content-Type");
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u);
  std::string boundary = type.substr(strlen("multipart/form-data; boundary="));
  // No boundary was passed in this time, so the encoder made one. It is read back from the header
  // because the body has to use the same one.
  EXPECT_EQ(boundary.size(), 36u);
  Data body = request.HTTPBody().value_or(Data());
  std::string b(body.begin(), body.end());
  EXPECT_EQ(*request.valueForHTTPHeaderField("Content-Length"), std::to_string(b.size()));
  // A file without a given type goes out as application/octet-stream and has no transfer encoding
  // line. The one with its own type has that line as well. The value 5 is sent as plain text and
  // has no file name.
  std::string expected =
      "MIME-Version: 1.0\r\n--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nab\r\n--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"json\"; filename=\"g.json\"\r\n"
      "Content-Type: application/json\r\nContent-Transfer-Encoding: binary\r\n\r\nc\r\n--" +
      boundary + "\r\nContent-Disposition: form-data; name=\"count\"\r\nContent-Type: text/plain\r\n\r\n5\r\n--" +
      boundary + "--\r\n";
  EXPECT_EQ(b, expected);
}
