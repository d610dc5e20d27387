// Fixed-format date formatters.
#include "app/metadata/display/DateFormatter+Corvantis.h"

namespace {

// Both public formatters come from this helper, which sets the POSIX locale and then the pattern,
// so they differ only in format string.
DateFormatter fixedFormatter(const char* format) {
  DateFormatter formatter;
  formatter.setLocale(Locale::POSIXLocale());
  formatter.setDateFormat(format);
  return formatter;
}

}  // namespace

DateFormatter DateFormatterCorvantis::iso8601() { return fixedFormatter(kISO8601DateFormat); }
DateFormatter DateFormatterCorvantis::tiff() { return fixedFormatter(kTIFFDateFormat); }
