// Video durations as clock text.
#include <cmath>
#include <cstdio>

#include "app/browser/picker/NSDateFormatter+PKAssetsPicker.h"

PKDateComponents dateComponetsWithTimeInterval(const DateFormatter& formatter, double interval) {
  (void)formatter;
  // A duration: fixed-length units, so the result does not depend on the day it is measured from.
  PKDateComponents c;
  double rest = std::fabs(interval);
  double sign = interval < 0 ? -1 : 1;
  c.day = static_cast<long>(std::floor(rest / 86400));
  rest -= 86400.0 * c.day;
  c.hour = static_cast<long>(std::floor(rest / 3600));
  rest -= 3600.0 * c.hour;
  c.minute = static_cast<long>(std::floor(rest / 60));
  rest -= 60.0 * c.minute;
  c.second = static_cast<long>(std::floor(rest));
  c.day *= static_cast<long>(sign);
  c.hour *= static_cast<long>(sign);
  c.minute *= static_cast<long>(sign);
  c.second *= static_cast<long>(sign);
  return c;
}

std::string pkassetsPickerStringFromTimeInterval(const DateFormatter& formatter, double interval) {
  PKDateComponents c = dateComponetsWithTimeInterval(formatter, interval);
  long h = c.day * 24 + c.hour;
  long m = c.minute;
  long s = std::lround(interval - 3600.0 * h - 60.0 * m);
  // Rounding up the last half second reaches the next minute: carry it rather than show ":60".
  if (s >= 60) {
    s -= 60;
    if (++m >= 60) {
      m -= 60;
      ++h;
    }
  }
  char text[64];
  if (h >= 1) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", h, m, s);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", m, s);
  }
  return text;
}
