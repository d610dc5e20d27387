// Adapters for declarative screens and the newer purchase interface: a view modifier that logs a
// screen view each time its view appears, and the logging of one verified transaction.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

struct Transaction;

struct LoggedAnalyticsModifier {
  std::string screenName;
  std::string screenClass;
  Value::Dictionary extraParameters;

  // The appearance action: "screen_view" with the extra parameters and the two screen parameters.
  void onAppear() const;
};

void ZIDLogTransactionFromStoreKit(const Transaction& transaction);
