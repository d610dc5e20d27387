// Products requests and the store model behind them.
#include "platform/storekit/SKProductsRequest.h"

#include <map>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/storekit/SKPaymentTransaction.h"

namespace {
// Keeps the process-wide store that products requests are answered from. Tests fill it through
// SKStoreModel, whose calls each take the one mutex here; a started request reads it in a single
// locked step on a global queue, then calls its delegate with the lock released. Products,
// purchase types and the failure are independent settings, so they can be set in any order.
struct StoreState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<SKProduct>> products;
  std::map<std::string, SKStorePurchaseType> types;
  std::optional<Error> failure;
  int64_t requests = 0;
};
StoreState& store() {
  static StoreState state;
  return state;
}
}  // namespace

std::shared_ptr<SKProductsRequest> SKProductsRequest::initWithProductIdentifiers(std::set<std::string> identifiers) {
  return std::make_shared<SKProductsRequest>(std::move(identifiers));
}

void SKProductsRequest::setDelegate(std::weak_ptr<SKProductsRequestDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void SKProductsRequest::start() {
  // Needs a request owned by a shared_ptr, as initWithProductIdentifiers makes it.
  auto self = shared_from_this();
  DispatchQueue::global()->async([self] {
    std::optional<Error> failure;
    SKProductsResponse response;
    {
      auto& state = store();
      std::lock_guard lock(state.mutex);
      // Counted when the block runs, not when start is called, and also for requests that fail or
      // have no delegate left.
      state.requests++;
      failure = state.failure;
      // The identifiers come from a set, so both lists are sorted by identifier and free of
      // duplicates.
      for (const auto& identifier : self->identifiers_) {
        auto it = state.products.find(identifier);
        if (it != state.products.end()) {
          response.products.push_back(it->second);
        } else {
          response.invalidProductIdentifiers.push_back(identifier);
        }
      }
    }
    std::shared_ptr<SKProductsRequestDelegate> delegate;
    {
      std::lock_guard lock(self->mutex_);
      // The delegate is looked up only now, so one set after start still gets the answer. The
      // strong reference keeps it alive through the call, and both mutexes are free by then, so it
      // may call setDelegate or the store model.
      delegate = self->delegate_.lock();
    }
    if (!delegate) return;
    // A failure wins over the products found; the response is then dropped.
    if (failure) {
      delegate->requestDidFailWithError(*self, *failure);
    } else {
      delegate->productsRequestDidReceiveResponse(*self, response);
    }
  });
}

void SKStoreModel::addProduct(const std::shared_ptr<SKProduct>& product) {
  if (!product) return;
  std::lock_guard lock(store().mutex);
  // A product with the same identifier is replaced.
  store().products[product->productIdentifier] = product;
}

void SKStoreModel::removeAllProducts() {
  std::lock_guard lock(store().mutex);
  // Leaves purchase types, the failure and the request count as they are, unlike reset.
  store().products.clear();
}

std::shared_ptr<SKProduct> SKStoreModel::productWithIdentifier(const std::string& identifier) {
  std::lock_guard lock(store().mutex);
  auto it = store().products.find(identifier);
  return it == store().products.end() ? nullptr : it->second;
}

void SKStoreModel::setRequestFailure(std::optional<Error> error) {
  std::lock_guard lock(store().mutex);
  store().failure = std::move(error);
}

std::optional<Error> SKStoreModel::requestFailure() {
  std::lock_guard lock(store().mutex);
  return store().failure;
}

int64_t SKStoreModel::requestCount() {
  std::lock_guard lock(store().mutex);
  return store().requests;
}

void SKStoreModel::setPurchaseType(const std::string& productIdentifier, SKStorePurchaseType type) {
  std::lock_guard lock(store().mutex);
  store().types[productIdentifier] = type;
}

SKStorePurchaseType SKStoreModel::purchaseType(const std::string& productIdentifier) {
  std::lock_guard lock(store().mutex);
  auto it = store().types.find(productIdentifier);
  return it == store().types.end() ? SKStorePurchaseType::Consumable : it->second;
}

void SKStoreModel::reset() {
  std::lock_guard lock(store().mutex);
  store().products.clear();
  store().types.clear();
  store().failure.reset();
  store().requests = 0;
}
