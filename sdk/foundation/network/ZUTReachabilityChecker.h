// Watches the reachability of one host and tells its delegate when the derived status changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/network/SCNetworkReachability.h"

enum ZUTReachabilityStatus : int32_t {
  kZUTReachabilityUnknown = 0,
  kZUTReachabilityNotReachable = 1,
  kZUTReachabilityViaWifi = 2,
  kZUTReachabilityViaCellular = 3,
};

// The platform functions the checker calls; tests and other platforms may install their own.
struct ZUTReachabilityApi {
  SCNetworkReachabilityRef (*createWithNameFn)(const void* allocator, const char* host);
  bool (*setCallbackFn)(SCNetworkReachabilityRef, SCNetworkReachabilityCallBack, const SCNetworkReachabilityContext*);
  bool (*scheduleWithRunLoopFn)(SCNetworkReachabilityRef, RunLoop&, const char* mode);
  bool (*unscheduleFromRunLoopFn)(SCNetworkReachabilityRef, RunLoop&, const char* mode);
  void (*releaseFn)(SCNetworkReachabilityRef);
};

// The table of the platform's own functions.
const ZUTReachabilityApi* ZUTDefaultReachabilityApi();

class ZUTReachabilityChecker;

class ZUTReachabilityDelegate {
 public:
  virtual ~ZUTReachabilityDelegate() = default;
  virtual void reachabilityStatusChanged(ZUTReachabilityChecker* reachability, ZUTReachabilityStatus status) = 0;
};

// Text of a status in log lines.
const char* ZUTReachabilityStatusString(ZUTReachabilityStatus status);

class ZUTReachabilityChecker {
 public:
  // Null, with an error logged, for an empty host.
  static std::unique_ptr<ZUTReachabilityChecker>
  initWithReachabilityDelegate(std::weak_ptr<ZUTReachabilityDelegate> delegate, const std::string& host);
  ~ZUTReachabilityChecker();
  ZUTReachabilityChecker(const ZUTReachabilityChecker&) = delete;
  ZUTReachabilityChecker& operator=(const ZUTReachabilityChecker&) = delete;

  // Begins monitoring on the main run loop; true also when it already runs.
  bool start();
  // Ends monitoring and returns the status to unknown, without telling the delegate.
  void stop();
  bool isActive() const { return reachability_ != nullptr; }

  // Refused (logged) while monitoring.
  void setReachabilityApi(const ZUTReachabilityApi* api);
  const ZUTReachabilityApi* reachabilityApi() const { return reachabilityApi_; }
  void setReachabilityDelegate(std::weak_ptr<ZUTReachabilityDelegate> delegate) {
    reachabilityDelegate_ = std::move(delegate);
  }
  std::weak_ptr<ZUTReachabilityDelegate> reachabilityDelegate() const { return reachabilityDelegate_; }

  static ZUTReachabilityStatus statusForFlags(SCNetworkReachabilityFlags flags);
  // The platform callback's entry.
  void reachabilityFlagsChanged(SCNetworkReachabilityFlags flags);

  SCNetworkReachabilityRef reachability() const { return reachability_; }
  ZUTReachabilityStatus reachabilityStatus() const { return reachabilityStatus_; }
  void setReachabilityStatus(ZUTReachabilityStatus status) { reachabilityStatus_ = status; }
  const std::string& host() const { return host_; }

 private:
  ZUTReachabilityChecker(std::weak_ptr<ZUTReachabilityDelegate> delegate, std::string host);

  ZUTReachabilityStatus reachabilityStatus_ = kZUTReachabilityUnknown;
  const ZUTReachabilityApi* reachabilityApi_;  // never owned
  SCNetworkReachabilityRef reachability_ = nullptr;
  std::string host_;
  std::weak_ptr<ZUTReachabilityDelegate> reachabilityDelegate_;
};
