// The transport's reachability monitor on the zero IPv4 address.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/network/SCNetworkReachability.h"

class DispatchQueue;

class ZTRReachability {
 public:
  static std::shared_ptr<ZTRReachability> sharedInstance();
  // The latest changed flags when one arrived (and was not 0), else the flags read at start.
  static uint32_t currentFlags();

  ZTRReachability();
  ~ZTRReachability();
  ZTRReachability(const ZTRReachability&) = delete;
  ZTRReachability& operator=(const ZTRReachability&) = delete;

  uint32_t flags() const;
  uint32_t callbackFlags() const;
  // What a change callback does: keeps the new flags (only when they differ).
  void reachabilityChanged(uint32_t flags);
  const std::shared_ptr<DispatchQueue>& reachabilityQueue() const { return reachabilityQueue_; }

 private:
  SCNetworkReachabilityRef reachabilityRef_ = nullptr;
  std::shared_ptr<DispatchQueue> reachabilityQueue_;
  uint32_t flags_ = 0;          // written and read on reachabilityQueue_
  uint32_t callbackFlags_ = 0;  // written and read on reachabilityQueue_
};
