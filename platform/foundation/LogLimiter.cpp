// Rate limiting of repeated log lines.
#include "platform/foundation/LogLimiter.h"

#include "platform/foundation/Clock.h"

bool LogLimiter::shouldLog(const std::string& kind, uint64_t* heldBack) {
  double now = Clock::uptime();
  std::lock_guard lock(mutex_);
  auto [entry, first] = kinds_.try_emplace(kind);
  Kind& k = entry->second;
  // A clock that went back (another time line in tests) counts as the interval being over.
  if (!first && now >= k.lastLogged && now - k.lastLogged < interval_) {
    ++k.heldBack;
    return false;
  }
  if (heldBack) *heldBack = k.heldBack;
  k.heldBack = 0;
  k.lastLogged = now;
  return true;
}

void LogLimiter::reset() {
  std::lock_guard lock(mutex_);
  kinds_.clear();
}

std::string LogLimiter::heldBackText(uint64_t heldBack) {
  if (heldBack == 0) return "";
  return " (" + std::to_string(heldBack) + " more since the last report)";
}
