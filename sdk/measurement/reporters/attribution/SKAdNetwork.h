// A stand-in for the platform's SKAdNetwork postback update: the application environment or tests
// decide how an update answers.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

inline constexpr const char* SKAdNetworkCoarseConversionValueHigh = "high";
inline constexpr const char* SKAdNetworkCoarseConversionValueMedium = "medium";
inline constexpr const char* SKAdNetworkCoarseConversionValueLow = "low";
inline constexpr const char* SKANErrorDomain = "SKANErrorDomain";

class SKAdNetwork {
 public:
  SKAdNetwork() = delete;
  using Completion = std::function<void(const std::optional<Error>& error)>;
  using Handler =
      std::function<void(int64_t fineValue, const std::string& coarseValue, bool lockWindow, Completion completion)>;

  // Without a handler the update succeeds at once.
  static void updatePostbackConversionValue(int64_t fineValue, const std::string& coarseValue, bool lockWindow,
                                            Completion completion);
  static void setHandler(Handler handler);
  // The app's registration for ad-network attribution; the stand-in counts the calls.
  static void registerAppForAdNetworkAttribution();
  static int registrationCount();
};
