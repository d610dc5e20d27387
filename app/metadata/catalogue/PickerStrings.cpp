// Strings-table look-ups through the main bundle.
#include "app/metadata/catalogue/PickerStrings.h"

#include "platform/foundation/Bundle.h"

// Looks the key up in the main bundle's table; with no main bundle, the key itself is the answer.
std::string PKAssetsPickerLocalizedString(const std::string& key) {
  auto bundle = Bundle::mainBundle();
  if (!bundle) return key;
  return bundle->localizedStringForKey(key, "", "PKAssetsPicker");
}
