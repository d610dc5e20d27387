// Base64, hex, UUIDs and dates.
#include "platform/foundation/Data.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/ISO8601.h"
#include "platform/foundation/UUID.h"
#include "tests/support/ChildProcess.h"

TEST(Data, Base64BothAlphabetsWithAndWithoutPadding) {
  Data bytes{0xfb, 0xff, 0xbf, 0x01};
  EXPECT_EQ(DataUtil::base64Encode(bytes), "+/+/AQ==");
  EXPECT_EQ(DataUtil::base64Encode(bytes, DataUtil::Base64Options::UrlSafe, false), "-_-_AQ");
  EXPECT_EQ(DataUtil::base64Decode("+/+/AQ=="), bytes);
  EXPECT_EQ(DataUtil::base64Decode("-_-_AQ"), bytes);
  EXPECT_EQ(DataUtil::base64Decode(""), Data{});
  EXPECT_FALSE(DataUtil::base64Decode("a$bc").has_value());
  EXPECT_FALSE(DataUtil::base64Decode("abcde").has_value());
  // Padding completes the last group of four, or is left out.
  EXPECT_EQ(DataUtil::base64Decode("QUI="), (Data{'A', 'B'}));
  EXPECT_FALSE(DataUtil::base64Decode("QQ=").has_value());
  EXPECT_FALSE(DataUtil::base64Decode("QQ===").has_value());
  EXPECT_FALSE(DataUtil::base64Decode("QUJD=").has_value());
  EXPECT_FALSE(DataUtil::base64Decode("Q=Q=").has_value());
}

TEST(Data, HexRoundTripsAndRejectsBadDigits) {
  Data bytes{0x00, 0xab, 0x7f};
  EXPECT_EQ(DataUtil::hexEncode(bytes), "00ab7f");
  EXPECT_EQ(DataUtil::hexEncode(bytes, true), "00AB7F");
  EXPECT_EQ(DataUtil::hexDecode("00AB7f"), bytes);
  EXPECT_FALSE(DataUtil::hexDecode("0g").has_value());
  EXPECT_FALSE(DataUtil::hexDecode("abc").has_value());
}

TEST(UUID, VersionFourUpperCaseAndParsed) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    UUID u;
    std::string s = u.UUIDString();
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(s[14], '4');
    EXPECT_NE(std::string("89AB").find(s[19]), std::string::npos);
    EXPECT_EQ(s, [&] {
      std::string t = s;
      for (auto& c : t) c = static_cast<char>(toupper(c));
      return t;
    }());
    EXPECT_EQ(UUID::fromString(s), u);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_FALSE(UUID::fromString("not-a-uuid").has_value());
}

// Identifiers come from a pool of the kernel's random bytes: a child made by fork draws its own,
// never the ones its parent draws next.
TEST(UUID, AForkedChildNeverDrawsItsParentsNextIdentifier) {
  if (testRanInAFreshProcess()) return;
  UUID first;  // the pool holds bytes from here on
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = forkWithOneThread();
  ASSERT_GE(child, 0) << "a fork in a process with threads";
  if (child == 0) {
    UUID mine;
    _exit(write(fds[1], mine.bytes().data(), mine.bytes().size()) == 16 ? 0 : 1);
  }
  close(fds[1]);
  UUID next;
  std::array<uint8_t, 16> childs{};
  EXPECT_EQ(read(fds[0], childs.data(), childs.size()), 16);
  close(fds[0]);
  EXPECT_TRUE(waitForChildWithin(child, "the child's identifier").exitedWith(0));
  EXPECT_NE(childs, next.bytes());
  EXPECT_NE(first.bytes(), next.bytes());
}

namespace {
struct FixedClock : ClockSource {
  double t = 1000;
  double now() const override { return t; }
  double uptime() const override { return 5; }
  double bootTime() const override { return t - 5; }
};
}  // namespace

TEST(Date, ReferenceDateAndReplaceableClock) {
  EXPECT_EQ(Date::dateWithTimeIntervalSinceReferenceDate(0).timeIntervalSince1970(), 978307200.0);
  EXPECT_LT(Date::distantPast(), Date(0));
  EXPECT_GT(Date::distantFuture(), Date(4e9));
  FixedClock clock;
  Clock::setSource(&clock);
  EXPECT_EQ(Date::now().timeIntervalSince1970(), 1000);
  EXPECT_EQ(Date(1010).timeIntervalSinceNow(), 10);
  Clock::setSource(nullptr);
  EXPECT_GT(Date::now().timeIntervalSince1970(), 1.7e9);
}

TEST(Date, UTCStampsInEachStyle) {
  struct Case {
    double seconds;
    UTCStampStyle style;
    const char* text;
  };
  const Case cases[] = {
      {1781319845.625, UTCStampStyle::ISO8601, "2026-06-13T03:04:05Z"},
      {1781319845.625, UTCStampStyle::Description, "2026-06-13 03:04:05 +0000"},
      {1781319845.625, UTCStampStyle::Milliseconds, "2026-06-13 03:04:05.625"},
      // Before 1970 the second is rounded down, not towards zero; years keep four digits.
      {-0.25, UTCStampStyle::Milliseconds, "1969-12-31 23:59:59.750"},
      {Date::distantPast().timeIntervalSince1970(), UTCStampStyle::ISO8601, "0001-01-01T00:00:00Z"},
      {Date::distantPast().timeIntervalSince1970(), UTCStampStyle::Description, "0001-01-01 00:00:00 +0000"},
  };
  for (const Case& c : cases) EXPECT_EQ(UTCStamp(c.seconds, c.style), c.text) << c.seconds;
}

// The stamps' calendar against the C library's, over every kind of day of four-digit years: leap
// days, the ends of years and centuries, times before 1970 (fixed seed and count).
TEST(Date, UTCStampsAgreeWithTheCalendarOfTheCLibrary) {
  auto reference = [](double seconds) {
    double whole = std::floor(seconds);
    time_t t = static_cast<time_t>(whole);
    struct tm c {};
    gmtime_r(&t, &c);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.tm_year + 1900, c.tm_mon + 1, c.tm_mday,
                  c.tm_hour, c.tm_min, c.tm_sec, static_cast<int>((seconds - whole) * 1000.0));
    return std::string(text);
  };
  std::mt19937_64 random(56);
  std::uniform_real_distribution<double> anyTime(-62167219200.0, 253402300799.0);
  std::vector<double> times = {
      -62167219200.0, 253402300799.5, 951782400.0,   951868799.999,
      978307199.25,   4107542400.0,   -2208988800.0, -1.0};  // 0000 and 9999's ends, 2000-02-29, 2100-03-01, 1900
  for (int i = 0; i < 20000; ++i) times.push_back(anyTime(random));
  for (double t : times) ASSERT_EQ(UTCStamp(t, UTCStampStyle::Milliseconds), reference(t)) << std::fixed << t;
}

// One reader of ISO 8601 times for property lists and movies: it reads what UTCStamp writes and
// what cameras write, and refuses a field out of range instead of letting it roll over.
TEST(Date, ISO8601TimesAreReadExactlyOrNotAtAll) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"2026-06-13T03:04:05Z", 1781319845},
      {"2026-06-13T05:04:05+02:00", 1781319845},
      {"2026-06-12T22:34:05-0430", 1781319845},
      {"2026-06-13T03:04:05.625Z", 1781319845.625},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"0001-01-01T00:00:00Z", Date::distantPast().timeIntervalSince1970()},
      {"4001-01-01T00:00:00Z", Date::distantFuture().timeIntervalSince1970()},
      {"2026-12-31T23:59:60Z", 1798761600},  // a leap second
      // Not dates: fields out of range, a missing or broken zone, other forms.
      {"2026-13-06T07:08:09Z", std::nullopt},
      {"2026-00-06T07:08:09Z", std::nullopt},
      {"2026-02-29T07:08:09Z", std::nullopt},
      {"2026-04-31T07:08:09Z", std::nullopt},
      {"2026-05-06T99:08:09Z", std::nullopt},
      {"2026-05-06T24:00:00Z", std::nullopt},
      {"2026-05-06T07:60:09Z", std::nullopt},
      {"2026-05-06T07:08:61Z", std::nullopt},
      {"2026-05-06T07:08:09", std::nullopt},
      {"2026-05-06T07:08:09+25:00", std::nullopt},
      {"2026-05-06T07:08:09Zjunk", std::nullopt},
      {"2026-05-06T07:08:09.Z", std::nullopt},
      {"2026-5-6T07:08:09Z", std::nullopt},
      {"+2026-05-06T07:08:09Z", std::nullopt},
      {"2026-05-06 07:08:09Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseISO8601(c.text), c.seconds) << c.text;
  for (double seconds : {0.0, 1781319845.0, -62135596800.0, 64092211200.0})
    EXPECT_EQ(parseISO8601(UTCStamp(seconds, UTCStampStyle::ISO8601)), seconds);
}
