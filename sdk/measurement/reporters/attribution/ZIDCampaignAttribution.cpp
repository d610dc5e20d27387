// Campaign events from open URLs, the stored launch link and the deferred deep link.
#include "sdk/measurement/reporters/attribution/ZIDCampaignAttribution.h"

#include <algorithm>
#include <cctype>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/URLOrigin.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationDelegate.h"
#include "sdk/measurement/model/app/ZIDAppMetadata.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/util/NSDictionary+ZIDAdditions.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

// Turns links into campaign events, from three sources: URLs the app opens, a launch link kept in
// the user defaults, and a deferred deep link fetched over the network. Their paths meet in
// handleOpenURLOnWorkerQueue, which checks the query, maps it to event parameters and hands the
// event to the engine. A deferred link first travels from the reply to the app delegate on the
// main queue, and returns to the worker queue only if a delegate took it. Queued work and the
// network reply hold the object weakly, so they do nothing more for it once it is gone.
constexpr std::pair<const char*, const char*> kCampaignParameters[] = {
    {"aclid", "aclid"},
    {"anid", "anid"},
    {"utm_campaign", "campaign"},
    {"cis", "_cis"},
    {"utm_content", "content"},
    {"cp1", "cp1"},
    {"zdclid", "zdclid"},
    {"zclid", "zclid"},
    {"zbraid", "zbraid"},
    {"utm_medium", "medium"},
    {"utm_source", "source"},
    {"zsrltid", "zsrltid"},
    {"utm_term", "term"},
    {"utm_id", "campaign_id"},
    {"utm_creative_format", "creative_format"},
    {"utm_marketing_tactic", "marketing_tactic"},
    {"utm_source_platform", "source_platform"},
    {"sfmc_id", "sfmc_id"},
};

// A non-empty text under one of these keys is enough to make a link a campaign. They are names
// from the query, before the mapping above: utm_id counts, campaign_id does not.
constexpr const char* kRequiredCampaignKeys[] = {"utm_campaign", "zclid",  "utm_medium", "utm_source", "zbraid",
                                                 "utm_id",       "zdclid", "zsrltid",    "sfmc_id"};

bool nonEmptyString(const Value* value) { return value && value->isString() && !value->asString().empty(); }

// Unreserved characters stay; every other byte is percent-encoded.
std::string urlEncoded(const std::string& text) {
  static const CharacterSet unreserved = CharacterSet::URLUnreservedCharacterSet();
  return Text::addingPercentEncoding(text, unreserved);
}

}  // namespace

bool ZIDIsValidURLString(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 0; i < colon; ++i) {
    // The character functions are undefined for negative values, which a plain char may have for a
    // byte past 0x7f.
    unsigned char c = text[i];
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

// Takes what stands between the first "?" and the next "#", without either. In "a?x=1#f" they are
// at 1 and 5, so 5 - 1 - 1 = 3 characters from index 2 give "x=1".
std::string ZIDURLQuery(const std::string& url) {
  auto question = url.find('?');
  if (question == std::string::npos) return {};
  auto hash = url.find('#', question);
  return url.substr(question + 1, hash == std::string::npos ? std::string::npos : hash - question - 1);
}

// ---- Launch link ----

std::optional<std::string> ZIDCampaignAttribution::deepLinkFromUserActivity(const Value& userActivity,
                                                                            int64_t systemMajorVersion) {
  if (userActivity.isNull()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(7, 23003, "User Activity is empty. User Activity", userActivity);
    return std::nullopt;
  }
  if (systemMajorVersion < 9) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 23004, "Deep Link is only supported on iOS 9 and above");
    return std::nullopt;
  }
  if (!userActivity.isDictionary()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 23005, "NSUserActivity is not supported");
    return std::nullopt;
  }
  const auto& activity = userActivity.asDictionary();
  const Value* type = activity.find("activityType");
  const Value* page = activity.find("webpageURL");
  // Only a browsing activity with a non-empty text page carries a link. The page is returned as it
  // stands, with no check of its form as a URL.
  if (!type || !type->isString() || type->asString() != "NSUserActivityTypeBrowsingWeb" || !nonEmptyString(page)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 23006, "User Activity does not have Deep Link. User Activity",
                                              userActivity);
    return std::nullopt;
  }
  return page->asString();
}

void ZIDCampaignAttribution::handleStoredURLAfterAppLaunch(UserDefaults& userDefaults,
                                                           const Value::Dictionary& launchOptions) {
  const Value* activityDictionary = launchOptions.find("UIApplicationLaunchOptionsUserActivityDictionaryKey");
  if (activityDictionary && activityDictionary->isDictionary() && !activityDictionary->asDictionary().empty()) {
    const Value& activity = activityDictionary->asDictionary()["UIApplicationLaunchOptionsUserActivityKey"];
    if (!activity.isNull()) {
      auto link = deepLinkFromUserActivity(activity, ProcessInfo::processInfo()->operatingSystemVersion().majorVersion);
      if (link && !link->empty()) ZIDStoreDeepLink(userDefaults, *link);
      // An activity that is present settles the matter even when it gave no link: the launch URL
      // below is then not looked at.
      return;
    }
  }
  const Value* url = launchOptions.find("UIApplicationLaunchOptionsURLKey");
  if (nonEmptyString(url)) ZIDStoreDeepLink(userDefaults, url->asString());
}

// ---- Open URLs ----

void ZIDCampaignAttribution::handleNonFirstOpenEventURL(const std::string& url, double eventTimestampInSeconds) {
  // A call made on the worker queue itself is logged and its URL dropped, not queued.
  if (engine_->workerQueue()->isCurrent()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 23163,
                                              "Do not call handleNonFirstOpenOpenURL on the measurement worker queue");
    return;
  }
  handleOpenURL(url, std::nullopt, eventTimestampInSeconds);
}

void ZIDCampaignAttribution::handleOpenURL(const std::string& url, std::optional<int64_t> clickTimestampInMs,
                                           double eventTimestampInSeconds) {
  if (url.empty()) return;
  // The object may be gone when the queue reaches the block, and the URL is then dropped.
  // weak_from_this needs the object to be owned by a shared_ptr, or the weak pointer is empty from
  // the start.
  std::weak_ptr<ZIDCampaignAttribution> weak = weak_from_this();
  engine_->workerQueue()->async([weak, url, clickTimestampInMs, eventTimestampInSeconds] {
    if (auto self = weak.lock()) self->handleOpenURLOnWorkerQueue(url, clickTimestampInMs, eventTimestampInSeconds, {});
  });
}

bool ZIDCampaignAttribution::isValidCampaignURLParamDictionary(const Value::Dictionary& parameters) {
  return std::any_of(std::begin(kRequiredCampaignKeys), std::end(kRequiredCampaignKeys),
                     [&](const char* key) { return nonEmptyString(parameters.find(key)); });
}

bool ZIDCampaignAttribution::shouldAllowClickID() {
  if (engine_->systemMajorVersion() < 14) return true;
  // From version 14 on, either condition is enough: a device ID that is not empty allows click IDs
  // whatever the consent status.
  return !engine_->resettableDeviceID().empty() || engine_->appleConsentStatus() == 3;
}

void ZIDCampaignAttribution::handleOpenURLOnWorkerQueue(const std::string& url,
                                                        std::optional<int64_t> clickTimestampInMs,
                                                        double eventTimestampInSeconds,
                                                        const Value::Dictionary& extraParameters) {
  Value::Dictionary query;
  Value::Dictionary numbers;
  // Text extras join the query and so go through the same check and mapping as the link's own
  // keys. Numbers are set aside, because the mapping takes only text, and join the parameters
  // later.
  for (const auto& [key, value] : extraParameters) {
    if (value.isString()) query.set(key, value);
    if (value.isNumber()) numbers.set(key, value);
  }
  query.merge(zid_dictionaryWithHttpArgumentsString(ZIDURLQuery(url)));
  // The test comes after the merge so that extras alone can carry a campaign: an expired stored
  // link arrives as "(not set)", which has no query, but brings utm_source and utm_medium as
  // extras.
  if (query.empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(7, 23000, "Deep Link Web URL query is empty");
    return;
  }
  if (!isValidCampaignURLParamDictionary(query)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 23001, "Deep Link does not contain valid required params. URL params",
                                              Value(query));
    return;
  }
  Value::Dictionary parameters;
  for (const auto& [queryKey, parameter] : kCampaignParameters) {
    const Value* value = query.find(queryKey);
    if (nonEmptyString(value)) parameters.set(parameter, *value);
  }
  // Removal follows the check of required keys, so a link whose only such key is zclid still makes
  // an event, just without the ID. The other identifiers, zbraid among them, stay whatever the
  // answer.
  if (!shouldAllowClickID()) {
    parameters.remove("zclid");
    parameters.remove("zdclid");
    parameters.remove("zsrltid");
  }
  // The numbers are added under their own names, past the table, which has no entry for _cc. This
  // has to come before _cc is looked up below.
  parameters.merge(numbers);
  if (clickTimestampInMs) parameters.set("click_timestamp", Value(static_cast<long long>(*clickTimestampInMs)));
  // The event is not dated before the first open: a first open at 5000 ms and a link at 3.0 s give
  // max(5.0, 3.0) = 5.0 s.
  double eventTime =
      std::max(static_cast<double>(engine_->firstOpenTimestampMilliseconds()) / 1000.0, eventTimestampInSeconds);
  const Value* cc = parameters.find("_cc");
  // reportStoredCampaignEventOnWorkerQueue sets _cc to 1 for an expired link, which makes the
  // event _cmpx. With another number, or without _cc, it is _cmp.
  std::string name = cc && cc->isNumber() && cc->doubleValue() == 1 ? "_cmpx" : "_cmp";
  const Value* zbraid = parameters.find("zbraid");
  // zbraid is also kept as a user property, dated like the event and handed over before it. If the
  // validator refuses the property it is nullptr and skipped, and the event still goes out.
  if (nonEmptyString(zbraid)) {
    auto property = ZIDUserAttribute::initWithOrigin("auto", "_zbraid", ZIDValue::initWithString(*zbraid), eventTime);
    if (property) engine_->setUserPropertyInDatabase(property);
  }
  auto event = ZIDEvent::initWithOrigin("auto", false, name, eventTime, 0, parameters);
  if (event) engine_->handleInternalEvent(event);
}

void ZIDCampaignAttribution::reportStoredCampaignEventOnWorkerQueue(std::optional<int64_t> clickTimestampInMs) {
  auto defaults = engine_->userDefaults();
  auto link = defaults->stringForKey(kZIDStoredDeepLinkKey);
  if (!link || link->empty()) return;
  double storedAt = defaults->doubleForKey(kZIDStoredDeepLinkTimestampKey);
  Value::Dictionary extras;
  std::string url = *link;
  // Nothing of an expired link reaches the event: its address is replaced, and the two placeholder
  // extras stand in for its source and medium so that the required-key check passes.
  if (ZIDIsStoredDeepLinkExpired(*defaults, engine_->attributionCacheTTLInterval())) {
    extras.set("utm_source", "(not set)");
    extras.set("utm_medium", "(not set)");
    extras.set("_cc", 1);
    url = "(not set)";
  } else {
    // The stored time is in seconds and the helper takes milliseconds: 1000.5 is passed as
    // 1000500.
    extras.set("_cc", Value(static_cast<long long>(ZIDPreviousHourStartMillis(static_cast<int64_t>(storedAt * 1000)))));
  }
  // The link is removed before it is handled, whether or not it yields an event, so that it is not
  // reported again at a later call. Its address and time therefore have to be read above.
  ZIDRemoveStoredDeepLink(*defaults);
  handleOpenURLOnWorkerQueue(url, clickTimestampInMs, storedAt, extras);
}

// ---- Deferred deep link ----

bool ZIDCampaignAttribution::shouldAllowRequestDeferredDeepLink() {
  if (!engine_->isDeferredDeepLinkEnabled()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, 23193, "Deferred Deep Link feature disabled");
    return false;
  }
  Value optIn = Bundle::mainBundle()->objectForInfoDictionaryKey("ZODERI_ANALYTICS_DEFERRED_DEEP_LINK_ENABLED");
  // The app has to opt in through its Info.plist. A missing entry, or one that is not a number,
  // refuses the request, and unlike the other refusals this one is not logged.
  if (!optIn.isNumber() || !optIn.boolValue()) return false;
  // Only null means still open. Both values set in this class, 0 after an accepted reply and 1 at
  // the retry limit, stop further requests.
  if (!engine_->deferredDeepLinkRetrievalComplete().isNull()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(7, 23194, "Already retrieved Deferred Deep Link. Skipping");
    return false;
  }
  if (engine_->deferredDeepLinkRetryCount() >= engine_->maxDeferredDeepLinkRetryCount()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 23195, "Failed to retrieve Deferred Deep Link. Reached retry limit");
    // With a maximum of 3, a count of 3 ends here. Marking the retrieval complete makes later
    // calls stop at the check above, even if the maximum is raised.
    engine_->setDeferredDeepLinkRetrievalComplete(Value(1));
    return false;
  }
  if (engine_->isAdStorageDenied()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        3, 23252, "IDFA unavailable to retrieve Deferred Deep Link due to denied ad storage consent. Skipping");
    return false;
  }
  if (!engine_->hasLimitedAdTracking()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 23196, "IDFA unavailable to retrieve Deferred Deep Link. Skipping");
    return false;
  }
  ZIDMonitor::sharedMonitor()->logWithLevel(7, 23197, "Deferred Deep Link feature enabled");
  return true;
}

// Builds the request's address by joining text, so device ID, app ID, consent signals and services
// are percent-encoded on the way; a "&" inside one of them would otherwise start a new parameter.
// Gives nullopt when the base address has no valid scheme or contains spaces or control
// characters.
std::optional<std::string> ZIDCampaignAttribution::deferredDeepLinkURL() {
  std::string base = engine_->adServicesBaseURL();
  if (!ZIDIsValidURLString(base)) return std::nullopt;
  std::string url = base + "/zadview/conversion/app/deeplink?sdk_version=" + std::to_string(engine_->libraryVersion()) +
                    "&rdid=" + urlEncoded(engine_->resettableDeviceID()) +
                    "&id_type=idfa&bundleid=" + urlEncoded(engine_->appID()) +
                    "&retry=" + std::to_string(engine_->deferredDeepLinkRetryCount());
  const auto arguments = ProcessInfo::processInfo()->arguments();
  // The launch argument alone is not enough: on an install from the App Store it has no effect.
  if (std::find(arguments.begin(), arguments.end(), "-DebugDeferredDeepLink") != arguments.end() &&
      !engine_->isInstalledFromAppStore()) {
    url += "&ddl_test=1";
  }
  if (engine_->DMAConsentEnabled()) {
    if (auto signals = engine_->consentSignals()) url += "&zcs=" + urlEncoded(*signals);
    bool dmaRegion = engine_->isDMARegion();
    url += std::string("&dma=") + (dmaRegion ? "1" : "0");
    // Denied user data sends "-" inside and outside the region. Otherwise the services are sent
    // only inside it, and only if there are some: "1" and "3" are joined to "13", and the set's
    // order keeps the text the same for the same services.
    if (engine_->isAdUserDataDenied()) {
      url += "&dma_cps=-";
    } else if (dmaRegion) {
      auto services = engine_->corePlatformServices();  // a std::set: sorted
      std::string joined;
      for (const auto& service : services) joined += service;
      if (!joined.empty()) url += "&dma_cps=" + urlEncoded(joined);
    }
    // The parameter is the reverse of the consent: granted gives npa=0, refused gives npa=1, and
    // with no decision it is left out.
    if (auto personalization = engine_->adPersonalizationConsent())
      url += std::string("&npa=") + (*personalization ? "0" : "1");
  }
  return url;
}

// Does not ask shouldAllowRequestDeferredDeepLink itself, so the caller has to do that first.
void ZIDCampaignAttribution::requestDeferredDeepLink() {
  auto url = deferredDeepLinkURL();
  if (!url) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 23198, "URL to retrieve Deferred Deep Link is invalid");
    return;
  }
  // No deployment named the service: nothing to retrieve, nothing failed (tried again next launch).
  if (URLServiceIsNotConfigured(*url)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(8, 23205,
                                              "Deferred Deep Link not retrieved: the service is not configured");
    return;
  }
  // Set before the request starts: if the reply came at once, setting it afterwards would leave
  // the flag on with nothing pending.
  engine_->setNetworkRequestPending(true);
  std::weak_ptr<ZIDCampaignAttribution> weak = weak_from_this();
  engine_->getURL(*url, [weak](const std::shared_ptr<HTTPURLResponse>& response, const std::optional<Data>& data,
                               const std::optional<Error>& error) {
    auto self = weak.lock();
    if (!self) return;
    auto& engine = *self->engine_;
    engine.setNetworkRequestPending(false);
    // No response counts as status 0, which is not among the accepted codes, so it takes the
    // failure path even when no error came with it.
    int64_t status = response ? response->statusCode() : 0;
    if (!error && (status == 200 || status == 204 || status == 304)) {
      // Marked complete before the body is read: an accepted reply that is empty or cannot be
      // parsed is final too and is not asked for again.
      engine.setDeferredDeepLinkRetrievalComplete(Value(0));
      if (auto info = deepLinkInfoFromResponseData(data)) {
        ZIDMonitor::sharedMonitor()->logWithLevel(7, 23200, "Successfully retrieved Deferred Deep Link");
        self->handleDeferredDeepLinkInfo(*info);
      } else {
        engine.updateSchedule();
      }
      return;
    }
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 23199, "Failed to retrieve Deferred Deep Link. Will retry on next launch. Code, error",
        Value(static_cast<long long>(status)), error ? Value(error->localizedDescription()) : Value());
    // The completion mark stays null, so the request can be made again. The raised count is sent
    // as the next request's retry parameter and is compared with the maximum before it.
    engine.setDeferredDeepLinkRetryCount(engine.deferredDeepLinkRetryCount() + 1);
    engine.updateSchedule();
  });
}

std::optional<Value::Dictionary> ZIDCampaignAttribution::deepLinkInfoFromResponseData(const std::optional<Data>& data) {
  if (!data || data->empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(8, 23201, "Deferred Deep Link response is empty");
    return std::nullopt;
  }
  Error error;
  auto object = JSONSerialization::JSONObjectWithData(*data, 0, &error);
  if (!object) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 23202, "Failed to parse Deferred Deep Link from JSON. Error",
                                              Value(error.localizedDescription()));
    return std::nullopt;
  }
  if (!object->isDictionary()) return std::nullopt;
  const Value* link = object->asDictionary().find("deeplink");
  // The link has to be text with a valid scheme before anything is passed on. The whole dictionary
  // is returned, as handleDeferredDeepLinkInfo also reads the IDs and the timestamp from it.
  if (!link || !link->isString() || !ZIDIsValidURLString(link->asString())) return std::nullopt;
  return object->asDictionary();
}

void ZIDCampaignAttribution::handleDeferredDeepLinkInfo(const Value::Dictionary& info) {
  const Value* link = info.find("deeplink");
  if (!link || !link->isString()) return;
  std::string url = link->asString();
  // The table maps cis to _cis, which marks the event as coming from a deferred link. It is not a
  // required key, so the link or the IDs below still have to supply one for an event to be made.
  Value::Dictionary extras{{"cis", "ddp"}};
  // Only text reaches the campaign parameters; other reply values are left out.
  for (const char* key : {"zclid", "zbraid"}) {
    const Value* value = info.find(key);
    if (value && value->isString()) extras.set(key, *value);
  }
  Value::Dictionary options;
  // The timestamp goes only into the options for the app delegate, not into the campaign event.
  if (const Value* timestamp = info.find("timestamp"); timestamp && !timestamp->isNull())
    options.set("timestamp", *timestamp);
  ZIDMonitor::sharedMonitor()->logWithLevel(8, 23203, "Sending Deferred Deep Link to app delegate");
  // Noted before the change of queues, so that a busy main queue or a slow delegate does not shift
  // the event's time.
  double noted = Clock::now();
  std::weak_ptr<ZIDCampaignAttribution> weak = weak_from_this();
  // The queue is captured on its own, so the block on the main queue can reach it without the
  // object, which may be gone by then.
  auto worker = engine_->workerQueue();
  DispatchQueue::main()->async([weak, worker, url, extras, options, noted] {
    // Delivery comes first and decides: with no delegate to take the link, no campaign event is
    // made either.
    if (!sendDeepLinkURLToAppDelegateOnMainThread(url, options)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(3, 23204, "App delegate not configured to handle Deferred Deep Link",
                                                Value(url));
      return;
    }
    worker->async([weak, url, extras, noted] {
      if (auto self = weak.lock()) self->handleOpenURLOnWorkerQueue(url, std::nullopt, noted, extras);
    });
  });
}

// Has to run on the main thread. False means there is no application, no delegate, or no open-URL
// method on it; true means only that the method was called, as its own answer is not looked at.
bool ZIDCampaignAttribution::sendDeepLinkURLToAppDelegateOnMainThread(const std::string& url,
                                                                      const Value::Dictionary& options) {
  auto* application = UIApplication::sharedApplication();
  auto delegate = application ? application->delegate() : nullptr;
  if (!delegate || !delegate->respondsToSelector(kUIApplicationOpenURLOptionsSelector)) return false;
  delegate->applicationOpenURLOptions(application, url, options);
  return true;
}
