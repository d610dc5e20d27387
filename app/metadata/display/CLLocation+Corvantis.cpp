// ISO 6709 parsing.
#include <cmath>
#include <string>

#include "app/metadata/display/CLLocation+Corvantis.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Value.h"

namespace {

// Reads latitude, longitude and an optional altitude from ISO 6709 text with three patterns that
// differ in how many digits stand before the decimals. The Form paired with each pattern tells
// toDegrees how to unpack those digits into decimal degrees. Altitude skips that step and is taken
// as the number written.
enum class Form { Degrees, DegreesMinutes, DegreesMinutesSeconds };

double numberOf(const std::string& text) { return Value(text).doubleValue(); }

double toDegrees(double signedValue, Form form) {
  // The split works on the magnitude and puts the sign back at the end: floor(-4030 / 100) would
  // give -41 degrees, not -40.
  double v = std::fabs(signedValue);
  double sign = signedValue < 0 ? -1.0 : 1.0;
  switch (form) {
    case Form::Degrees: return signedValue;
    case Form::DegreesMinutes: {
      // For +4042.768 this gives 40 degrees and 42.768 minutes, so 40 + 0.7128 = 40.7128.
      double degrees = std::floor(v / 100);
      return sign * (degrees + (v - 100 * degrees) / 60);
    }
    case Form::DegreesMinutesSeconds: {
      // For +404246.08 this gives 40 degrees, 4042 mod 100 = 42 minutes and 46.08 seconds, so
      // 40.7128 again.
      double degrees = std::floor(v / 10000);
      double minutes = std::fmod(std::floor(v / 100), 100);
      double seconds = v - 100 * std::floor(v / 100);
      return sign * (degrees + minutes / 60 + seconds / 3600);
    }
  }
  return signedValue;
}

}  // namespace

CLLocation CLLocationCorvantis::locationForIso6709String(std::string_view text) {
  double latitude = 0, longitude = 0, altitude = 0;
  if (!text.empty()) {
    static const std::pair<std::shared_ptr<RegularExpression>, Form> kPatterns[] = {
        {RegularExpression::regularExpressionWithPattern(
             R"(([\+-][0-9]{2}(.[0-9]{1,4})?)([\+-][0-9]{3}(.[0-9]{1,4})?)([\+-][0-9]{1,3}(.[0-9]{1,3})?)?)", 0),
         Form::Degrees},
        {RegularExpression::regularExpressionWithPattern(
             R"(([\+-][0-9]{4}(.[0-9]{1,4})?)([\+-][0-9]{5}(.[0-9]{1,4})?)([\+-][0-9]{1,3}(.[0-9]{1,3})?)?)", 0),
         Form::DegreesMinutes},
        {RegularExpression::regularExpressionWithPattern(
             R"(([\+-][0-9]{6}(.[0-9]{1,4})?)([\+-][0-9]{7}(.[0-9]{1,4})?)([\+-][0-9]{1,3}(.[0-9]{1,3})?)?)", 0),
         Form::DegreesMinutesSeconds},
    };
    // Groups 1, 3 and 5 hold the whole signed numbers; the even groups are their decimals and are
    // not read.
    auto group = [&](const TextCheckingResult& match, size_t index) {
      return numberOf(Text::substringWithRange(text, match.rangeAtIndex(index)));
    };
    // A later match, and a later form that matches at all, replaces what earlier ones read.
    for (const auto& [pattern, form] : kPatterns) {
      for (const auto& match : pattern->matchesInString(text)) {
        // Clearing first keeps a match without an altitude from inheriting the altitude of an
        // earlier match.
        latitude = longitude = altitude = 0;
        if (match.rangeAtIndex(1).found()) latitude = toDegrees(group(match, 1), form);
        if (match.rangeAtIndex(3).found()) longitude = toDegrees(group(match, 3), form);
        if (match.rangeAtIndex(5).found()) altitude = group(match, 5);
      }
    }
  }
  return CLLocation(CLLocationCoordinate2DMake(latitude, longitude), altitude, 0, 0, Date::now());
}
