// Date formatting: fixed formats stay Gregorian and POSIX under any device calendar; styles follow the locale.
#include "platform/foundation/DateFormatter.h"

#include <gtest/gtest.h>

#include <cstdio>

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

// The styled texts a thread reuses are each its own date's, in its zone: dates met again after more
// others than are kept, dates a second apart, and the same date once the zone has changed.
TEST_F(DateFormatterTest, StyledTextsReusedAreTheirOwnDates) {
  auto fresh = [](Date date) {
    DateFormatter formatter;
    formatter.setDateStyle(DateFormatterStyle::Short);
    formatter.setTimeStyle(DateFormatterStyle::Short);
    return formatter.stringFromDate(date);
  };
  auto styled = [](Date date) {
    return DateFormatter::localizedStringFromDate(date, DateFormatterStyle::Short, DateFormatterStyle::Short);
  };
  for (const char* zone : {"UTC", "America/New_York"}) {
    TimeZone::setDefault(*TimeZone::timeZoneWithName(zone));
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 12; ++i) {
        int day = round == 1 ? 11 - i : i;  // the second round meets the last dates first
        Date date(kMay2024 + day * 86400.0 + day * 60);
        EXPECT_EQ(styled(date), fresh(date)) << zone << " day " << day;
        EXPECT_EQ(styled(Date(date.timeIntervalSince1970() + 1)), fresh(date)) << zone << " day " << day;
      }
    }
  }
  EXPECT_EQ(styled(Date(kMay2024)).substr(0, 12), "5/1/24, 6:20");  // New York's, not UTC's kept before
}

// The short styles written without ICU are ICU's own in every zone without rules (offsets either
// side of UTC, by minutes), and locales and zones the table leaves out still get ICU's text.
TEST_F(DateFormatterTest, ShortStylesAreICUsInEveryZone) {
  for (const char* locale : {"en_US", "de_DE", "ar_EG", "bn_BD", "fa_IR", "th_TH", "haw", "en-US"}) {
    Locale::setCurrentLocale(Locale(locale));
    for (int offset : {0, -(3 * 3600 + 30 * 60), 13 * 3600 + 45 * 60, -12 * 3600, 5 * 3600 + 45 * 60}) {
      TimeZone::setDefault(TimeZone::timeZoneForSecondsFromGMT(offset));
      DateFormatter fresh;  // ICU's formatter
      fresh.setDateStyle(DateFormatterStyle::Short);
      fresh.setTimeStyle(DateFormatterStyle::Short);
      for (double seconds : {kMay2024, kMay2024 + 0.75, -0.25, 951782400.0 - 1, 253402300799.0, -12219292800.0 - 1}) {
        Date date(seconds);
        EXPECT_EQ(DateFormatter::localizedStringFromDate(date, DateFormatterStyle::Short, DateFormatterStyle::Short),
                  fresh.stringFromDate(date))
            << locale << " " << offset << " " << seconds;
      }
    }
  }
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

// Reading the fields of a fixed numeric form directly gives what parsing its text gives, in zones
// with and without summer time, across their changes (a skipped hour, a repeated one), on days a
// month does not have and at the ends of the calendar.
TEST_F(DateFormatterTest, FieldsGiveWhatTheirTextParsesTo) {
  struct Day {
    int year, month, day;
  };
  const Day days[] = {{2024, 3, 31}, {2024, 10, 27}, {2024, 3, 10}, {2024, 11, 3},  {2024, 4, 7},
                      {2024, 10, 6}, {2024, 2, 29},  {2023, 2, 29}, {1900, 2, 29},  {2000, 2, 29},
                      {2024, 4, 31}, {2024, 12, 31}, {1, 1, 1},     {9999, 12, 31}, {1970, 1, 1}};
  int compared = 0, refused = 0;
  for (const char* zoneName :
       {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "Pacific/Apia"}) {
    auto zone = TimeZone::timeZoneWithName(zoneName);
    ASSERT_TRUE(zone) << zoneName;
    for (const TimeZone& z : {*zone, TimeZone::timeZoneForSecondsFromGMT(-(3 * 3600 + 30 * 60))}) {
      DateFormatter formatter;
      formatter.setDateFormat("yyyy:MM:dd HH:mm:ss");
      formatter.setTimeZone(z);
      for (const Day& d : days) {
        for (int minutes = 0; minutes < 24 * 60; minutes += 15) {
          int hour = minutes / 60, minute = minutes % 60, second = minutes % 7 == 0 ? 59 : 0;
          char text[32];
          std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", d.year, d.month, d.day, hour, minute,
                        second);
          auto parsed = formatter.dateFromString(text);
          auto fields = formatter.dateFromFields(d.year, d.month, d.day, hour, minute, second);
          ASSERT_EQ(parsed.has_value(), fields.has_value()) << z.name() << " " << text;
          if (parsed) {
            EXPECT_EQ(parsed->timeIntervalSince1970(), fields->timeIntervalSince1970()) << z.name() << " " << text;
            ++compared;
          } else {
            ++refused;
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 10000);
  EXPECT_GT(refused, 100);  // the days a month does not have, at least
  // Without a fixed format there is nothing to read the fields in.
  DateFormatter styled;
  styled.setDateStyle(DateFormatterStyle::Short);
  EXPECT_FALSE(styled.dateFromFields(2024, 5, 1, 10, 20, 30));
}

TEST_F(DateFormatterTest, AMovedFormatterKeepsItsFormatAndZone) {
  DateFormatter first;
  first.setTimeZone(*TimeZone::timeZoneWithName("Asia/Tokyo"));
  first.setDateFormat("yyyy-MM-dd HH:mm");
  EXPECT_EQ(first.stringFromDate(Date(kMay2024)), "2024-05-01 19:20");  // built before the move
  DateFormatter second(std::move(first));
  EXPECT_EQ(second.stringFromDate(Date(kMay2024)), "2024-05-01 19:20");
  DateFormatter third;
  third = std::move(second);
  EXPECT_EQ(third.dateFromString("2024-05-01 19:20")->timeIntervalSince1970(), kMay2024 - 30);
  third.setTimeZone(TimeZone::UTC());  // and its setters still rebuild it
  EXPECT_EQ(third.stringFromDate(Date(kMay2024)), "2024-05-01 10:20");
}
