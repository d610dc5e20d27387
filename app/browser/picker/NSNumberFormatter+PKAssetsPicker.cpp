// Asset counts as decimal text.
#include "app/browser/picker/NSNumberFormatter+PKAssetsPicker.h"
#include "platform/foundation/NumberFormatter.h"

// Overwrites the style and locale of the caller's formatter before formatting, and both settings
// stay on it after the call.
std::string pkassetsPickerStringFromAssetsCount(NumberFormatter& formatter, size_t count) {
  formatter.setNumberStyle(NumberFormatterStyle::Decimal);
  formatter.setLocale(Locale::currentLocale());
  return formatter.stringFromNumber(Value(static_cast<uint64_t>(count)));
}
