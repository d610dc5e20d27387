// What the facade needs of the measurement engine, the engine's persisted state and the screen-view
// reporter. The assembly layer's load step installs the product's implementation with
// ZIDSetEngineServices; until then there is no engine: events are dropped and queries answer empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class SKPaymentQueue;
class ZIDUserAttribute;
struct SKPaymentTransaction;

using ZIDPaymentTransactions = std::vector<std::shared_ptr<SKPaymentTransaction>>;

// One purchase as the transaction-logging entry hands it over.
struct ZIDTransactionReport {
  std::string productID;
  int64_t paymentQuantity = 1;
  std::string transactionIdentifier;
  std::string originalTransactionIdentifier;
  double transactionDate = 0;
  Data deviceVerification;
  std::optional<std::string> deviceVerificationUUID;
  std::optional<std::string> deviceVerificationNonce;
};

// Called by the engine for a public event instead of storing it: origin, name, parameters, timestamp.
using ZIDLogEventInterceptor = std::function<void(const std::string& origin, const std::string& name,
                                                  const Value::Dictionary& parameters, double timestamp)>;

// One logged event on its way from the public call to the engine.
struct ZIDLoggedEvent {
  std::string origin;
  std::string name;
  Value::Dictionary parameters;
  // Shared with the screen-view reporter and never changed; null when none were added.
  std::shared_ptr<const Value::Dictionary> addedScreenParameters;
  double timestamp = 0;
  // What the engine's intake counts: ZIDEstimatedEventSize of the name and parameters, and of the
  // screen parameters.
  size_t bytes = 0;
  bool isPublic = true;
  // The facade checked the name with the public rule before queueing the event: the event's
  // creation takes it as it is (ZIDEvent::initWithCheckedPublicName).
  bool publicNameChecked = false;
  // The number the facade's journal gave it when the call accepted it (ZIDEventJournalWriter); 0
  // when it was not journaled.
  uint64_t journalSequence = 0;
};

// Logged events in their order, kept in blocks that stay where they were made: an event put in is
// not moved again as more follow (a burst puts hundreds into one hand-over).
class ZIDLoggedEventList {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  ZIDLoggedEvent& operator[](size_t index) { return blocks_[blockOf(index)][slotOf(index)]; }
  const ZIDLoggedEvent& operator[](size_t index) const { return blocks_[blockOf(index)][slotOf(index)]; }
  // A new empty event at the end.
  ZIDLoggedEvent& emplace_back() {
    // A block is full at its own size, which the index arithmetic below counts on (a vector's
    // capacity may exceed what was reserved); the room reserved keeps its events in place.
    if (blocks_.empty() || blocks_.back().size() == (blocks_.size() == 1 ? kFirstBlock : kBlock)) {
      const size_t room = blocks_.empty() ? kFirstBlock : kBlock;
      blocks_.emplace_back().reserve(room);
    }
    ++size_;
    return blocks_.back().emplace_back();
  }
  void push_back(ZIDLoggedEvent&& event) { emplace_back() = std::move(event); }

  template <class List, class Event> class Iterator {
   public:
    Iterator(List* list, size_t index) : list_(list), index_(index) {}
    Event& operator*() const { return (*list_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    List* list_;
    size_t index_;
  };
  Iterator<ZIDLoggedEventList, ZIDLoggedEvent> begin() { return {this, 0}; }
  Iterator<ZIDLoggedEventList, ZIDLoggedEvent> end() { return {this, size_}; }
  Iterator<const ZIDLoggedEventList, const ZIDLoggedEvent> begin() const { return {this, 0}; }
  Iterator<const ZIDLoggedEventList, const ZIDLoggedEvent> end() const { return {this, size_}; }

 private:
  // A first small block (most hand-overs hold a few events), then blocks of kBlock.
  static constexpr size_t kFirstBlock = 8;
  static constexpr size_t kBlock = 64;
  static size_t blockOf(size_t index) { return index < kFirstBlock ? 0 : 1 + (index - kFirstBlock) / kBlock; }
  static size_t slotOf(size_t index) { return index < kFirstBlock ? index : (index - kFirstBlock) % kBlock; }

  std::vector<std::vector<ZIDLoggedEvent>> blocks_;
  size_t size_ = 0;
};

// Events that the facade hands to the engine in one call, in the order in which they were logged,
// with the facade's state when it handed them over: the engine takes them as one object, and their
// parameters are neither copied nor moved on the way.
struct ZIDLoggedEvents {
  ZIDLoggedEventList events;
  bool enabled = true;
  ZIDLogEventInterceptor interceptor;
};

// The engine instance; the facade calls it only on its serial queue.
class ZIDMeasurementInterface {
 public:
  virtual ~ZIDMeasurementInterface() = default;

  virtual bool wasEnabledDuringInitialization() = 0;
  virtual bool didInitializeComponents() = 0;
  virtual bool isEnabled() = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual void setSessionTimeoutInterval(double seconds) = 0;
  virtual void
  sessionIDWithCompletion(std::function<void(int64_t sessionID, std::optional<Error> error)> completion) = 0;
  virtual bool resetAnalyticsDataWithAppInstanceID(const std::optional<std::string>& appInstanceID) = 0;
  virtual void setUserData(const Value::Dictionary& userData) = 0;
  virtual void handleNonFirstOpenEventURL(const std::string& url, double eventTimestampInSeconds) = 0;
  virtual void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                  Value::Dictionary parameters, double timestamp, bool enabled, bool ignoreEnabled,
                                  bool ignoreInterceptor, ZIDLogEventInterceptor interceptor,
                                  std::optional<Value::Dictionary> addedScreenParameters) = 0;
  // The events as logEventWithOrigin would take them one by one (not ignoring enablement or the
  // interceptor), in their order.
  virtual void logEvents(std::shared_ptr<ZIDLoggedEvents> events) = 0;
  virtual void setUserAttribute(const std::shared_ptr<ZIDUserAttribute>& attribute) = 0;
  virtual void removeUserAttribute(const std::shared_ptr<ZIDUserAttribute>& attribute) = 0;
  virtual void userPropertiesIncludingInternal(bool includingInternal,
                                               std::function<void(const Value::Dictionary&)> callback) = 0;
  virtual void maxUserPropertiesForOrigin(const std::string& origin, std::function<void(int64_t)> callback) = 0;
  virtual void setDefaultEventParameters(const std::optional<Value::Dictionary>& parameters) = 0;
  // A number, or null.
  virtual Value shouldDisableAdPersonalization() = 0;
  // The transactions the engine reports (it drops those it has seen).
  virtual void filterPurchaseTransactions(const ZIDPaymentTransactions& transactions,
                                          std::function<void(const ZIDPaymentTransactions&)> callback) = 0;
};

// The class-level side of the engine and the services around it: what the product's assembly of
// the measurement SDK fills in.
class ZIDEngineServices {
 public:
  virtual ~ZIDEngineServices() = default;

  // Creates and starts the engine (called once, on the facade's serial queue).
  virtual void initializeSharedInstance(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                        bool isAnalyticsCollectionDeactivated,
                                        const std::optional<std::vector<std::string>>& safelistedEvents) = 0;
  // nullptr before the engine exists.
  virtual std::shared_ptr<ZIDMeasurementInterface> sharedInstance() = 0;
  bool hasSharedInstance() { return sharedInstance() != nullptr; }
  // The deep link a user activity carries (a URL string), if any.
  virtual std::optional<std::string> deepLinkFromUserActivity(const Value& userActivity) = 0;

  // Persisted state: 1 enabled, 2 disabled; a Boolean number or null.
  virtual void setMeasurementEnabledState(int64_t state) = 0;
  virtual void setAllowPersonalizedAds(const Value& allow) = 0;

  // The screen-view reporter: the current "_sn", "_sc", "_si" (or empty), and a public screen view.
  virtual Value::Dictionary screenParameters() = 0;
  // The same, shared as the reporter keeps them (null when empty): what every logged event carries,
  // without a copy of its own.
  virtual std::shared_ptr<const Value::Dictionary> keptScreenParameters() {
    Value::Dictionary parameters = screenParameters();
    if (parameters.empty()) return nullptr;
    return std::make_shared<const Value::Dictionary>(std::move(parameters));
  }
  virtual void trackScreenWithParameters(const Value::Dictionary& parameters, double timestamp) = 0;
  virtual void setScreenName(const std::optional<std::string>& screenName,
                             const std::optional<std::string>& screenClass) = 0;
  virtual bool isAppActive() = 0;

  // The in-app purchase reporter.
  virtual void reportTransaction(const ZIDTransactionReport& report) = 0;
  virtual void paymentQueueUpdatedFilteredTransactions(const std::shared_ptr<SKPaymentQueue>& queue,
                                                       const ZIDPaymentTransactions& transactions) = 0;
};

// The services of a process into which no measurement engine was assembled: there is never an
// engine, so the facade keeps what it is given queued and reports nothing.
class ZIDUnassembledEngineServices : public ZIDEngineServices {
 public:
  void initializeSharedInstance(const std::string&, bool, bool,
                                const std::optional<std::vector<std::string>>&) override {}
  std::shared_ptr<ZIDMeasurementInterface> sharedInstance() override { return nullptr; }
  std::optional<std::string> deepLinkFromUserActivity(const Value&) override { return std::nullopt; }
  void setMeasurementEnabledState(int64_t) override {}
  void setAllowPersonalizedAds(const Value&) override {}
  Value::Dictionary screenParameters() override { return {}; }
  void trackScreenWithParameters(const Value::Dictionary&, double) override {}
  void setScreenName(const std::optional<std::string>&, const std::optional<std::string>&) override {}
  bool isAppActive() override { return false; }
  void reportTransaction(const ZIDTransactionReport&) override {}
  void paymentQueueUpdatedFilteredTransactions(const std::shared_ptr<SKPaymentQueue>&,
                                               const ZIDPaymentTransactions&) override {}
};

// nullptr restores the services of a process without an engine.
void ZIDSetEngineServices(std::shared_ptr<ZIDEngineServices> services);
std::shared_ptr<ZIDEngineServices> ZIDCurrentEngineServices();
