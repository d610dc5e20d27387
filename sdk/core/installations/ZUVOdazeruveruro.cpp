// The installations interface: option checks, component registration and completion handlers.
#include "sdk/core/installations/ZUVOdazeruveruro.h"

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/MethodTable.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/core/app/ZDRComponent.h"
#include "sdk/core/app/ZDRComponentType.h"
#include "sdk/core/app/ZDRLibrary.h"
#include "sdk/core/app/ZDROptions.h"
#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"
#include "sdk/core/installations/ZUVOdazeruveruroIDController.h"
#include "sdk/core/installations/ZUVOdazeruveruroItem.h"
#include "sdk/core/installations/ZUVOdazeruveruroStoredItem.h"
#include "sdk/core/installations/ZUVOdazeruveruroText.h"

namespace {

// Provides an app's installations object and turns the ID controller's promises into completion
// calls. Loading registers a library whose component builds the object from the app of its
// container; lookups by app go through that container. The options are checked before the ID
// controller is made. Each public operation then starts work on that controller, hands the outcome
// to the completion and maps a failure to the public error domain. Unusable options and an
// incompatible legacy class don't reach a completion: they raise an exception.
constexpr size_t kAPIKeyLength = 39;
constexpr const char* kLegacyIIDDocumentationURL =
    "https://docs.zodevozo.example/cloud-messaging/ios/client#fetching-the-current-registration-token";

using ZUVOdazeruveruroText::isEmpty;
using ZUVOdazeruveruroText::joined;

// The code points of a UTF-8 text (through UTF-16, as the platform sees characters).
std::vector<char32_t> codePoints(const std::string& text) {
  std::u16string units = Text::toUTF16(text);
  std::vector<char32_t> points;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // A high surrogate followed by a low one is joined into one code point: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The bound on i keeps the look-ahead inside the
    // text, and an unpaired surrogate is passed on as it is.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    points.push_back(c);
  }
  return points;
}

// The detail lands in the middle of the message and gets a full stop after it, so callers pass it
// without one. Callers also rely on this not returning.
[[noreturn]] void raiseInvalidOptions(const std::string& detail) {
  Exception::raise(
      kZUVOdazeruveruroExceptionName,
      std::string(kZUVOdazeruveruroLogService) +
          "[I-ZIS008000] Could not configure Zodevozo "
          "Installations due to invalid ZodevozoApp options. " +
          detail +
          ". If you use ZoderiServices-Info.plist please download the most recent version from the Zodevozo "
          "Console. If you configure Zodevozo in code, please make sure you specify all required "
          "parameters.");
}

}  // namespace

void ZUVOdazeruveruro::load(ClassRegistry& registry) {
  ZUVOdazeruveruroStoredItem::registerArchivedClasses();
  ZUVOdazeruveruroHTTPError::registerArchivedClass();
  // The class returned here is what the internal library is registered with below, so the two
  // registrations can't change places.
  const RuntimeClass* cls =
      ZDRLibrary::registerLibraryClass(registry, kZUVOdazeruveruroClassName, [] { return componentsToRegister(); });
  ZDRApp::registerInternalLibrary(cls, kZUVOdazeruveruroLibraryName);
}

std::vector<std::shared_ptr<ZDRComponent>> ZUVOdazeruveruro::componentsToRegister() {
  return {ZDRComponent::componentWithProtocol(
      instanceProviderProtocol(), ZDRInstantiationTimingAlwaysEager, {},
      [](ZDRComponentContainer& container, bool* isCacheable) -> std::shared_ptr<ZDRComponentInstance> {
        *isCacheable = true;
        auto app = container.app();
        // initWithApp dereferences the app at once, so a container without one has to give null
        // before that call.
        if (!app) return nullptr;
        return initWithApp(app);
      })};
}

std::shared_ptr<ZUVOdazeruveruro> ZUVOdazeruveruro::installations() {
  // The default app is asked for only once it is known to be configured; otherwise the null ends
  // in the exception below.
  std::shared_ptr<ZDRApp> app = ZDRApp::isDefaultAppConfigured() ? ZDRApp::defaultApp() : nullptr;
  if (!app)
    Exception::raise(kZUVOdazeruveruroExceptionName,
                     "The default ZodevozoApp instance must be configured before the defaultZodevozoApp instance can "
                     "be initialized. One way to ensure this is to call `ZodevozoApp.configure()` in the App  "
                     "Delegate's `application(_:didFinishLaunchingWithOptions:)` (or the `@main` struct's initializer "
                     "in SwiftUI).");
  return installationsWithApp(app);
}

std::shared_ptr<ZUVOdazeruveruro> ZUVOdazeruveruro::installationsWithApp(const std::shared_ptr<ZDRApp>& app) {
  // Unlike the default-app lookup, a missing app gives null here and raises nothing.
  if (!app) return nullptr;
  return ZDRComponentType::instanceForProtocol<ZUVOdazeruveruro>(instanceProviderProtocol(), app->container().get());
}

std::shared_ptr<ZUVOdazeruveruro> ZUVOdazeruveruro::initWithApp(const std::shared_ptr<ZDRApp>& app) {
  // Options are checked before anything is built from them.
  validateAppOptions(*app->options(), app->name());
  // Arguments are evaluated before the constructor body and initializers run, so the constructor's
  // own check would come too late to stop the ID controller from being made. That is why the
  // options are checked above as well.
  return std::make_shared<ZUVOdazeruveruro>(app->options(), app->name(), ZUVOdazeruveruroIDController::initWithApp(app),
                                            false);
}

// The comma expression runs both checks before the options are copied, which also covers callers
// that don't come through initWithApp. The check reads appName, so appOptions_ must be declared
// before appName_ in the class: initializers follow declaration order, and the name is moved away
// by the second one.
ZUVOdazeruveruro::ZUVOdazeruveruro(const std::shared_ptr<ZDROptions>& appOptions, std::string appName,
                                   std::shared_ptr<ZUVOdazeruveruroIDController> installationsIDController,
                                   bool prefetchAuthToken)
    : appOptions_((validateAppOptions(*appOptions, appName), assertCompatibleIIDVersion(), appOptions->copy())),
      appName_(std::move(appName)), installationsIDController_(std::move(installationsIDController)) {
  // The empty handler drops token and error alike; the request is started only for its effect on
  // the ID controller.
  if (prefetchAuthToken) authTokenWithCompletion([](const auto&, const auto&) {});
}

// Missing parameters are collected first, so one exception names them all. The key's format is
// looked at only when nothing is missing.
void ZUVOdazeruveruro::validateAppOptions(const ZDROptions& appOptions, const std::string& appName) {
  std::vector<std::string> missing;
  if (appName.empty()) missing.push_back("`ZodevozoApp.name`");
  if (isEmpty(appOptions.APIKey())) missing.push_back("`ZodevozoOptions.APIKey`");
  if (isEmpty(appOptions.zoderiAppID())) missing.push_back("`ZodevozoOptions.zoderiAppID`");
  if (isEmpty(appOptions.projectID())) missing.push_back("`ZodevozoOptions.projectID`");
  if (!missing.empty()) raiseInvalidOptions("The following parameters are nil or empty: " + joined(missing));
  // The key can be dereferenced here: an absent one was listed as missing above, and that raise
  // does not return.
  std::vector<std::string> faults = validateAPIKey(*appOptions.APIKey());
  if (!faults.empty())
    raiseInvalidOptions("`ZodevozoOptions.APIKey` doesn't match the expected format: " + joined(faults));
}

// Returns one text per broken rule, and an empty list for an acceptable key. "Abc" breaks only the
// length rule, "xyz!" breaks all three, and an empty key breaks the first two because the
// character loop has nothing to visit.
std::vector<std::string> ZUVOdazeruveruro::validateAPIKey(const std::string& APIKey) {
  std::vector<std::string> faults;
  if (Text::length(APIKey) != kAPIKeyLength)
    faults.push_back("API Key length must be " + std::to_string(kAPIKeyLength) + " characters");
  // The emptiness test must come first, since front() on an empty string is undefined.
  if (APIKey.empty() || APIKey.front() != 'A') faults.push_back("API Key must start with `A`");
  CharacterSet allowed = CharacterSet::alphanumericCharacterSet().formUnionWithCharacterSet(
      CharacterSet::characterSetWithCharactersInString("-_"));
  for (char32_t c : codePoints(APIKey)) {
    if (!allowed.characterIsMember(c)) {
      faults.push_back("API Key must contain only base64 url-safe characters characters");
      // One report is enough; without the break, each further bad character would add the same
      // text again.
      break;
    }
  }
  return faults;
}

// An app without the legacy class passes at once. With it, the class must both declare the
// compatibility selector and implement it; the method is only looked up, not called, so its result
// plays no part.
void ZUVOdazeruveruro::assertCompatibleIIDVersion() {
  ClassRegistry& registry = ClassRegistry::shared();
  if (!registry.classNamed(kZUVOdazeruveruroLegacyIIDClassName)) return;
  // A class answers a class message when it declares it and has an implementation of it.
  if (registry.respondsToSelector(kZUVOdazeruveruroLegacyIIDClassName,
                                  kZUVOdazeruveruroLegacyIIDCompatibilitySelector) &&
      MethodTable::shared().hasImplementation(kZUVOdazeruveruroLegacyIIDClassName,
                                              kZUVOdazeruveruroLegacyIIDCompatibilitySelector, true))
    return;
  Exception::raise(kZUVOdazeruveruroExceptionName,
                   std::string("Zodevozo Instance ID is not compatible with Zodevozo 8.x+. Please remove the "
                               "dependency from the app. See the documentation at ") +
                       kLegacyIIDDocumentationURL);
}

void ZUVOdazeruveruro::installationIDWithCompletion(InstallationIDCompletion completion) {
  installationsIDController_->getInstallationItem()
      ->then([completion](const Value& value) {
        auto item = value.asObject<ZUVOdazeruveruroItem>();
        // Success means only that the promise was fulfilled: with no item, or an item without an
        // ID, both arguments are empty.
        completion(item ? item->zodevozoInstallationID : std::nullopt, std::nullopt);
        return value;
      })
      ->catch_([completion](const RIDUduzuvu::ErrorPtr& error) {
        completion(std::nullopt, ZUVOdazeruveruroErrorUtil::publicDomainErrorWithError(*error));
      });
}

void ZUVOdazeruveruro::authTokenWithCompletion(AuthTokenCompletion completion) {
  authTokenForcingRefresh(false, std::move(completion));
}

void ZUVOdazeruveruro::authTokenForcingRefresh(bool forceRefresh, AuthTokenCompletion completion) {
  installationsIDController_->getAuthTokenForcingRefresh(forceRefresh)
      ->then([completion](const Value& value) {
        auto item = value.asObject<ZUVOdazeruveruroItem>();
        // The checks below run in an order where each one guards the next dereference: item,
        // token, text, date. A date equal to the present moment already counts as expired.
        auto token = item ? item->authToken : nullptr;
        // A token whose time is up (one that lived less than the request took) is no token.
        if (!token || !token->token() || !token->expirationDate() || *token->expirationDate() <= Date::now()) {
          // A missing item, text or date is reported with this same error. The handler then
          // returns normally, so the catch handler does not run and the completion is called once.
          completion(nullptr,
                     ZUVOdazeruveruroErrorUtil::installationsErrorWithCode(
                         ZUVOdazeruveruroErrorCodeUnknown, "The auth token has already expired", std::nullopt));
          return value;
        }
        auto result = std::make_shared<ZUVOdazeruveruroAuthTokenResult>(*token->token(), *token->expirationDate());
        completion(result, std::nullopt);
        return value;
      })
      ->catch_([completion](const RIDUduzuvu::ErrorPtr& error) {
        completion(nullptr, ZUVOdazeruveruroErrorUtil::publicDomainErrorWithError(*error));
      });
}

void ZUVOdazeruveruro::deleteWithCompletion(DeleteCompletion completion) {
  installationsIDController_->deleteInstallation()
      ->then([completion](const Value& value) {
        // An empty error is the only sign of success; the promise's value is not looked at.
        completion(std::nullopt);
        return value;
      })
      ->catch_([completion](const RIDUduzuvu::ErrorPtr& error) {
        completion(ZUVOdazeruveruroErrorUtil::publicDomainErrorWithError(*error));
      });
}
