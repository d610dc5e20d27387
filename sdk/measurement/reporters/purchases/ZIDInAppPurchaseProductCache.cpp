// Products requests and the product cache.
#include "sdk/measurement/reporters/purchases/ZIDInAppPurchaseProductCache.h"

#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sdk/measurement/model/util/NSError+ZIDAdditions.h"

// Asks the store for products by identifier and keeps the answers in a shared cache. A request
// stores its handler and queue, starts the platform request and answers through `finish`,
// whichever delegate callback arrives. The cache passes its own queue to that request, so `merge`
// runs there, and the lookups and counts read synchronously on the same queue instead of taking a
// lock. After the merge the answer moves on to the caller's queue.
void ZIDProductsRequest::requestProductsWithProductIdentifiers(const std::set<std::string>& identifiers,
                                                               std::shared_ptr<DispatchQueue> queue,
                                                               ZIDProductsHandler handler) {
  if (!queue || !handler) return;
  auto request = initWithProductIdentifiers(identifiers);
  if (!request) {
    // The failure also goes through the queue, so the handler does not run inside this call.
    queue->async(
        [handler] { handler(std::nullopt, std::nullopt, zid_errorWithCode(1, "Invalid product identifiers.")); });
    return;
  }
  request->requestWithQueue(std::move(queue), std::move(handler));
}

std::shared_ptr<ZIDProductsRequest>
ZIDProductsRequest::initWithProductIdentifiers(const std::set<std::string>& identifiers) {
  if (identifiers.empty()) return nullptr;
  auto platformRequest = SKProductsRequest::initWithProductIdentifiers(identifiers);
  if (!platformRequest) return nullptr;
  return std::make_shared<ZIDProductsRequest>(std::move(platformRequest));
}

void ZIDProductsRequest::requestWithQueue(std::shared_ptr<DispatchQueue> queue, ZIDProductsHandler handler) {
  if (!queue || !handler) return;
  std::shared_ptr<SKProductsRequest> request;
  {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    queue_ = std::move(queue);
    // The platform request gets just a weak delegate and the static entry point drops its pointer
    // on return, so this self-reference keeps the object alive until `clearInstance`.
    self_ = shared_from_this();
    // The copy lets `start` run after the lock is released. `finish` takes the same non-recursive
    // mutex, so an answer given from inside `start` would otherwise deadlock.
    request = request_;
  }
  if (!request) return;
  request->setDelegate(weak_from_this());
  request->start();
}

void ZIDProductsRequest::productsRequestDidReceiveResponse(SKProductsRequest& /*request*/,
                                                           const SKProductsResponse& response) {
  ZIDProductsByIdentifier products;
  for (const auto& product : response.products) {
    if (product && !product->productIdentifier.empty()) products[product->productIdentifier] = product;
  }
  std::set<std::string> invalid(response.invalidProductIdentifiers.begin(), response.invalidProductIdentifiers.end());
  finish(products, invalid, std::nullopt);
}

void ZIDProductsRequest::requestDidFailWithError(SKProductsRequest& /*request*/, const Error& error) {
  finish(std::nullopt, std::nullopt, error);
}

void ZIDProductsRequest::finish(const std::optional<ZIDProductsByIdentifier>& products,
                                const std::optional<std::set<std::string>>& invalid,
                                const std::optional<Error>& error) {
  ZIDProductsHandler handler;
  std::shared_ptr<DispatchQueue> queue;
  std::shared_ptr<ZIDProductsRequest> keep;
  {
    std::lock_guard lock(mutex_);
    if (!handler_ || !queue_) return;  // already answered
    handler = handler_;
    queue = queue_;
    // `clearInstance` resets `self_`, so the block needs its own reference to outlive the call it
    // makes on the object.
    keep = self_;
  }
  queue->async([keep, handler, products, invalid, error] {
    handler(products, invalid, error);
    keep->clearInstance();
  });
  std::lock_guard lock(mutex_);
  handler_ = nullptr;  // a second answer finds nothing to call
}

void ZIDProductsRequest::clearInstance() {
  std::lock_guard lock(mutex_);
  request_.reset();
  handler_ = nullptr;
  queue_.reset();
  // The block in `finish` still holds a reference here, so dropping this one does not destroy the
  // object while its mutex is locked.
  self_.reset();
}

std::shared_ptr<ZIDInAppPurchaseProductCache> ZIDInAppPurchaseProductCache::sharedInstance() {
  static DispatchOnce once;
  static std::shared_ptr<ZIDInAppPurchaseProductCache> shared;
  dispatchOnce(once, [] { shared = std::make_shared<ZIDInAppPurchaseProductCache>(); });
  return shared;
}

ZIDInAppPurchaseProductCache::ZIDInAppPurchaseProductCache()
    : queue_(DispatchQueue::create(kZIDInAppPurchaseCacheQueueLabel)) {}

std::shared_ptr<SKProduct>
ZIDInAppPurchaseProductCache::cachedProductForProductIdentifier(const std::string& identifier) {
  std::shared_ptr<SKProduct> product;
  // The block fills a local by reference, which works because `sync` returns only after the block
  // has run.
  queue_->sync([&] {
    auto it = products_.find(identifier);
    if (it != products_.end()) product = it->second;
  });
  return product;
}

void ZIDInAppPurchaseProductCache::requestProductsWithProductIdentifiers(const std::set<std::string>& identifiers,
                                                                         std::shared_ptr<DispatchQueue> queue,
                                                                         ZIDProductsHandler handler) {
  if (!queue || !handler) return;
  // The cache lives for the process, so the answer may use it without keeping it.
  ZIDInAppPurchaseProductCache* cache = this;
  ZIDProductsRequest::requestProductsWithProductIdentifiers(
      identifiers, queue_,
      [cache, queue, handler](const std::optional<ZIDProductsByIdentifier>& products,
                              const std::optional<std::set<std::string>>& invalid, const std::optional<Error>& error) {
        cache->merge(products, invalid);
        // The merge comes first, so a handler that looks a product up in the cache can find what
        // this answer brought. Leaving the cache queue is what lets it make that synchronous
        // lookup.
        queue->async([handler, products, invalid, error] { handler(products, invalid, error); });
      });
}

void ZIDInAppPurchaseProductCache::merge(const std::optional<ZIDProductsByIdentifier>& products,
                                         const std::optional<std::set<std::string>>& invalid) {
  const ZIDProductsByIdentifier noProducts;
  const std::set<std::string> noIdentifiers;
  const auto& answered = products ? *products : noProducts;
  const auto& refused = invalid ? *invalid : noIdentifiers;
  // An identifier moves between the two collections as the store's answer changes: one refused now
  // loses its product, and one answered now leaves the refused set.
  for (const auto& [identifier, product] : answered) products_[identifier] = product;
  for (const auto& identifier : refused) products_.erase(identifier);
  invalidIdentifiers_.insert(refused.begin(), refused.end());
  for (const auto& [identifier, product] : answered) invalidIdentifiers_.erase(identifier);
  // Both collections count together. With 98 products and 1 refused identifier held, an answer
  // with two new products makes 101, so the cache is replaced by that answer alone: 2 products,
  // none refused.
  if (products_.size() + invalidIdentifiers_.size() >= kZIDInAppPurchaseCacheLimit) {
    products_ = answered;
    invalidIdentifiers_ = refused;
  }
}

size_t ZIDInAppPurchaseProductCache::productCount() {
  size_t count = 0;
  queue_->sync([&] { count = products_.size(); });
  return count;
}

size_t ZIDInAppPurchaseProductCache::invalidIdentifierCount() {
  size_t count = 0;
  queue_->sync([&] { count = invalidIdentifiers_.size(); });
  return count;
}
