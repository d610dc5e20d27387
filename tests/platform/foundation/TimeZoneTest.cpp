// Time zones: the fixed-offset names answered without ICU's zone data agree with what ICU answers
// for them, and named zones still go through ICU.
#include "platform/foundation/TimeZone.h"

#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <memory>

namespace {

int icuOffset(const std::string& name, Date date) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone->getOffset(date.timeIntervalSince1970() * 1000.0, false, raw, dst, status);
  EXPECT_TRUE(U_SUCCESS(status)) << name;
  return (raw + dst) / 1000;
}

}  // namespace

TEST(TimeZoneTest, FixedOffsetsAgreeWithICU) {
  const Date winter = Date::dateWithTimeIntervalSince1970(1704067200),
             summer = Date::dateWithTimeIntervalSince1970(1719792000);
  struct Case {
    const char* name;
    int offset;
  } cases[] = {{"UTC", 0},          {"GMT", 0},      {"GMT+0130", 5400}, {"GMT-0800", -28800},
               {"GMT+2359", 86340}, {"GMT+2", 7200}, {"Europe/Paris", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto zone = TimeZone::timeZoneWithName(c.name);
    ASSERT_TRUE(zone);
    for (Date date : {winter, summer}) EXPECT_EQ(zone->secondsFromGMTForDate(date), icuOffset(c.name, date));
    if (c.offset) { EXPECT_EQ(zone->secondsFromGMTForDate(winter), c.offset); }
  }
  EXPECT_EQ(TimeZone::timeZoneForSecondsFromGMT(-12600).secondsFromGMTForDate(summer), -12600);
  EXPECT_EQ(TimeZone::timeZoneForSecondsFromGMT(-12600).name(), "GMT-0330");
  // Names that only look like fixed offsets are ICU's to judge.
  for (const char* name : {"GMT+2460", "GMT+12a0", "UTC+0100x", "Not/AZone"})
    EXPECT_FALSE(TimeZone::timeZoneWithName(name)) << name;
}
