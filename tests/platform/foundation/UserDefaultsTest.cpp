// User defaults: files per domain, other processes, launch arguments, registration and typed reads.
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SystemLog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// A sandbox, a main bundle with a known identifier and plain launch arguments.
class UserDefaultsTest : public ::testing::Test {
 protected:
  // Members are built before SetUp runs and destroyed after TearDown, so the sandbox's home is in
  // force while both run.
  TemporarySandbox sandbox;
  // The process info is shared by the whole process, so the arguments are read here, before SetUp
  // replaces them, and TearDown puts them back.
  std::vector<std::string> savedArguments = ProcessInfo::processInfo()->arguments();

  // Makes the main bundle a folder of the sandbox whose identifier is the one given.
  void useMainBundle(const std::string& folder, const std::string& identifier) {
    std::string resources = PathUtil::appendingPathComponent(sandbox.path(), folder);
    FileManager().createDirectoryAtPath(resources, true);
    auto info = PropertyListSerialization::dataWithPropertyList(Value::dictionary({{"CFBundleIdentifier", identifier}}),
                                                                PropertyListFormat::XML);
    // The property list is in place before the main bundle is pointed at its folder, so a lookup
    // of the identifier finds it from the first moment.
    FileManager::writeData(*info, resources + "/Info.plist", true);
    Bundle::setMainBundlePath(resources);
  }
  void SetUp() override {
    useMainBundle("resources", "com.example.defaults");
    ProcessInfo::processInfo()->setArguments({"app"});
    // Registered defaults are held for all instances of the process, so what an earlier test
    // registered would otherwise show through here as a value of an unset key.
    UserDefaults::resetRegistrationDomain();
  }
  void TearDown() override {
    ProcessInfo::processInfo()->setArguments(savedArguments);
    UserDefaults::resetRegistrationDomain();
    Bundle::setMainBundlePath("");
  }
  // The folder is asked for at each call, so the path follows the home in force at that moment.
  // AKeptInstanceFollowsTheHomeAndTheBundleIdentifier relies on this while a second sandbox is
  // alive.
  static std::string prefs(const std::string& name) { return Sandbox::preferencesPath() + "/" + name + ".plist"; }
  // Reads the file past UserDefaults and its cache, so a test sees what was really stored. A
  // missing file and one that does not parse both give null, on which isDictionary is false.
  static Value fileContents(const std::string& path) {
    auto bytes = FileManager::readData(path);
    if (!bytes) return Value();
    return PropertyListSerialization::propertyListWithData(*bytes).value_or(Value());
  }

  // Runs body in a child process and waits for it; called in a test's fresh start, which has one
  // thread, so that the child may call anything.
  static void inChild(const std::function<void()>& body) {
    pid_t pid = forkWithOneThread();
    // An ASSERT here returns from inChild alone: the calling test is marked failed but goes on to
    // its next line.
    ASSERT_GE(pid, 0) << "a fork in a process with threads";
    if (pid == 0) {
      body();
      // The child must leave here and not return into the test runner, or the rest of the test
      // would run twice. Its exit status is all that the parent checks, so a body reports failure
      // by exiting with another status; a failed EXPECT in it would not be counted in the parent.
      _exit(0);
    }
    ChildEnding ending = waitForChildWithin(pid, "the child's use of the defaults");
    ASSERT_TRUE(ending.exitedWith(0)) << ending.describe();
  }
};

}  // namespace

TEST_F(UserDefaultsTest, ValuesWrittenByAnotherProcessAreReadFromTheFile) {
  if (testRanInAFreshProcess()) return;
  auto standard = UserDefaults::standardUserDefaults();
  standard->setInteger(1, "NumberOfRuns");
  EXPECT_EQ(standard->integerForKey("NumberOfRuns"), 1);  // cached in this process now

  inChild([] {
    auto defaults = UserDefaults::standardUserDefaults();
    // The child starts as a copy of the parent, which has stored 1, so it writes 1 + 1 = 2. The
    // parent still has 1 cached, and reading 2 afterwards shows that the cache gives way to the
    // changed file.
    defaults->setInteger(defaults->integerForKey("NumberOfRuns") + 1, "NumberOfRuns");
    defaults->setObject("1.0", "LastAppVersion");
    UserDefaults suite("group.shared");
    suite.setObject(Value::array({"a", 2}), "list");
  });

  EXPECT_EQ(standard->integerForKey("NumberOfRuns"), 2) << "the changed file is read again";
  EXPECT_EQ(UserDefaults().stringForKey("LastAppVersion"), "1.0");
  EXPECT_EQ(UserDefaults("group.shared").objectForKey("list"), Value::array({"a", 2}));

  Value file = fileContents(prefs("com.example.defaults"));
  EXPECT_EQ(file["NumberOfRuns"].integerValue(), 2);
  EXPECT_EQ(standard->preferencesFilePath(), prefs("com.example.defaults"));
  EXPECT_TRUE(fileContents(prefs("group.shared")).isDictionary());

  standard->removeObjectForKey("LastAppVersion");
  inChild([] {
    // Returning lets inChild exit with 0, which means the removal was seen. Status 3 makes its
    // check of the ending fail in the parent.
    if (UserDefaults::standardUserDefaults()->objectForKey("LastAppVersion").isNull()) return;
    _exit(3);
  });
}

TEST_F(UserDefaultsTest, LaunchArgumentsOverrideStoredValues) {
  auto defaults = UserDefaults::standardUserDefaults();
  defaults->setBool(true, "CopyAsset");
  // The first argument is the program's name. The two pairs after it become the argument domain's
  // two entries, CopyAsset as a boolean and NumberOfRuns as the integer 7.
  ProcessInfo::processInfo()->setArguments({"app", "-CopyAsset", "NO", "-NumberOfRuns", "7"});
  EXPECT_FALSE(defaults->boolForKey("CopyAsset"));
  EXPECT_TRUE(defaults->objectForKey("CopyAsset").isBool());
  EXPECT_EQ(defaults->integerForKey("NumberOfRuns"), 7);
  EXPECT_FALSE(defaults->dictionaryRepresentation()["CopyAsset"].boolValue());
  EXPECT_TRUE(fileContents(prefs("com.example.defaults"))["CopyAsset"].boolValue()) << "arguments are never stored";
  EXPECT_EQ(defaults->volatileDomainForName(kArgumentDomain).size(), 2u);

  // The same instance sees the stored true again, so the arguments are looked up when a key is
  // read and not fixed when the instance is made.
  ProcessInfo::processInfo()->setArguments({"app"});
  EXPECT_TRUE(defaults->boolForKey("CopyAsset"));
}

TEST_F(UserDefaultsTest, ArgumentValuesAreReadAsPropertyListFragments) {
  struct Case {
    const char* text;
    Value expected;
  };
  // Text becomes a number when the whole of it is one: "12abc" stays text although it begins with
  // digits, and so does "nan", which the C number parsers would accept. Quotes mark a string and
  // are dropped.
  const Case cases[] = {{"YES", true}, {"NO", false},      {"true", true},     {"42", 42},
                        {"-3", -3},    {"2.5", 2.5},       {"hello", "hello"}, {"\"quoted\"", "quoted"},
                        {"", ""},      {"12abc", "12abc"}, {"nan", "nan"}};
  for (const auto& c : cases) {
    Value v = UserDefaults::parseArgumentValue(c.text);
    EXPECT_EQ(v, c.expected) << c.text;
    // Equality alone is too weak here, since numbers compare by value across kinds: "YES" read as
    // the integer 1 would still equal true.
    EXPECT_EQ(v.type(), c.expected.type()) << c.text;
  }
  // An option takes the argument after it unless that is another option. "-Level" therefore takes
  // "-2", a negative number in spite of its dash, while "-Trailing" has nothing after it and gives
  // no entry.
  ProcessInfo::processInfo()->setArguments({"app", "-ZDRDebugEnabled", "-Level", "-2", "-Name", "x", "-Trailing"});
  Value::Dictionary args = UserDefaults::argumentDomain();
  EXPECT_FALSE(args.contains("ZDRDebugEnabled")) << "a flag followed by an option has no value";
  EXPECT_EQ(args["Level"].integerValue(), -2);
  EXPECT_EQ(args["Name"].asString(), "x");
  EXPECT_FALSE(args.contains("Trailing"));
}

TEST_F(UserDefaultsTest, RegistrationIsTheLowestDomainAndSharedByInstances) {
  UserDefaults a("suite.a");
  a.registerDefaults({{"ShowSetDateNowOption", true}, {"Count", 5}});
  UserDefaults b("suite.b");
  EXPECT_TRUE(b.boolForKey("ShowSetDateNowOption"));
  // The stored 9 covers the registered 5 for suite.a alone; suite.b has no value of its own and
  // still falls through to 5. Removing the key uncovers the registered value again.
  a.setInteger(9, "Count");
  EXPECT_EQ(a.integerForKey("Count"), 9);
  EXPECT_EQ(b.integerForKey("Count"), 5);
  a.removeObjectForKey("Count");
  EXPECT_EQ(a.integerForKey("Count"), 5);
  EXPECT_FALSE(fileContents(prefs("suite.b")).isDictionary()) << "registration writes nothing";
  // The suite's own Count is gone and the launch arguments hold no options, so the two keys left
  // are the registered ones.
  EXPECT_EQ(a.dictionaryRepresentation().size(), 2u);
}

TEST_F(UserDefaultsTest, TypedReadsFollowThePlatformConversions) {
  UserDefaults d("typed");
  d.setObject("12", "numText");
  d.setObject("YES", "yesText");
  d.setDouble(2.75, "real");
  d.setObject(Value::array({"x", "y"}), "strings");
  d.setObject(Value::array({"x", 1}), "mixed");
  d.setObject(Data{1, 2, 3}, "bytes");
  d.setObject(Value::dictionary({{"k", "v"}}), "dict");
  d.setObject(Date(1.7e9), "when");

  EXPECT_EQ(d.integerForKey("numText"), 12);
  EXPECT_TRUE(d.boolForKey("yesText"));
  EXPECT_FALSE(d.boolForKey("strings"));
  EXPECT_EQ(d.stringForKey("real"), "2.75");
  // A real is cut toward zero, so 2.75 reads as 2 and not 3.
  EXPECT_EQ(d.integerForKey("real"), 2);
  EXPECT_FALSE(d.stringForKey("strings"));
  EXPECT_EQ(d.stringArrayForKey("strings"), (std::vector<std::string>{"x", "y"}));
  // One element that is not a string refuses the whole array; the typed read does not drop or
  // convert it. arrayForKey still gives both elements.
  EXPECT_FALSE(d.stringArrayForKey("mixed"));
  EXPECT_EQ(d.arrayForKey("mixed")->size(), 2u);
  EXPECT_FALSE(d.arrayForKey("dict"));
  EXPECT_EQ(d.dictionaryForKey("dict")->get("k").asString(), "v");
  EXPECT_EQ(d.dataForKey("bytes"), (Data{1, 2, 3}));
  EXPECT_EQ(d.objectForKey("when").asDate(), Date(1.7e9));
  EXPECT_TRUE(d.objectForKey("absent").isNull());
  // An absent key reads as 0, just as a stored 0 would; objectForKey tells the two apart by giving
  // null.
  EXPECT_EQ(d.integerForKey("absent"), 0);

  // A live object has no property list form. The write throws before the value is taken, so the
  // key still reads as null afterwards.
  EXPECT_THROW(d.setObject(Value::array({Value::object(std::make_shared<int>(1))}), "bad"), Exception);
  EXPECT_TRUE(d.objectForKey("bad").isNull());
  d.setObject(Value(), "real");
  EXPECT_TRUE(d.objectForKey("real").isNull()) << "null removes";
  EXPECT_TRUE(UserDefaults("typed").synchronize());
}

TEST_F(UserDefaultsTest, SuiteNamesStayInsideThePreferencesFolder) {
  EXPECT_EQ(UserDefaults::withSuiteName("../escape"), nullptr);
  EXPECT_EQ(UserDefaults::withSuiteName("a/b"), nullptr);
  EXPECT_EQ(UserDefaults::withSuiteName(kGlobalDomain), nullptr);
  // This is the main bundle's own identifier, set in SetUp. That domain belongs to the standard
  // defaults and is refused as a suite, as the global domain is.
  EXPECT_EQ(UserDefaults::withSuiteName("com.example.defaults"), nullptr);
  ASSERT_NE(UserDefaults::withSuiteName("ZIDAnalyticsSuiteName"), nullptr);

  SystemLog::Capture log;
  // The constructor cannot return null as withSuiteName does, so an instance with a refused name
  // still works, but has no file and says so in the log.
  UserDefaults escape("../../escape");
  escape.setObject(1, "k");
  EXPECT_EQ(escape.integerForKey("k"), 1) << "kept in memory";
  EXPECT_EQ(escape.preferencesFilePath(), "");
  EXPECT_TRUE(log.contains("in memory"));
  EXPECT_FALSE(FileManager().fileExistsAtPath(sandbox.path() + "/Library/escape.plist"));
  EXPECT_FALSE(FileManager().fileExistsAtPath(PathUtil::deletingLastPathComponent(sandbox.path()) + "/escape.plist"));
}

TEST_F(UserDefaultsTest, DamagedFileIsKeptAsideNotLost) {
  std::string path = prefs("damaged");
  // The bytes begin like a binary property list but have no usable body or trailer, so parsing
  // fails.
  ASSERT_TRUE(FileManager::writeData(Data{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xff, 0xff}, path, true));
  SystemLog::Capture log;
  UserDefaults d("damaged");
  EXPECT_TRUE(d.objectForKey("x").isNull());
  EXPECT_FALSE(d.synchronize());
  EXPECT_TRUE(log.contains("cannot read"));
  // The first write is what moves the unreadable file to the ".corrupt" name and begins a new one;
  // the reads before it report the damage and leave the path as it is.
  d.setObject("fresh", "x");
  EXPECT_TRUE(FileManager().fileExistsAtPath(path + ".corrupt"));
  EXPECT_EQ(fileContents(path)["x"].asString(), "fresh");
}

// A binary property list of the dictionary that is size bytes long: the room between its offset
// table and its trailer, which readers skip, is a hole (ftruncate), so the file takes no disk.
void writeWithHole(const std::string& path, const Value::Dictionary& dictionary, uint64_t size) {
  auto bytes = PropertyListSerialization::dataWithPropertyList(Value(dictionary), PropertyListFormat::Binary);
  ASSERT_TRUE(bytes && bytes->size() < size);
  // The last 32 bytes of a binary property list are its trailer, held back here and written again
  // at the new end. The offsets in it and in the table count from the file's start, so they stay
  // right when the trailer moves.
  ASSERT_TRUE(FileManager::writeData(Data(bytes->begin(), bytes->end() - 32), path, true));
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, off_t(size)), 0);
  EXPECT_EQ(::pwrite(fd, bytes->data() + bytes->size() - 32, 32, off_t(size - 32)), 32);
  ::close(fd);
}

// A domain file past the largest one is not read: it is a damaged one, kept aside at the next
// write; one at the bound is read as any other.
TEST_F(UserDefaultsTest, AFilePastTheLargestIsRefusedUnreadAndKeptAside) {
  // The two sizes differ by one byte, so together they pin the bound as inclusive.
  for (uint64_t size : {UserDefaults::kMaximumFileSize, UserDefaults::kMaximumFileSize + 1}) {
    SCOPED_TRACE(size);
    const bool fits = size <= UserDefaults::kMaximumFileSize;
    const std::string name = fits ? "at-bound" : "past-bound";
    writeWithHole(prefs(name), {{"kept", "value"}}, size);
    SystemLog::Capture log;
    UserDefaults d(name);
    EXPECT_EQ(d.objectForKey("kept").isNull(), !fits);
    EXPECT_EQ(log.contains("file too large"), !fits);
    if (fits) continue;
    d.setObject("fresh", "x");
    struct stat aside {};
    EXPECT_EQ(::stat((prefs(name) + ".corrupt").c_str(), &aside), 0);
    // The file set aside has its full length, so the damaged file was kept whole.
    EXPECT_EQ(uint64_t(aside.st_size), size);
    EXPECT_EQ(fileContents(prefs(name))["x"].asString(), "fresh");
  }
}

// Values that would make a file no read takes are not written: the file keeps what it had.
TEST_F(UserDefaultsTest, ValuesPastTheLargestFileAreNotWritten) {
  UserDefaults d("large");
  d.setObject("small", "x");
  SystemLog::Capture log;
  // The data alone is as long as the largest file, so the header, offsets and trailer around it
  // push the encoded list past the bound.
  d.setObject(Value(Data(size_t(UserDefaults::kMaximumFileSize))), "big");
  EXPECT_TRUE(log.contains("not writing"));
  EXPECT_EQ(fileContents(prefs("large")), Value(Value::Dictionary{{"x", "small"}}));
}

TEST_F(UserDefaultsTest, PersistentDomainsByName) {
  UserDefaults d;
  d.setPersistentDomain({{"a", 1}}, "other.domain");
  EXPECT_EQ(d.persistentDomainForName("other.domain")->get("a").integerValue(), 1);
  EXPECT_EQ(UserDefaults("other.domain").integerForKey("a"), 1);
  d.removePersistentDomainForName("other.domain");
  EXPECT_FALSE(d.persistentDomainForName("other.domain"));
  EXPECT_FALSE(FileManager().fileExistsAtPath(prefs("other.domain")));
  EXPECT_TRUE(UserDefaults("other.domain").objectForKey("a").isNull());
  // A name that leaves the folder throws here, where the constructor falls back to memory.
  EXPECT_THROW(d.setPersistentDomain({}, "../x"), Exception);
}

TEST_F(UserDefaultsTest, ConcurrentWritersFromThreadsAndProcessesLoseNothing) {
  auto writeKeys = [](const std::string& prefix) {
    UserDefaults d("busy");
    for (int i = 0; i < 25; ++i) d.setInteger(i, prefix + std::to_string(i));
  };
  if (testRanInAFreshProcess()) return;
  // The fork comes before the threads are started. A child forked later would hold a copy of the
  // calling thread alone, along with locks that other threads held at that moment and that nobody
  // in it could release.
  pid_t child = forkWithOneThread();
  ASSERT_GE(child, 0) << "a fork in a process with threads";
  if (child == 0) {
    writeKeys("child");
    _exit(0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back(writeKeys, "thread" + std::to_string(t) + "-");
  for (auto& th : threads) th.join();
  ChildEnding ending = waitForChildWithin(child, "the child's writes");
  ASSERT_TRUE(ending.exitedWith(0)) << ending.describe();

  Value file = fileContents(prefs("busy"));
  // One child and three threads write 25 keys each, 4 × 25 = 100. A writer that stored its own
  // view without first taking in the others' keys would leave fewer.
  EXPECT_EQ(file.count(), 100u);
  EXPECT_EQ(file["child24"].integerValue(), 24);
  EXPECT_EQ(file["thread2-24"].integerValue(), 24);
}

TEST_F(UserDefaultsTest, WriteBatchWritesEachChangedFileOnceAtItsEnd) {
  // A file replaced by a new one has another inode number, so an equal number shows that it was
  // left alone. Zero stands for no file.
  auto inode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  UserDefaults kept("kept");
  kept.setObject("old", "name");
  ino_t keptInode = inode(prefs("kept"));
  ASSERT_NE(keptInode, 0u);
  {
    UserDefaults::WriteBatch outer;
    UserDefaults fresh("fresh");
    UserDefaults changed("changed");
    {
      UserDefaults::WriteBatch inner;
      fresh.setBool(true, "flag");
      changed.setInteger(1, "a");
    }
    changed.setInteger(2, "b");
    // The removal is held as a change of its own. The other process later writes 9 for "a", and
    // the removal is still applied over that, so the final file has no "a".
    changed.removeObjectForKey("a");
    fresh.removeObjectForKey("flag");
    kept.setObject("new", "name");
    // The name is back to what the file holds, so at the end of the batch there is no difference
    // to write.
    kept.setObject("old", "name");
    EXPECT_EQ(changed.integerForKey("b"), 2) << "reads see the held changes";
    EXPECT_TRUE(fresh.objectForKey("flag").isNull());
    EXPECT_EQ(inode(prefs("fresh")), 0u) << "nothing is written before the outermost batch ends";
    EXPECT_EQ(inode(prefs("changed")), 0u);

    // Another process writes the same file meanwhile: both its key and ours are kept.
    auto theirs = PropertyListSerialization::dataWithPropertyList(Value::dictionary({{"a", 9}, {"other", "theirs"}}),
                                                                  PropertyListFormat::Binary);
    ASSERT_TRUE(FileManager::writeData(*theirs, prefs("changed"), true));
    // A read inside the batch takes in the newly changed file and lays the held changes over it,
    // so their key and our "b" are both seen.
    EXPECT_EQ(changed.stringForKey("other"), "theirs");
    EXPECT_EQ(changed.integerForKey("b"), 2);
  }
  EXPECT_EQ(fileContents(prefs("changed")), Value::dictionary({{"b", 2}, {"other", "theirs"}}));
  EXPECT_EQ(inode(prefs("fresh")), 0u) << "a domain without a file that ends as it began is not made";
  EXPECT_EQ(inode(prefs("kept")), keptInode) << "a file that already holds the values is not rewritten";
  EXPECT_EQ(fileContents(prefs("kept")), Value::dictionary({{"name", "old"}}));
}

TEST_F(UserDefaultsTest, ReadScopeLooksAtEachFileOnce) {
  UserDefaults suite("scoped");
  suite.setInteger(1, "a");
  // Writes the file past UserDefaults, as another process would, replacing the whole dictionary
  // and not merging into it.
  auto theirs = [](const Value& values) {
    auto bytes = PropertyListSerialization::dataWithPropertyList(values, PropertyListFormat::Binary);
    ASSERT_TRUE(FileManager::writeData(*bytes, prefs("scoped"), true));
  };
  {
    UserDefaults::ReadScope outer;
    EXPECT_EQ(suite.integerForKey("a"), 1);
    theirs(Value::dictionary({{"a", 2}, {"other", "theirs"}}));
    {
      UserDefaults::ReadScope inner;
      EXPECT_EQ(suite.integerForKey("a"), 1) << "the scope keeps the version it looked at";
      // What the scope holds belongs to the domain, so a new instance of the same suite also gets
      // the version already looked at.
      EXPECT_TRUE(UserDefaults("scoped").objectForKey("other").isNull());
    }
    EXPECT_EQ(suite.integerForKey("a"), 1) << "until the outermost scope ends";
    suite.setInteger(3, "b");  // a write reads the file again under the folder's lock
    EXPECT_EQ(suite.integerForKey("b"), 3);
    EXPECT_EQ(suite.stringForKey("other"), "theirs");
    theirs(Value::dictionary({{"a", 4}}));
    // The write of "b" took in the file as it was then, with "a" at 2. The 4 written since is not
    // looked at until synchronize.
    EXPECT_EQ(suite.integerForKey("a"), 2);
    EXPECT_TRUE(suite.synchronize());
    EXPECT_EQ(suite.integerForKey("a"), 4) << "synchronize always looks";
    theirs(Value::dictionary({{"a", 5}}));
  }
  EXPECT_EQ(suite.integerForKey("a"), 5) << "reads after the scope look again";

  // Another thread's scope does not hold this thread's reads back, nor the reverse.
  UserDefaults::ReadScope scope;
  EXPECT_EQ(suite.integerForKey("a"), 5);
  // This thread has no scope of its own, so its read goes to the file and finds 6. Joining before
  // the next check makes sure that read has happened.
  std::thread([&] {
    theirs(Value::dictionary({{"a", 6}}));
    EXPECT_EQ(suite.integerForKey("a"), 6);
  }).join();
  EXPECT_EQ(suite.integerForKey("a"), 6) << "the domain's values are shared: what another thread read is seen";
}

TEST_F(UserDefaultsTest, BatchedChangesInAReadScopeApplyOverTheFileAtTheEnd) {
  UserDefaults suite("batched");
  suite.setObject("mine", "same");
  suite.setObject("gone", "removed");
  {
    UserDefaults::WriteBatch batch;
    // Declared after the batch, the scope ends first, so the batch writes its changes when no
    // scope is left.
    UserDefaults::ReadScope scope;
    EXPECT_EQ(suite.stringForKey("same"), "mine");
    // Another process changes both keys after the scope looked: the changes made here still win.
    auto theirs = PropertyListSerialization::dataWithPropertyList(Value::dictionary({{"same", "theirs"}, {"other", 1}}),
                                                                  PropertyListFormat::Binary);
    ASSERT_TRUE(FileManager::writeData(*theirs, prefs("batched"), true));
    // The value equals the one the scope looked at, but the file now says "theirs". The set must
    // still count as a change; dropped as needless, it would leave the other process's value
    // standing.
    suite.setObject("mine", "same");     // as the scope's version holds it already
    suite.removeObjectForKey("absent");  // absent here and there: nothing to write for it
    suite.removeObjectForKey("removed");
  }
  EXPECT_EQ(fileContents(prefs("batched")), Value::dictionary({{"same", "mine"}, {"other", 1}}));
}

// One instance kept while the home and the main bundle change names the file of each as it is now.
TEST_F(UserDefaultsTest, AKeptInstanceFollowsTheHomeAndTheBundleIdentifier) {
  UserDefaults d;
  d.setInteger(1, "k");
  EXPECT_EQ(fileContents(prefs("com.example.defaults"))["k"].integerValue(), 1);
  {
    TemporarySandbox other;  // sets the home for its life, and the earlier one back after
    // The new home has no such file, so null here shows that the 1 cached for the first home is
    // not carried over.
    EXPECT_TRUE(d.objectForKey("k").isNull());
    d.setInteger(2, "k");
    EXPECT_EQ(fileContents(prefs("com.example.defaults"))["k"].integerValue(), 2);
  }
  // With the first home back, its own 1 is read and not the 2 stored under the other home.
  EXPECT_EQ(d.integerForKey("k"), 1);
  useMainBundle("renamed", "com.example.renamed");
  EXPECT_TRUE(d.objectForKey("k").isNull());
  d.setInteger(3, "k");
  EXPECT_EQ(fileContents(prefs("com.example.renamed"))["k"].integerValue(), 3);
  EXPECT_EQ(fileContents(prefs("com.example.defaults"))["k"].integerValue(), 1);
}
