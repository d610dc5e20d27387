// Shared helpers of the measurement SDK: errors and guards, decimal text, query strings, digests,
// bit strings and UTF-32 lengths.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ModelTestSupport.h"
#include "sdk/measurement/model/util/NSData+ZIDAdditions.h"
#include "sdk/measurement/model/util/NSDictionary+ZIDAdditions.h"
#include "sdk/measurement/model/util/NSError+ZIDAdditions.h"
#include "sdk/measurement/model/util/NSString+ZIDAdditions.h"
#include "sdk/measurement/model/util/ZIDErrorGuards.h"
#include "sdk/measurement/model/util/ZIDInstalledObject.h"
#include "sdk/measurement/model/util/ZIDNumericUtil.h"
#include "tests/support/TestWaitFor.h"

namespace {

TEST(ZIDErrors, UserInfoHoldsOnlyNonEmptyParts) {
  Error full = zid_errorWithCode(12, "Database closed", "db=1");
  EXPECT_EQ(full.domain(), "com.zoderi.zud.measurement.ErrorDomain");
  EXPECT_EQ(full.code(), 12);
  EXPECT_EQ(full.localizedDescription(), "Database closed");
  EXPECT_EQ(full.userInfo()["ZIDMonitorContext"].asString(), "db=1");
  EXPECT_TRUE(zid_errorWithCode(3, "").userInfo().empty());
  EXPECT_FALSE(zid_errorWithCode(3, "x", "").userInfo().contains("ZIDMonitorContext"));
}

TEST(ZIDErrors, GuardsStoreTheErrorOnlyOnFailure) {
  Error error;
  int object = 0;
  EXPECT_TRUE(ZIDCheckCondition(true, &error, 1, "no"));
  EXPECT_TRUE(ZIDCheckPointer(&object, &error, 1, "no"));
  EXPECT_TRUE(ZIDCheckNonZero(3, &error, 1, "no"));
  EXPECT_TRUE(ZIDCheckObject(std::make_shared<int>(1), &error, 1, "no"));
  // The four passing checks above were all given code 1, so a code still at 0 shows that success
  // leaves the out-parameter alone.
  EXPECT_EQ(error.code(), 0);
  EXPECT_FALSE(ZIDCheckNonZero(0, &error, 7, "empty"));
  EXPECT_EQ(error.code(), 7);
  // The same Error object is used again: the code moves from 7 to 8, so a later failure overwrites
  // an earlier one.
  EXPECT_FALSE(ZIDCheckObject(std::shared_ptr<int>(), &error, 8, "nil"));
  EXPECT_EQ(error.code(), 8);
  EXPECT_FALSE(ZIDCheckPointer(nullptr, nullptr, 9, "no out-parameter"));  // must not crash
  ZIDSetErrorWithMonitorContext(&error, 4, "d", "c");
  EXPECT_EQ(error.userInfo()["ZIDMonitorContext"].asString(), "c");
}

TEST(ZIDNumbers, DecimalPattern) {
  // The accepted form is one optional sign and digits with at most one point, which may lead or
  // trail as long as there is a digit somewhere. Exponents, commas, spaces and hex prefixes are
  // refused.
  const std::pair<const char*, bool> rows[] = {
      {"12", true}, {"12.", true},    {".5", true},   {"+.5", true},   {"-12.75", true},
      {"+0", true}, {"1e5", false},   {"1,5", false}, {".", false},    {"", false},
      {"-", false}, {"1.2.3", false}, {" 1", false},  {"0x10", false}, {"+-1", false},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(ZIDIsDecimalNumberString(text), expected) << text;
}

TEST(ZIDNumbers, DecimalFromStringKeepsPrecisionOrRefuses) {
  ModelTestEnvironment env;
  auto tenth = ZIDDecimalNumberFromString("0.10");
  ASSERT_TRUE(tenth);
  // Comparing the text rather than a double shows that the value is held exactly; the trailing
  // zero of "0.10" is not kept.
  EXPECT_EQ(tenth->stringValue(), "0.1");
  auto negative = ZIDDecimalNumberFromString("-.5");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->stringValue(), "-0.5");
  EXPECT_EQ(ZIDDecimalNumberFromString("+12.")->stringValue(), "12");

  EXPECT_FALSE(ZIDDecimalNumberFromString("1e3"));
  EXPECT_TRUE(env.logged(26001));
  // Digits alone fit the decimal pattern, so this refusal is about length, not form, and it has
  // its own log code.
  EXPECT_FALSE(ZIDDecimalNumberFromString("1234567890123456789012345678901234567891"));  // 40 digits
  EXPECT_TRUE(env.logged(26003));
}

TEST(ZIDNumbers, RandomIntegersDiffer) { EXPECT_NE(ZIDNumericUtil::randomInt64(), ZIDNumericUtil::randomInt64()); }

TEST(ZIDQueryStrings, EncodeAndDecode) {
  Value::Dictionary d{{"a b", "x&y"}, {"n", 5}};
  EXPECT_EQ(zid_queryString(d), "a%20b=x&y&n=5");

  // One string covers the odd cases: the first of two equal keys wins, a key without "=" gets an
  // empty value, and the gap in "&&" adds no entry. That leaves k, flag, s and bad, hence the size
  // of 4.
  auto parsed = zid_dictionaryWithHttpArgumentsString("k=first&flag&&k=second&s=a+b%21&bad=%zz");
  EXPECT_EQ(parsed["k"].asString(), "first");
  EXPECT_EQ(parsed["flag"].asString(), "");
  EXPECT_EQ(parsed["s"].asString(), "a b!");
  EXPECT_EQ(parsed["bad"].asString(), "");  // failed unescaping gives the empty string
  EXPECT_EQ(parsed.size(), 4u);
  EXPECT_TRUE(zid_dictionaryWithHttpArgumentsString("").empty());
}

TEST(ZIDDigests, MD5AndLeastSignificantBits) {
  EXPECT_EQ(*zid_MD5String(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(*zid_MD5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // The bytes FF FE are not valid UTF-8, so there is no digest at all rather than one of altered
  // text. The explicit length builds the string from exactly two bytes.
  EXPECT_FALSE(zid_MD5String(std::string("\xff\xfe", 2)));
  // Bytes are folded in with the first as the most significant: 01 02 03 gives 0x010203. Short
  // input needs no padding, empty input gives 0, and of ten bytes the two leading 9s drop out.
  EXPECT_EQ(zid_64LeastSignificantBits({0x01, 0x02, 0x03}), 0x010203u);
  EXPECT_EQ(zid_64LeastSignificantBits({}), 0u);
  EXPECT_EQ(zid_64LeastSignificantBits({9, 9, 1, 2, 3, 4, 5, 6, 7, 8}), 0x0102030405060708u);
  // Last 8 bytes of MD5("abc") = d6963f7d28e17f72.
  EXPECT_EQ(zid_64LSBMD5(Data{'a', 'b', 'c'}), 0xd6963f7d28e17f72u);
}

TEST(ZIDStrings, BitsAndLengths) {
  std::string bits = "0110";
  // Runs one step past both ends of the four characters: -1 and 4 must answer false instead of
  // reading outside the string, and indexes 1 and 2 hold the '1's.
  for (int i = -1; i <= 4; ++i) EXPECT_EQ(isBitEnabledAtIndex(bits, i), i == 1 || i == 2) << i;
  EXPECT_EQ(zid_UTF32Length("a\xF0\x9F\x98\x80"), 2u);  // one letter and one emoji (3 UTF-16 units)
  uint8_t buffer[8] = {};
  size_t used = 0;
  // Six bytes of room hold one 4-byte code point and leave 2, too few for "x". Running out of room
  // still counts as success, with used telling how much was written.
  ASSERT_TRUE(zid_getUTF32Bytes("\xF0\x9F\x98\x80xyz", buffer, 6, &used));
  EXPECT_EQ(used, 4u);
  // The emoji is U+1F600, stored least significant byte first: 00 F6 01.
  EXPECT_EQ(buffer[0], 0x00);
  EXPECT_EQ(buffer[1], 0xF6);
  EXPECT_EQ(buffer[2], 0x01);
  // Only what fits is written; text that is not UTF-8 anywhere writes nothing.
  struct Case {
    std::string text;
    // Counted in bytes, so room for 8 means two code points.
    size_t room;
    bool ok;
    std::vector<char32_t> points;
  };
  // The first row has three code points but room for two, so the final one is dropped. In the last
  // row the valid "a" must not be written either, because the byte after it spoils the whole text.
  const Case cases[] = {
      {"\xC3\xA9t\xC3\xA9", 8, true, {U'\u00E9', U't'}},
      {"\xE2\x82\xACx", 4, true, {U'\u20AC'}},
      {"ab", 16, true, {U'a', U'b'}},
      {"", 8, true, {}},
      {"a\xff", 4, false, {}},
  };
  for (const auto& c : cases) {
    uint8_t out[16] = {};
    // A start value no row expects, so a call that leaves the length unset is noticed, including
    // the failing row, which must report 0.
    size_t written = 99;
    EXPECT_EQ(zid_getUTF32Bytes(c.text, out, c.room, &written), c.ok) << c.text;
    ASSERT_EQ(written, c.points.size() * 4) << c.text;
    // Puts each code point together from its three low bytes, which is enough because Unicode ends
    // at 0x10FFFF.
    for (size_t i = 0; i < c.points.size(); ++i)
      EXPECT_EQ(static_cast<char32_t>(out[i * 4] | out[i * 4 + 1] << 8 | out[i * 4 + 2] << 16), c.points[i]) << c.text;
  }
  // A plus sign has to become a space before the percent escapes are decoded; in the other order
  // the "+" from %2B would turn into a space as well.
  EXPECT_EQ(*zid_stringByUnescapingFromURLArgument("a+b%2B"), "a b+");
  EXPECT_FALSE(zid_stringByUnescapingFromURLArgument("%G1"));
}

}  // namespace

// Reads keep a copy per thread: an install must still reach a thread that read before it, and two
// installed objects of one type must not share a thread's copy.
TEST(ZIDInstalledObjectTest, AnInstallReachesThreadsThatReadBefore) {
  ZIDInstalledObject<const int> first(std::make_shared<const int>(1));
  ZIDInstalledObject<const int> second(std::make_shared<const int>(2));
  // Reads on a new thread, which has no copy from an earlier read. The join makes seen ready
  // before it is returned.
  auto read = [](ZIDInstalledObject<const int>& installed) {
    int seen = 0;
    std::thread([&] { seen = *installed.current(); }).join();
    return seen;
  };
  EXPECT_EQ(*first.current(), 1);
  EXPECT_EQ(*second.current(), 2);
  // Going back to first after reading second would give 2 if the thread kept a single copy per
  // type.
  EXPECT_EQ(*first.current(), 1);

  // A weak pointer watches the old object without owning it, so the expiry check below is not
  // defeated by the test itself.
  std::weak_ptr<const int> replaced = first.current();
  first.install(std::make_shared<const int>(3));
  EXPECT_EQ(*first.current(), 3);
  EXPECT_TRUE(replaced.expired());  // this thread's copy let go of the replaced object
  EXPECT_EQ(read(first), 3);
  EXPECT_EQ(*second.current(), 2);

  // A thread that keeps running and reads before and after an install.
  std::shared_ptr<const int> before, after;
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m: 0 at the start, 1 once the reader has made its first read, 2 once the new object
  // is installed.
  int step = 0;
  std::thread reader([&] {
    before = first.current();
    std::unique_lock lock(m);
    step = 1;
    cv.notify_all();
    EXPECT_TRUE(waitFor(
        cv, lock, [&] { return step == 2; }, "the install"));
    after = first.current();
  });
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(waitFor(
        cv, lock, [&] { return step == 1; }, "the reader's first read"));
    // The install comes before step becomes 2, under the same mutex, so a reader that sees 2 is
    // sure to come after the install.
    first.install(std::make_shared<const int>(4));
    step = 2;
    cv.notify_all();
  }
  reader.join();
  // The reader's shared pointer keeps the replaced object alive, so its value can still be read
  // after the install.
  EXPECT_EQ(*before, 3);
  EXPECT_EQ(*after, 4);
}
