// Look-ups in the application's "PKAssetsPicker" strings table, the English text serving as key.
#pragma once

#include <string>

// The main bundle's translation of key in the table "PKAssetsPicker" with an empty value string,
// so that a missing translation gives the key itself.
std::string PKAssetsPickerLocalizedString(const std::string& key);
