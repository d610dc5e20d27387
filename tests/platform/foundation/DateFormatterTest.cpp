// Date formatting: fixed formats stay Gregorian and POSIX under any device calendar; styles follow the locale.
#include "platform/foundation/DateFormatter.h"

#include <gtest/gtest.h>

#include "platform/foundation/DeviceSettings.h"

namespace {

// Restores the device settings that a test changes.
class DateFormatterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    DeviceSettings::resetToDefaults();
    TimeZone::resetDefault();
  }
};

// 2024-05-01 10:20:30 UTC
constexpr double kMay2024 = 1714558830.0;

}  // namespace

TEST_F(DateFormatterTest, FixedFormatsIgnoreTheDeviceCalendar) {
  struct Case {
    const char* format;
    const char* text;
  };
  const Case cases[] = {
      {"yyyy:MM:dd HH:mm:ss", "2024:05:01 10:20:30"},
      {"yyyy-MM-dd'T'HH:mm:ssZ", "2024-05-01T10:20:30+0000"},
      {"yyyy-MM-dd", "2024-05-01"},
      {"yyyy-MM-dd HH:mm:ss", "2024-05-01 10:20:30"},
      {"EEE, dd MMM yyyy HH:mm:ss", "Wed, 01 May 2024 10:20:30"},
  };
  for (const char* device : {"en_US", "ja_JP@calendar=japanese", "th_TH", "ar_SA", "fa_IR"}) {
    Locale::setCurrentLocale(Locale(device));
    for (const auto& c : cases) {
      DateFormatter formatter;
      formatter.setTimeZone(TimeZone::UTC());
      formatter.setDateFormat(c.format);
      EXPECT_EQ(formatter.stringFromDate(Date(kMay2024)), c.text) << device << " " << c.format;
      auto parsed = formatter.dateFromString(c.text);
      ASSERT_TRUE(parsed) << device << " " << c.format;
      double expected = std::string(c.format) == "yyyy-MM-dd" ? 1714521600.0 : kMay2024;
      EXPECT_EQ(parsed->timeIntervalSince1970(), expected) << device << " " << c.format;
    }
  }
  // Even an explicitly non-Gregorian locale on the formatter keeps fixed formats Gregorian.
  DateFormatter formatter;
  formatter.setLocale(Locale("th_TH@calendar=buddhist"));
  formatter.setTimeZone(TimeZone::UTC());
  formatter.setDateFormat("yyyy");
  EXPECT_EQ(formatter.stringFromDate(Date(kMay2024)), "2024");
}

TEST_F(DateFormatterTest, TimeZonesShiftTheText) {
  DateFormatter formatter;
  formatter.setDateFormat("yyyy-MM-dd'T'HH:mm:ssZ");
  EXPECT_EQ(formatter.timeZone().name(), "UTC");  // the default device zone
  formatter.setTimeZone(*TimeZone::timeZoneWithName("Europe/Paris"));
  EXPECT_EQ(formatter.stringFromDate(Date(kMay2024)), "2024-05-01T12:20:30+0200");
  formatter.setTimeZone(TimeZone::timeZoneForSecondsFromGMT(-(5 * 3600 + 30 * 60)));
  EXPECT_EQ(formatter.stringFromDate(Date(kMay2024)), "2024-05-01T04:50:30-0530");
  // Text with an offset parses to the same instant whatever the formatter's zone.
  EXPECT_EQ(formatter.dateFromString("2024-05-01T12:20:30+0200")->timeIntervalSince1970(), kMay2024);

  // The device settings' zone, unless the process sets its own default.
  DeviceSettings settings = DeviceSettings::current();
  settings.timeZoneName = "Asia/Tokyo";
  DeviceSettings::setCurrent(settings);
  DateFormatter device;
  device.setDateFormat("HH:mm");
  EXPECT_EQ(device.stringFromDate(Date(kMay2024)), "19:20");
  EXPECT_EQ(TimeZone::defaultTimeZone().secondsFromGMTForDate(Date(kMay2024)), 9 * 3600);
  TimeZone::setDefault(*TimeZone::timeZoneWithName("America/New_York"));
  EXPECT_EQ(TimeZone::defaultTimeZone().name(), "America/New_York");
  EXPECT_FALSE(TimeZone::timeZoneWithName("Not/AZone"));
}

TEST_F(DateFormatterTest, ParsingIsStrict) {
  DateFormatter formatter;
  formatter.setTimeZone(TimeZone::UTC());
  formatter.setDateFormat("yyyy:MM:dd HH:mm:ss");
  for (const char* bad :
       {"", "2024:13:01 00:00:00", "2024:05:01", "2024:05:01 10:20:30 trailing", "garbage", "2024-05-01 10:20:30"}) {
    EXPECT_FALSE(formatter.dateFromString(bad)) << bad;
  }
  DateFormatter unset;
  EXPECT_EQ(unset.stringFromDate(Date(kMay2024)), "");
  EXPECT_FALSE(unset.dateFromString("2024"));
}

TEST_F(DateFormatterTest, StylesFollowTheLocale) {
  TimeZone::setDefault(TimeZone::UTC());
  EXPECT_EQ(DateFormatter::localizedStringFromDate(Date(kMay2024), DateFormatterStyle::Short, DateFormatterStyle::None),
            "5/1/24");
  EXPECT_EQ(
      DateFormatter::localizedStringFromDate(Date(kMay2024), DateFormatterStyle::Medium, DateFormatterStyle::None),
      "May 1, 2024");
  EXPECT_EQ(DateFormatter::localizedStringFromDate(Date(kMay2024), DateFormatterStyle::None, DateFormatterStyle::None),
            "");
  Locale::setCurrentLocale(Locale("de_DE"));
  EXPECT_EQ(
      DateFormatter::localizedStringFromDate(Date(kMay2024), DateFormatterStyle::Short, DateFormatterStyle::Short),
      "01.05.24, 10:20");
  // Styles keep the locale's own calendar: the Buddhist year in Thai.
  Locale::setCurrentLocale(Locale("th_TH"));
  EXPECT_NE(DateFormatter::localizedStringFromDate(Date(kMay2024), DateFormatterStyle::Long, DateFormatterStyle::None)
                .find("2567"),
            std::string::npos);
}

TEST_F(DateFormatterTest, ISOZoneFormsReadZulu) {
  DateFormatter formatter;
  formatter.setTimeZone(TimeZone::timeZoneForSecondsFromGMT(0));
  formatter.setDateFormat("yyyy-MM-dd'T'HH:mm:ssZZZZZ");
  EXPECT_EQ(formatter.stringFromDate(Date(kMay2024)), "2024-05-01T10:20:30Z");
  EXPECT_EQ(formatter.dateFromString("2024-05-01T10:20:30Z")->timeIntervalSince1970(), kMay2024);
  EXPECT_EQ(formatter.dateFromString("2024-05-01T12:20:30+02:00")->timeIntervalSince1970(), kMay2024);
  formatter.setDateFormat("yyyy-MM-dd HH:mm:ss.SSS");
  EXPECT_EQ(formatter.stringFromDate(Date(kMay2024 + 0.25)), "2024-05-01 10:20:30.250");
}
