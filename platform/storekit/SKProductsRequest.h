// A products request against the store model: answers asynchronously with the known products
// and the identifiers the store does not know, or with the failure the model is set to give.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/storekit/SKProduct.h"

struct SKProductsResponse {
  std::vector<std::shared_ptr<SKProduct>> products;
  std::vector<std::string> invalidProductIdentifiers;
};

class SKProductsRequest;

class SKProductsRequestDelegate {
 public:
  virtual ~SKProductsRequestDelegate() = default;
  virtual void productsRequestDidReceiveResponse(SKProductsRequest& request, const SKProductsResponse& response) = 0;
  virtual void requestDidFailWithError(SKProductsRequest& request, const Error& error) = 0;
};

class SKProductsRequest : public std::enable_shared_from_this<SKProductsRequest> {
 public:
  static std::shared_ptr<SKProductsRequest> initWithProductIdentifiers(std::set<std::string> identifiers);

  const std::set<std::string>& productIdentifiers() const { return identifiers_; }
  void setDelegate(std::weak_ptr<SKProductsRequestDelegate> delegate);
  // Answers on a global queue; the request keeps itself alive until then.
  void start();

  explicit SKProductsRequest(std::set<std::string> identifiers) : identifiers_(std::move(identifiers)) {}

 private:
  std::set<std::string> identifiers_;
  std::mutex mutex_;
  std::weak_ptr<SKProductsRequestDelegate> delegate_;
};

// How the App Store sells a product, as its receipt records it.
enum class SKStorePurchaseType : uint8_t {
  NonConsumable = 0,
  Consumable = 1,
  NonRenewingSubscription = 2,
  AutoRenewableSubscription = 3,
};

// The store as tests set it up: its products and an optional failure for requests.
class SKStoreModel {
 public:
  // Consumable unless set.
  static void setPurchaseType(const std::string& productIdentifier, SKStorePurchaseType type);
  static SKStorePurchaseType purchaseType(const std::string& productIdentifier);
  static void addProduct(const std::shared_ptr<SKProduct>& product);
  static void removeAllProducts();
  static std::shared_ptr<SKProduct> productWithIdentifier(const std::string& identifier);
  // Every request fails with this error while set.
  static void setRequestFailure(std::optional<Error> error);
  static std::optional<Error> requestFailure();
  static int64_t requestCount();
  static void reset();
};
