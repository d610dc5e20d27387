// The AdServices stand-in's token source.
#include "sdk/measurement/reporters/attribution/AAAttribution.h"

#include <mutex>

namespace {
// Keeps one process-wide token source behind a mutex and answers token requests through it, or
// with an error when none is installed.
std::mutex gSourceMutex;
AAAttribution::TokenSource gSource;
}  // namespace

bool AAAttribution::isLinked() {
  std::lock_guard lock(gSourceMutex);
  return static_cast<bool>(gSource);
}

std::optional<std::string> AAAttribution::attributionTokenWithError(Error* error) {
  TokenSource source;
  {
    std::lock_guard lock(gSourceMutex);
    // The source is copied so that it runs outside the lock; one that calls setTokenSource itself
    // would otherwise deadlock.
    source = gSource;
  }
  if (!source) {
    if (error) *error = Error("AAAttributionErrorDomain", 1, {});
    return std::nullopt;
  }
  return source(error);
}

void AAAttribution::setTokenSource(TokenSource source) {
  std::lock_guard lock(gSourceMutex);
  gSource = std::move(source);
}
