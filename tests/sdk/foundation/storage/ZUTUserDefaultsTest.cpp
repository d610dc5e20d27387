// Tests of user-defaults storage: suites and the application's own defaults, typed access, and
// the refusals of bad keys and values with their log lines.
#include "sdk/foundation/storage/ZUTUserDefaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "environment/TestAppBundle.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/logger/ZUTLogger.h"

namespace {

// Runs the defaults wrapper against named suites and against the application's own defaults, then
// checks the stored values and the log lines that refusals leave. Stores are opened more than once
// on the same name, because separate objects have to share what is stored. The logger is reset
// around each test, so the line counts belong to that test alone.
class ZUTUserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { ZUTLoggerReset(); }
  void TearDown() override { ZUTLoggerReset(); }

  std::vector<std::string> lines() {
    // Flushing first makes sure that lines still on their way are in the capture before it is
    // read.
    ZUTLoggerFlush();
    return capture_.lines();
  }

  // This identifier becomes the store's name when no suite is given, as the checks on appNameRef
  // expect.
  TestAppBundle app_{Value::Dictionary{{"CFBundleIdentifier", Value("com.example.storage")}}};
  SystemLog::Capture capture_;
};

// Stands for an object that no property list can hold.
struct Opaque {};

}  // namespace

TEST_F(ZUTUserDefaultsTest, ASuiteKeepsItsValuesOnDiskApartFromTheApplicationsOwn) {
  ZUTUserDefaults suite(std::string("com.zodevozo.ZUVOdazeruveruro"));
  EXPECT_EQ(suite.appNameRef(), "com.zodevozo.ZUVOdazeruveruro");
  suite.setObject(Value("abc"), "id");
  suite.setInteger(42, "count");
  suite.setDouble(2.5, "ratio");
  suite.setFloat(0.5f, "half");
  suite.setBool(true, "flag");
  suite.setObject(Value(Value::Array{Value(1), Value(Date(7))}), "list");

  // A new store of the same suite reads what is on disk.
  ZUTUserDefaults again(std::string("com.zodevozo.ZUVOdazeruveruro"));
  EXPECT_EQ(again.stringForKey("id"), Value("abc"));
  EXPECT_EQ(again.integerForKey("count"), 42);
  EXPECT_EQ(again.doubleForKey("ratio"), 2.5);
  EXPECT_EQ(again.floatForKey("half"), 0.5f);
  EXPECT_TRUE(again.boolForKey("flag"));
  EXPECT_EQ(again.arrayForKey("list"), Value(Value::Array{Value(1), Value(Date(7))}));
  // Typed reads take what is there, with no kind check, and numbers convert.
  EXPECT_EQ(again.dictionaryForKey("id"), Value("abc"));
  // Conversion to an integer drops the fraction: the stored 2.5 reads as 2.
  EXPECT_EQ(again.integerForKey("ratio"), 2);
  // A missing number reads as 0 and a missing flag as false, so only objectForKey, which gives
  // null, tells a missing key from a stored zero.
  EXPECT_EQ(again.integerForKey("missing"), 0);
  EXPECT_FALSE(again.boolForKey("missing"));
  EXPECT_TRUE(again.objectForKey("missing").isNull());

  EXPECT_TRUE(ZUTUserDefaults::standardUserDefaults()->objectForKey("id").isNull());
  EXPECT_TRUE(UserDefaults::standardUserDefaults()->objectForKey("id").isNull());

  again.removeObjectForKey("id");
  // Removed through one object and gone for the other, so suite serves no stale copy.
  EXPECT_TRUE(suite.objectForKey("id").isNull());
  // Removing a key that was never stored does nothing and, as the next check shows, logs nothing.
  again.removeObjectForKey("never-stored");
  EXPECT_TRUE(lines().empty());
}

TEST_F(ZUTUserDefaultsTest, AnEmptyOrMissingSuiteNameMeansTheApplicationItself) {
  ZUTUserDefaults empty(std::string(""));
  ZUTUserDefaults none;
  EXPECT_EQ(empty.appNameRef(), "com.example.storage");
  EXPECT_EQ(none.appNameRef(), "com.example.storage");
  empty.setObject(Value("mine"), "owner");
  // Written through one object and read through two others: all three work on the application's
  // own defaults.
  EXPECT_EQ(none.objectForKey("owner"), Value("mine"));
  EXPECT_EQ(UserDefaults::standardUserDefaults()->objectForKey("owner"), Value("mine"));
}

TEST_F(ZUTUserDefaultsTest, ValuesThatAreNotPropertyListsAreRefusedAndTheOldValueStays) {
  ZUTUserDefaults suite(std::string("suite"));
  suite.setObject(Value("old"), "key");
  struct Case {
    const char* name;
    Value value;
  };
  // The last two cases hide the bad value inside a container, so the check has to descend into
  // arrays and dictionaries.
  const Case cases[] = {
      {"custom object", Value::object(std::make_shared<Opaque>())},
      {"object inside an array", Value(Value::Array{Value(1), Value::object(std::make_shared<Opaque>())})},
      {"null inside a dictionary", Value(Value::Dictionary{{"a", Value()}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusal is silent for the caller: no exception, just a log line, and "old" stays in
    // place.
    suite.setObject(c.value, "key");
    EXPECT_EQ(suite.objectForKey("key"), Value("old"));
  }
  auto written = lines();
  // One line for each of the three cases; reading "old" back adds none.
  ASSERT_EQ(written.size(), 3u);
  for (const auto& line : written) {
    // Only the start of the line is compared, because the text after "Value: " differs with the
    // refused object.
    EXPECT_EQ(line.rfind(" - [ZoderiUtilities/UserDefaults][I-ZUT000003] Cannot set invalid object to user defaults. "
                         "Must be a string, number, array, dictionary, date, or data. Value: ",
                         0),
              0u)
        << line;
  }
}

TEST_F(ZUTUserDefaultsTest, EmptyKeysAreRefusedWithALogLine) {
  ZUTUserDefaults suite(std::string("suite"));
  EXPECT_TRUE(suite.objectForKey("").isNull());
  // The typed read reports an empty key just as the object read does, which is why the same line
  // is expected twice below.
  EXPECT_EQ(suite.integerForKey(""), 0);
  suite.setObject(Value(1), "");
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                " - <ZoderiUtilities>[I-ZUT000001] Cannot get object for invalid user default key.",
                " - <ZoderiUtilities>[I-ZUT000001] Cannot get object for invalid user default key.",
                " - [ZoderiUtilities/UserDefaults][I-ZUT000002] Cannot set object for invalid user default key.",
            }));
  // Looks at the suite through UserDefaults directly, since the wrapper refuses empty keys on
  // reading and could not show whether one was stored.
  EXPECT_TRUE(UserDefaults(std::string("suite")).dictionaryRepresentation().find("") == nullptr);
}
