// Reading the App Store receipt: the raw file is scanned for the DER byte patterns of its attribute
// records and the value after each pattern is taken. Every read is bounds-checked, since the file
// comes from outside: damaged bytes give fewer results, never a read past the data.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "sdk/measurement/reporters/purchases/ZIDInAppPurchaseItem.h"

using ZIDInAppPurchaseItems = std::vector<std::shared_ptr<ZIDInAppPurchaseItem>>;

// A pattern entry of 255 matches any byte and captures it.
inline constexpr int kZIDReceiptWildcard = 255;
using ZIDReceiptPattern = std::vector<int>;

// The bytes that follow the pattern at offset, as many as the last captured byte says; nullopt
// when the pattern does not match there or the value would run past the data.
std::optional<Data> ZIDReceiptPatternValue(const ZIDReceiptPattern& pattern, const Data& data, int64_t offset);

// The purchase records of a receipt; nullopt for empty data.
std::optional<ZIDInAppPurchaseItems> ZIDInAppPurchaseItemsFromReceipt(const Data& receipt);

// The items of a product and/or purchased at a date, ascending by purchase date; nullopt without
// items or with neither a product identifier nor a date.
std::optional<ZIDInAppPurchaseItems> ZIDInAppPurchaseItemsSelect(const ZIDInAppPurchaseItems& items,
                                                                 const std::string& productIdentifier,
                                                                 const std::optional<Date>& date);
// A receipt date text ("2024-01-02T03:04:05Z"), or nullopt.
std::optional<Date> ZIDReceiptDateFromString(const std::optional<std::string>& text);

// Whether the receipt belongs to this app on this device, and whether its original application
// version is the running bundle version: computed once per process.
bool ZIDIsReceiptValidForDevice();
bool ZIDIsOriginalAppVersionSameAsCurrent();
// The computations themselves (each call reads the receipt again).
bool ZIDComputeReceiptValidForDevice();
bool ZIDComputeOriginalAppVersionSameAsCurrent();

// The bytes of the App Store receipt at ZMAEU's receipt URL; nullopt when there is no URL or file.
std::optional<Data> ZIDReceiptData();
