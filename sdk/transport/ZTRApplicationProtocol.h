// The application services the transport needs: background tasks and the background flag.
#pragma once

#include <functional>
#include <string>

using ZTRBackgroundIdentifier = long;
inline constexpr ZTRBackgroundIdentifier ZTRBackgroundIdentifierInvalid = 0;

class ZTRApplicationProtocol {
 public:
  virtual ~ZTRApplicationProtocol() = default;
  virtual ZTRBackgroundIdentifier beginBackgroundTaskWithName(const std::string& name,
                                                              std::function<void()> expirationHandler) = 0;
  virtual void endBackgroundTask(ZTRBackgroundIdentifier identifier) = 0;
  virtual bool isRunningInBackground() const = 0;
};
