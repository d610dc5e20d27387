// Times as UTC calendar text.
#include "platform/foundation/Date.h"

#include <cmath>
#include <cstdio>
#include <ctime>

std::string UTCStamp(double secondsSince1970, UTCStampStyle style) {
  double whole = std::floor(secondsSince1970);
  time_t seconds = static_cast<time_t>(whole);
  struct tm t {};
  gmtime_r(&seconds, &t);
  char text[80];
  int year = t.tm_year + 1900, month = t.tm_mon + 1;
  switch (style) {
    case UTCStampStyle::ISO8601:
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, t.tm_mday, t.tm_hour, t.tm_min,
                    t.tm_sec);
      break;
    case UTCStampStyle::Description:
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d +0000", year, month, t.tm_mday, t.tm_hour,
                    t.tm_min, t.tm_sec);
      break;
    case UTCStampStyle::Milliseconds: {
      int millis = static_cast<int>((secondsSince1970 - whole) * 1000.0);
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, t.tm_mday, t.tm_hour,
                    t.tm_min, t.tm_sec, millis < 0 ? 0 : (millis > 999 ? 999 : millis));
      break;
    }
  }
  return text;
}
