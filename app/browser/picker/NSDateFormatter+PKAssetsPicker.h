// Video durations as clock text ("1:15", "1:02:05").
#pragma once

#include <string>

class DateFormatter;

// Calendar components between now and now plus the interval; whole days are carried in day.
struct PKDateComponents {
  long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
PKDateComponents dateComponetsWithTimeInterval(const DateFormatter& formatter, double interval);

// "%ld:%02ld:%02ld" from one hour on, else "%ld:%02ld"; seconds rounded half away from zero.
// Durations of a day or more count their days as hours.
std::string pkassetsPickerStringFromTimeInterval(const DateFormatter& formatter, double interval);
