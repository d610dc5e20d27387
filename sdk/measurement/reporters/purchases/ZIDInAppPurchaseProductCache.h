// The process-wide cache of store products, filled by products requests, and the one-shot
// products request that answers on a given queue.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/storekit/SKProductsRequest.h"

class DispatchQueue;

inline constexpr const char* kZIDInAppPurchaseCacheQueueLabel = "com.zoderi.zud.measurement.iap-cache";
// The cache starts afresh from an answer once it would hold this many entries.
inline constexpr size_t kZIDInAppPurchaseCacheLimit = 101;

using ZIDProductsByIdentifier = std::map<std::string, std::shared_ptr<SKProduct>>;
using ZIDProductsHandler = std::function<void(const std::optional<ZIDProductsByIdentifier>& products,
                                              const std::optional<std::set<std::string>>& invalidIdentifiers,
                                              const std::optional<Error>& error)>;

class ZIDProductsRequest : public SKProductsRequestDelegate, public std::enable_shared_from_this<ZIDProductsRequest> {
 public:
  // Runs the handler on the queue once; an empty identifier set fails at once with error code 1.
  static void requestProductsWithProductIdentifiers(const std::set<std::string>& identifiers,
                                                    std::shared_ptr<DispatchQueue> queue, ZIDProductsHandler handler);
  // nullptr when no store request can be made for the identifiers.
  static std::shared_ptr<ZIDProductsRequest> initWithProductIdentifiers(const std::set<std::string>& identifiers);
  // Keeps itself alive until the handler has run.
  void requestWithQueue(std::shared_ptr<DispatchQueue> queue, ZIDProductsHandler handler);

  void productsRequestDidReceiveResponse(SKProductsRequest& request, const SKProductsResponse& response) override;
  void requestDidFailWithError(SKProductsRequest& request, const Error& error) override;

  explicit ZIDProductsRequest(std::shared_ptr<SKProductsRequest> request) : request_(std::move(request)) {}

 private:
  void finish(const std::optional<ZIDProductsByIdentifier>& products,
              const std::optional<std::set<std::string>>& invalid, const std::optional<Error>& error);
  void clearInstance();

  std::mutex mutex_;
  std::shared_ptr<SKProductsRequest> request_;
  ZIDProductsHandler handler_;
  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<ZIDProductsRequest> self_;  // until the handler has run
};

class ZIDInAppPurchaseProductCache {
 public:
  static std::shared_ptr<ZIDInAppPurchaseProductCache> sharedInstance();
  ZIDInAppPurchaseProductCache();

  // A synchronous read on the cache queue; never call it from that queue.
  std::shared_ptr<SKProduct> cachedProductForProductIdentifier(const std::string& identifier);
  // Merges the answer into the cache, then hands it unchanged to the handler on the queue.
  void requestProductsWithProductIdentifiers(const std::set<std::string>& identifiers,
                                             std::shared_ptr<DispatchQueue> queue, ZIDProductsHandler handler);
  // Entry counts (tests and diagnostics).
  size_t productCount();
  size_t invalidIdentifierCount();

 private:
  void merge(const std::optional<ZIDProductsByIdentifier>& products,
             const std::optional<std::set<std::string>>& invalid);

  std::set<std::string> invalidIdentifiers_;  // cache queue only
  ZIDProductsByIdentifier products_;          // cache queue only
  std::shared_ptr<DispatchQueue> queue_;
};
