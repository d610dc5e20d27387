// A stand-in for the platform's AdServices attribution: whether the framework is linked, and the
// attribution token it hands out (fed by the application environment or by tests).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

class AAAttribution {
 public:
  AAAttribution() = delete;
  using TokenSource = std::function<std::optional<std::string>(Error* error)>;

  // Linked when a token source is installed (the class is then found by name).
  static bool isLinked();
  // nullopt with the error filled when no token can be had.
  static std::optional<std::string> attributionTokenWithError(Error* error);
  // nullptr unlinks.
  static void setTokenSource(TokenSource source);
};
