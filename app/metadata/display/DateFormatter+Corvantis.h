// The two fixed-format date formatters of the metadata screens: ISO 8601 and the Exif/TIFF date-time form.
#pragma once

#include "platform/foundation/DateFormatter.h"

inline constexpr const char* kISO8601DateFormat = "yyyy-MM-dd'T'HH:mm:ssZ";
inline constexpr const char* kTIFFDateFormat = "yyyy:MM:dd HH:mm:ss";

struct DateFormatterCorvantis {
  // Each call makes a new formatter in the device time zone. Being fixed formats, they read and write
  // in the POSIX locale and the Gregorian calendar, so a device set to another calendar still writes
  // "2023:04:15 10:20:30" for that day.
  static DateFormatter iso8601();
  static DateFormatter tiff();
};
