// Store products and their introductory offers, as the store answers them (the platform's
// SKProduct and SKProductDiscount); tests and the sample session make them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Locale.h"

enum class SKProductDiscountPaymentMode : long { PayAsYouGo = 0, PayUpFront = 1, FreeTrial = 2 };

struct SKProductDiscount {
  std::optional<Decimal> price;
  Locale priceLocale{"en_US"};
  SKProductDiscountPaymentMode paymentMode = SKProductDiscountPaymentMode::PayAsYouGo;
};

struct SKProduct {
  std::string productIdentifier;
  std::optional<Decimal> price;
  Locale priceLocale{"en_US"};
  std::optional<std::string> localizedTitle;
  std::shared_ptr<SKProductDiscount> introductoryPrice;
};
