// The SDK app registry: configuration, lookup, deletion, library registration and the
// data-collection switch.
#include "sdk/core/app/ZDRApp.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/UTF8.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/MethodTable.h"
#include "sdk/core/app/ZDRBundleUtil.h"
#include "sdk/core/app/ZDRComponentContainer.h"
#include "sdk/core/app/ZDRLibrary.h"
#include "sdk/core/app/ZDROptions.h"
#include "sdk/core/app/ZDRZodevozoVersion.h"
#include "sdk/core/heartbeat/ZDRHeartbeatLogger.h"
#include "sdk/core/logging/DEDIrerezevaConfiguration.h"
#include "sdk/core/logging/ZDRConfiguration.h"
#include "sdk/core/logging/ZDRLogger.h"
#include "sdk/core/logging/ZDRZodevozoUserAgent.h"
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"

namespace {

// The registry lock: the app dictionary, the default app's creation, the configure hooks,
// deletion and reset. Recursive, since eager components and notification observers run under it
// and may call back into the registry.
std::recursive_mutex gRegistryLock;
// Empty until the first app is added and again after resetApps. Deleting the last app leaves an
// engaged but empty map, so allApps logs "no app" only in the first case.
std::optional<std::map<std::string, std::shared_ptr<ZDRApp>>> gApps;
// Class names in order of registration, without duplicates, guarded by gRegistryLock.
// sendNotificationsToSDKs calls the hook of each one for every newly configured app.
std::vector<std::string> gConfigureHookLibraries;

// The default app is also read without the registry lock, so it has its own small lock.
std::mutex gDefaultAppMutex;
// Written only through setRecordedDefaultApp, which keeps gHasDefaultApp in step with it. Where
// both locks are needed, the registry lock is taken first and this small one second.
std::shared_ptr<ZDRApp> gDefaultApp;
// Whether gDefaultApp is set, for the check every logged event makes without the lock and the count.
std::atomic<bool> gHasDefaultApp{false};

// Once-per-process values (resettable for tests).
std::mutex gOnceMutex;
std::shared_ptr<ZDRZodevozoUserAgent> gUserAgent;
// Kept apart from the value because a finished read can still leave gPlistSwitch empty, when the
// key is absent or not a number. Without this flag such a process would ask the bundle again on
// each call.
bool gPlistSwitchRead = false;
std::optional<bool> gPlistSwitch;
bool gKnownLibrariesRegistered = false;

// Libraries looked up by class name at the first configuration.
struct KnownLibrary {
  const char* className;
  const char* libraryName;
};
// Classes in this table are registered as component registrants as well as in the user agent.
// Those in the next table only add a user agent entry when the class is present.
constexpr KnownLibrary kComponentLibraries[] = {{"ZDRFunctionsComponent", "zod-fun"},
                                                {"ZDRSessions", "zod-ses"},
                                                {"ZDRStorageComponent", "zod-str"},
                                                {"ZDRDididoROComponent", "zod-dididoro"}};
constexpr KnownLibrary kUserAgentLibraries[] = {{"ZDRCombineAuthLibrary", "comb-auth"},
                                                {"ZDRCombineVoziruzedLibrary", "comb-zodstore"},
                                                {"ZDRCombineFunctionsLibrary", "comb-functions"},
                                                {"ZDRCombineStorageLibrary", "comb-storage"}};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // Measuring uses up an argument list, so the first pass runs on a copy and the original is left
  // for the pass that writes.
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // A negative size means a formatting error and gives an empty string.
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  // The extra byte is for the terminator, which lands on the string's own terminating null. For
  // "abc" the size is 3 and the limit 4; with a limit of 3 the "c" would be lost.
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, args);
  va_end(args);
  return text;
}

[[noreturn]] void raiseCore(const std::string& reason) { Exception::raise(kZDRCoreExceptionName, reason); }

std::shared_ptr<ZDRZodevozoUserAgent> userAgent() {
  std::lock_guard lock(gOnceMutex);
  if (!gUserAgent) {
    gUserAgent = std::make_shared<ZDRZodevozoUserAgent>();
    // The core version is entered when the object is made, so a user agent built anew after
    // resetForTesting has it too.
    gUserAgent->setValue(ZDRZodevozoVersion(), "zuda-riz");
  }
  return gUserAgent;
}

std::shared_ptr<ZDRApp> recordedDefaultApp() {
  std::lock_guard lock(gDefaultAppMutex);
  return gDefaultApp;
}

void setRecordedDefaultApp(std::shared_ptr<ZDRApp> app) {
  std::lock_guard lock(gDefaultAppMutex);
  // Flag and pointer change under the same lock, so two concurrent writers cannot leave them
  // disagreeing.
  gHasDefaultApp.store(app != nullptr, std::memory_order_release);
  gDefaultApp = std::move(app);
}

// Every character is a member of the set or one of the extra ASCII characters; text that is not
// UTF-8 fails.
bool onlyCharacters(const std::string& text, const CharacterSet& set, std::string_view extra) {
  // The loop has no increment of its own, because decode moves i past the character it read. Empty
  // text passes, so a caller that needs at least one character must check for that itself, as
  // configureWithName does.
  for (size_t i = 0; i < text.size();) {
    char32_t c = UTF8::decode(text, i);
    if (c == UTF8::kInvalid) return false;
    // The range check must come before the cast. U+202D, for example, would be narrowed to 0x2D,
    // the hyphen, and be accepted as an extra character.
    if (c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos) continue;
    if (!set.characterIsMember(c)) return false;
  }
  return true;
}

bool isValidAppName(const std::string& name) {
  static const CharacterSet alphanumerics = CharacterSet::alphanumericCharacterSet();
  return onlyCharacters(name, alphanumerics, "-_");
}

// A scanner over the app ID that skips nothing.
struct AppIDScanner {
  // Held by reference, so the scanned string must outlive the scanner. The position never passes
  // the end of the text, and a scan that returns false leaves it where it was.
  const std::string& text;
  size_t at = 0;

  bool atEnd() const { return at >= text.size(); }
  bool scanString(char c) {
    if (atEnd() || text[at] != c) return false;
    ++at;
    return true;
  }
  bool scanDigits(std::string* digits = nullptr) {
    size_t start = at;
    while (!atEnd() && text[at] >= '0' && text[at] <= '9') ++at;
    // The output is written even when no digit was found, and is then empty.
    if (digits) *digits = text.substr(start, at - start);
    return at > start;
  }
  // An optional sign, then digits; an integer too large for the type still reads.
  bool scanInteger() {
    size_t start = at;
    // The sign is taken provisionally. When no digit follows, as in "+:", the position goes back
    // to the sign and the scan fails.
    if (!atEnd() && (text[at] == '+' || text[at] == '-')) ++at;
    if (scanDigits()) return true;
    at = start;
    return false;
  }
  // An optional "0x", then hexadecimal digits; too many digits still read.
  bool scanHex() {
    size_t start = at;
    // For "0x1f" the position moves from 0 to 2, the digits start at 2 and the scan ends at 4. For
    // "1f" there is no prefix and the digits start at 0.
    if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) at += 2;
    size_t digitsStart = at;
    while (!atEnd() && std::isxdigit(static_cast<unsigned char>(text[at]))) ++at;
    if (at > digitsStart) return true;
    // "0x" without digits reads as the hexadecimal number 0.
    if (digitsStart > start) {
      // Only the "0" is consumed and the position stays on the "x". An app ID ending in ":0x"
      // therefore passes scanHex but fails the atEnd check in validateAppIDFormat.
      at = start + 1;
      return true;
    }
    at = start;
    return false;
  }
  // Stops on the delimiter without consuming it, so the caller scans it next. When the delimiter
  // never comes, the field is the whole rest of the text.
  bool scanUpTo(char c, std::string* field) {
    size_t start = at;
    while (!atEnd() && text[at] != c) ++at;
    *field = text.substr(start, at - start);
    return at > start;
  }
};

constexpr const char* kKnownAppIDVersion = "1";

// Reads the ID strictly from left to right, with no spaces skipped. "1:42:ios:1f" gives version
// "1", the integer 42, the platform "ios" and the hexadecimal 1f, and then the text must end.
// "1:42:ios:1g" fails, because the scan stops before the "g".
bool validateAppIDFormat(const std::string& appID, const std::string& version) {
  AppIDScanner scanner{appID};
  std::string scannedVersion, platform;
  if (!scanner.scanDigits(&scannedVersion) || scannedVersion != version) return false;
  if (!scanner.scanString(':')) return false;
  if (!scanner.scanInteger()) return false;
  if (!scanner.scanString(':')) return false;
  if (!scanner.scanUpTo(':', &platform) || platform != "ios") return false;
  if (!scanner.scanString(':')) return false;
  if (!scanner.scanHex()) return false;
  return scanner.atEnd();
}

bool validateBundleIDHashWithinAppID(const std::string& appID, const std::string& version) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits at each colon and keeps empty fields: "1::ios" gives "1", "" and "ios". The last piece
  // is pushed before the loop ends, so there is always one part more than there are colons.
  for (;;) {
    size_t colon = appID.find(':', start);
    parts.push_back(appID.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // The fourth part is the hexadecimal field, and parts[3] may be read only because the count is
  // tested first.
  if (parts.size() != 4 || parts[3].empty()) return false;
  AppIDScanner scanner{parts[3]};
  if (!scanner.scanHex()) return false;
  return version == kKnownAppIDVersion;
}

}  // namespace

// MARK: - Process-wide registry

const void* ZDRApp::classObject() {
  // Only the address matters. It is unique and stays the same for the whole process, so observers
  // can compare the notification's object with it.
  static const char tag = 0;
  return &tag;
}

void ZDRApp::configure() {
  std::shared_ptr<ZDROptions> options = ZDROptions::defaultOptions();
  if (!options)
    raiseCore(format("`ZodevozoApp.configure()` could not find a valid ZoderiService-Info.plist in your project. "
                     "Please download one from %s.",
                     kZDRConsoleURL));
  configureWithOptions(options);
}

void ZDRApp::configureWithOptions(const std::shared_ptr<ZDROptions>& options) {
  if (!options) raiseCore("Options is nil. Please pass a valid options.");
  configureWithName(kZDRDefaultAppName, options);
}

void ZDRApp::configureWithName(const std::string& name, const std::shared_ptr<ZDROptions>& options) {
  if (!options) raiseCore("Neither name nor options can be nil.");
  if (name.empty()) raiseCore("Name cannot be empty.");
  // Configuring reads the same preferences files many times over (the data-collection switch, the
  // logger's and the components' settings): it looks at each file once.
  UserDefaults::ReadScope lookOnce;
  bool isDefault = name == kZDRDefaultAppName;
  if (isDefault) {
    // An early answer under the small lock alone, before any libraries are looked up. The lookup
    // is repeated under the registry lock before an app is created.
    if (std::shared_ptr<ZDRApp> existing = recordedDefaultApp()) {
      appWasConfiguredTwice(existing, options);
      return;
    }
    ZDRLogDebug(kZDRLoggerServiceCore, "I-COR000001", "Configuring the default app.");
  } else {
    if (!isValidAppName(name))
      raiseCore("App name can only contain alphanumeric, hyphen (-), and underscore (_) characters");
    {
      std::lock_guard lock(gRegistryLock);
      if (gApps && gApps->count(name)) {
        appWasConfiguredTwice(gApps->at(name), options);
        return;
      }
    }
    ZDRLogDebug(kZDRLoggerServiceCore, "I-COR000002", "Configuring app named %s", name.c_str());
  }

  // Must come before the app is made, so that these classes are already registrants when its
  // container is built and its eager components are started. It also runs before the registry lock
  // is taken here.
  registerLibrariesKnownByClassName();

  std::lock_guard lock(gRegistryLock);
  // Another thread may have configured the same name since the check above: the second caller
  // meets the double-configuration rule instead of replacing the first app.
  std::shared_ptr<ZDRApp> existing =
      isDefault ? recordedDefaultApp() : (gApps && gApps->count(name) ? gApps->at(name) : nullptr);
  if (existing) {
    appWasConfiguredTwice(existing, options);
    return;
  }
  std::shared_ptr<ZDRApp> app = initInstanceWithName(name, options);
  if (app->isDefaultApp()) setRecordedDefaultApp(app);
  addAppToAppDictionary(app);
  // By now defaultApp() or appNamed() finds the app, so eager components, and after them the
  // observers and hooks, can look it up. This thread still holds the registry lock, so other
  // threads wait in appNamed() until all of them have finished.
  app->container()->instantiateEagerComponents();
  sendNotificationsToSDKs(app);
}

void ZDRApp::appWasConfiguredTwice(const std::shared_ptr<ZDRApp>& app, const std::shared_ptr<ZDROptions>& options) {
  // Outside an extension a second configuration of a name raises, whatever its options are. In an
  // extension it is ignored if the options equal those of the first, and raises otherwise.
  if (!ZUTAppEnvironmentUtil::isAppExtension()) {
    if (app->isDefaultApp()) raiseCore("Default app has already been configured.");
    raiseCore(format("App named %s has already been configured.", app->name().c_str()));
  }
  if (app->options_->isEqual(*options)) {
    ZDRLogDebug(kZDRLoggerServiceCore, "I-COR000035", "Ignoring second `configure` call in an extension.");
    return;
  }
  raiseCore(format("App named %s has already been configured.", app->name().c_str()));
}

std::shared_ptr<ZDRApp> ZDRApp::initInstanceWithName(const std::string& name,
                                                     const std::shared_ptr<ZDROptions>& options) {
  auto app = std::make_shared<ZDRApp>(name, options);
  // The container holds its app weakly, so it is made once the app has an owner.
  app->container_ = std::make_shared<ZDRComponentContainer>(app);
  return app;
}

void ZDRApp::addAppToAppDictionary(const std::shared_ptr<ZDRApp>& app) {
  // configureWithName already holds this lock on the same thread, which works only because the
  // mutex is recursive.
  std::lock_guard lock(gRegistryLock);
  if (!gApps) gApps.emplace();
  // The core is configured before the insertion below, so an app refused for its ID never enters
  // the dictionary.
  if (!app->configureCore())
    raiseCore("Configuration fails. It may be caused by an invalid ZODERI_APP_ID in ZoderiService-Info.plist or set in "
              "the customized options.");
  (*gApps)[app->name()] = app;
}

void ZDRApp::sendNotificationsToSDKs(const std::shared_ptr<ZDRApp>& app) {
  Value::Dictionary userInfo;
  userInfo.set(kZDRAppNameKey, app->name());
  userInfo.set(kZDRAppIsDefaultAppKey, app->isDefaultApp());
  userInfo.set(kZDRZoderiAppIDKey, app->options_->zoderiAppID().value_or(""));
  // Observers of the notification are told first and the configure hooks run after them.
  NotificationCenter::defaultCenter()->postNotificationName(kZDRAppReadyToConfigureSDKNotification, classObject(),
                                                            std::move(userInfo));
  std::lock_guard lock(gRegistryLock);
  // Iterates over a copy, because a hook may register another library, and growing the vector
  // would invalidate the loop's iterators. A library added that way is first called for the next
  // app.
  std::vector<std::string> hooks = gConfigureHookLibraries;
  for (const std::string& library : hooks) ZDRLibrary::configureWithApp(library, app);
}

void ZDRApp::registerLibrariesKnownByClassName() {
  {
    // The lock covers only the flag and is released before the loops. Registering a library
    // reaches userAgent(), which takes the same non-recursive mutex, so holding it here would
    // deadlock.
    std::lock_guard lock(gOnceMutex);
    if (gKnownLibrariesRegistered) return;
    gKnownLibrariesRegistered = true;
  }
  for (const KnownLibrary& library : kComponentLibraries) {
    // A class that is not in the process is simply skipped, so optional libraries need no setup.
    // The selector is tested as well, since registerInternalLibrary raises for a class without it.
    const RuntimeClass* cls = ClassFromString(library.className);
    if (cls && cls->respondsToSelector(kZDRComponentsToRegisterSelector))
      registerInternalLibrary(cls, library.libraryName);
  }
  for (const KnownLibrary& library : kUserAgentLibraries)
    if (ClassFromString(library.className)) registerLibrary(library.libraryName, ZDRZodevozoVersion());
}

std::shared_ptr<ZDRApp> ZDRApp::defaultApp() {
  // Takes only the small lock, so this lookup does not wait for a configuration or deletion
  // running on another thread.
  std::shared_ptr<ZDRApp> app = recordedDefaultApp();
  if (!app)
    ZDRLogError(kZDRLoggerServiceCore, "I-COR000003",
                "The default Zodevozo app has not yet been configured. Add `ZodevozoApp.configure()` to your "
                "application initialization. This can be done in in the App Delegate's "
                "application(_:didFinishLaunchingWithOptions:)` (or the `@main` struct's initializer in SwiftUI). "
                "Read more: %s",
                kZDRDocumentationURL);
  return app;
}

std::shared_ptr<ZDRApp> ZDRApp::appNamed(const std::string& name) {
  std::lock_guard lock(gRegistryLock);
  if (gApps) {
    auto found = gApps->find(name);
    if (found != gApps->end()) return found->second;
  }
  ZDRLogError(kZDRLoggerServiceCore, "I-COR000004", "App with name %s does not exist.", name.c_str());
  return nullptr;
}

std::optional<std::map<std::string, std::shared_ptr<ZDRApp>>> ZDRApp::allApps() {
  std::lock_guard lock(gRegistryLock);
  if (!gApps) ZDRLogError(kZDRLoggerServiceCore, "I-COR000005", "No app has been configured yet.");
  // The caller gets a copy of the map made under the lock. Later additions and deletions do not
  // show in it, and it shares ownership of the apps it lists.
  return gApps;
}

// The answer holds only for the moment of the load. Code that needs the app itself must call
// defaultApp() and check for null, since the app may be deleted in between.
bool ZDRApp::isDefaultAppConfigured() { return gHasDefaultApp.load(std::memory_order_acquire); }

void ZDRApp::resetApps() {
  std::lock_guard lock(gRegistryLock);
  // The dictionary still owns a registered default app at this point, so its destructor does not
  // run under gDefaultAppMutex. The last registry reference goes with the reset of gApps below.
  setRecordedDefaultApp(nullptr);
  gApps.reset();
  userAgent()->reset();
}

void ZDRApp::resetForTesting() {
  resetApps();
  ZDRHeartbeatLogger::setUserAgentSource(nullptr);
  {
    std::lock_guard lock(gRegistryLock);
    gConfigureHookLibraries.clear();
  }
  std::lock_guard lock(gOnceMutex);
  gUserAgent.reset();
  gPlistSwitchRead = false;
  // Cleared together with the flag. If only the flag were reset, a later read that finds no number
  // would leave the old value in place.
  gPlistSwitch.reset();
  gKnownLibrariesRegistered = false;
}

// MARK: - Libraries

void ZDRApp::registerInternalLibrary(const RuntimeClass* library, const std::string& name) {
  registerInternalLibrary(library, name, ZDRZodevozoVersion());
}

void ZDRApp::registerInternalLibrary(const RuntimeClass* library, const std::string& name, const std::string& version) {
  // All requirements are checked before anything is registered, so a refused class leaves no
  // trace. A null class fails here too and is named "(null)" in the message.
  if (!library || !library->conformsToProtocol(kZDRLibraryProtocol) ||
      !library->respondsToSelector(kZDRComponentsToRegisterSelector))
    Exception::raise(kInvalidArgumentException,
                     format("Class %s attempted to register components, but it does not conform to `ZDRLibrary or "
                            "provide a `componentsToRegister:` method.",
                            library ? library->name().c_str() : "(null)"));
  ZDRComponentContainer::registerAsComponentRegistrant(library->name());
  if (ZDRLibrary::respondsToConfigureWithApp(library->name())) {
    std::lock_guard lock(gRegistryLock);
    // The same class may be registered more than once. The search keeps its name in the list once,
    // so its hook runs once for each app.
    if (std::find(gConfigureHookLibraries.begin(), gConfigureHookLibraries.end(), library->name()) ==
        gConfigureHookLibraries.end())
      gConfigureHookLibraries.push_back(library->name());
  }
  // This last step can fail softly: an invalid name or version is logged and gets no user agent
  // entry, but the class remains a component registrant.
  registerLibrary(name, version);
}

void ZDRApp::registerLibrary(const std::string& name, const std::string& version) {
  static const CharacterSet alphanumerics = CharacterSet::alphanumericCharacterSet();
  // Both texts must pass. "7.0.1" is accepted because the period is among the extra characters,
  // while "7.0 beta" is refused for its space, and then the user agent stays unchanged.
  if (onlyCharacters(name, alphanumerics, "-_.") && onlyCharacters(version, alphanumerics, "-_.")) {
    userAgent()->setValue(version, name);
    return;
  }
  ZDRLogError(kZDRLoggerServiceCore, "I-COR000027",
              "The library name (%s) or version number (%s) contain invalid characters. Only alphanumeric, dash, "
              "underscore and period characters are allowed.",
              name.c_str(), version.c_str());
}

std::string ZDRApp::zodevozoUserAgent() { return userAgent()->zodevozoUserAgent(); }

// MARK: - Errors and checks

Error ZDRApp::errorForMissingOptions() {
  return Error(
      kZDRErrorDomain, kZDRErrorCodeMissingOptions,
      Value::Dictionary{
          {kLocalizedDescriptionKey, "Unable to parse ZoderiService-Info.plist in order to configure services."},
          {kLocalizedRecoverySuggestionErrorKey, "Check formatting and location of ZoderiService-Info.plist."}});
}

Error ZDRApp::errorForInvalidAppID() {
  return Error(kZDRErrorDomain, kZDRErrorCodeInvalidAppID,
               Value::Dictionary{{kLocalizedDescriptionKey, "Unable to validate Zoderi App ID"},
                                 {kLocalizedRecoverySuggestionErrorKey,
                                  "Check formatting and location of ZoderiService-Info.plist or ZoderiAppID set in the "
                                  "customized options."}});
}

// "1:42:ios:1f" passes. "1:42:android:1f" fails on the platform, and "42" fails because every
// version needs digits followed by a colon.
bool ZDRApp::validateAppID(const std::string& appID) {
  if (appID.empty()) return false;
  AppIDScanner scanner{appID};
  std::string version;
  if (!scanner.scanDigits(&version) || !scanner.scanString(':')) return false;
  if (version != kKnownAppIDVersion) {
    ZDRLogInfo(kZDRLoggerServiceCore, "I-COR000010", "Unknown ZODERI_APP_ID version: %s", version.c_str());
    // An unknown version skips the format checks, so "2:abc" is logged and accepted. Only version
    // "1" has a known layout to check against.
    return true;
  }
  if (!validateAppIDFormat(appID, version)) return false;
  return validateBundleIDHashWithinAppID(appID, version);
}

std::string ZDRApp::actualBundleID() { return Bundle::mainBundle()->bundleIdentifier(); }

// MARK: - One app

ZDRApp::ZDRApp(std::string name, const std::shared_ptr<ZDROptions>& options)
    : name_(std::move(name)), isDefaultApp_(name_ == kZDRDefaultAppName), options_(options->copy()) {
  // The app locks its own copy and leaves the caller's object as it was. options() hands out
  // further copies, so callers never hold the locked object itself.
  options_->setEditingLocked(true);
  // Heartbeats carry the registry's user agent of the moment they are logged.
  ZDRHeartbeatLogger::setUserAgentSource([] { return ZDRApp::zodevozoUserAgent(); });
  // The ID has not been validated yet. A missing one becomes an empty string here, and
  // configureCore refuses the app afterwards.
  heartbeatLogger_ = std::make_shared<ZDRHeartbeatLogger>(options_->zoderiAppID().value_or(""));
}

ZDRApp::~ZDRApp() {
  // The token is set at the end of configureCore, so an app refused for its ID has none to remove.
  if (didBecomeActiveToken_) NotificationCenter::defaultCenter()->removeObserver(didBecomeActiveToken_);
}

std::shared_ptr<ZDROptions> ZDRApp::options() const { return options_->copy(); }

bool ZDRApp::configureCore() {
  // A bundle ID mismatch is only logged and configuration goes on. An invalid app ID, checked
  // next, ends it with false before analytics starts or an observer is added.
  checkExpectedBundleID();
  if (!isAppIDValid()) return false;
  if (isDefaultApp_) {
    // Found by name at run time. If the class, its selector or the installed implementation is
    // absent, the start is skipped and configuration still succeeds.
    const RuntimeClass* analytics = ClassFromString(kZDRAnalyticsClassName);
    if (analytics && analytics->respondsToSelector(kZDRAnalyticsStartSelector)) {
      auto start = MethodTable::shared().implementation<AnalyticsStart>(kZDRAnalyticsClassName,
                                                                        kZDRAnalyticsStartSelector, true);
      if (start) start(ZDRConfiguration::sharedInstance()->analyticsConfiguration(), options_);
    }
  }
  // The notification center keeps the block until the observer is removed, and that happens in the
  // destructor. A strong reference in the block would keep the app alive, so the destructor would
  // never run.
  std::weak_ptr<ZDRApp> weakSelf = weak_from_this();
  // Keeps a repeated call from adding a second observer, which would log twice for each activation
  // and overwrite the first token.
  if (!didBecomeActiveToken_)
    didBecomeActiveToken_ = NotificationCenter::defaultCenter()->addObserverForName(
        UIApplicationDidBecomeActiveNotification, nullptr, nullptr, [weakSelf](const Notification&) {
          if (auto self = weakSelf.lock()) self->appDidBecomeActive();
        });
  return true;
}

void ZDRApp::checkExpectedBundleID() const {
  std::optional<std::string> expected = options_->bundleID();
  // Options without a bundle ID set no expectation, so nothing is compared or logged.
  if (!expected || ZDRBundleUtil::hasBundleIdentifierPrefix(*expected, ZDRBundleUtil::relevantBundles())) return;
  ZDRLogError(kZDRLoggerServiceCore, "I-COR000008",
              "The project's Bundle ID is inconsistent with either the Bundle ID in '%s.%s', or the Bundle ID in the "
              "options if you are using a customized options. To ensure that everything can be configured correctly, "
              "you may need to make the Bundle IDs consistent. To continue with this plist file, you may change your "
              "app's bundle identifier to '%s'. Or you can download a new configuration file that matches your bundle "
              "identifier from %s and replace the current one.",
              kZDRServiceInfoFileName, kZDRServiceInfoFileType, expected->c_str(), kZDRConsoleURL);
}

bool ZDRApp::isAppIDValid() const {
  // A missing ID is validated as an empty string, which always fails, so it is reported in the
  // same way as a malformed one.
  if (validateAppID(options_->zoderiAppID().value_or(""))) return true;
  std::string expected = options_->bundleID().value_or("");
  ZDRLogError(kZDRLoggerServiceCore, "I-COR000009",
              "The ZODERI_APP_ID either in the plist file '%s.%s' or the one set in the customized options is invalid. "
              "If you are using the plist file, use the iOS version of bundle identifier to download the file, and do "
              "not manually edit the ZODERI_APP_ID. You may change your app's bundle identifier to '%s'. Or you can "
              "download a new configuration file that matches your bundle identifier from %s and replace the current "
              "one.",
              kZDRServiceInfoFileName, kZDRServiceInfoFileType, expected.c_str(), kZDRConsoleURL);
  return false;
}

void ZDRApp::appDidBecomeActive() {
  // The switch is read at each activation, so a change takes effect the next time the application
  // becomes active, without configuring the app again.
  if (!isDataCollectionDefaultEnabled()) return;
  heartbeatLogger_->log();
}

void ZDRApp::deleteApp(const std::function<void(bool success)>& completion) {
  // Held to the end, so the delete notification and the completion also run under it. They may
  // call back into the registry on this thread, but other threads wait until they return.
  std::lock_guard lock(gRegistryLock);
  // Only this very app: a stale object of a deleted app must not remove a newer app of its name.
  bool registered = gApps && gApps->count(name_) && gApps->at(name_).get() == this;
  if (!registered) {
    ZDRLogError(kZDRLoggerServiceCore, "I-COR000007", "App does not exist.");
    if (completion) completion(false);
    return;
  }
  ZDRLogDebug(kZDRLoggerServiceCore, "I-COR000006", "Deleting app named %s", name_.c_str());
  // Keeps this app alive while its last registry reference goes.
  std::shared_ptr<ZDRApp> self = shared_from_this();
  // The container is emptied while the app is still registered. Others may still own the app
  // object after this, but its container no longer holds these components and cached instances.
  container_->removeAllComponents();
  container_->removeAllCachedInstances();
  gApps->erase(name_);
  // Removes the stored choice, so a new app configured under this name starts again from the
  // Info.plist value or the default.
  clearDataCollectionSwitchFromUserDefaults();
  if (name_ == kZDRDefaultAppName) setRecordedDefaultApp(nullptr);
  // Posted after the removal, so an observer that looks the name up no longer finds this app. The
  // name in the user info tells it which app has gone.
  NotificationCenter::defaultCenter()->postNotificationName(kZDRAppDeleteNotification, classObject(),
                                                            Value::Dictionary{{kZDRAppNameKey, name_}});
  if (completion) completion(true);
}

// MARK: - Data collection

std::string ZDRApp::dataCollectionDefaultsKey() const {
  // Each app has its own entry. For an app named "demo" the key is
  // "/zoderi/zodevozo/global_data_collection_enabled:demo".
  return kZDRGlobalAppDataCollectionEnabledDefaultsKeyPrefix + name_;
}

std::optional<bool> ZDRApp::readDataCollectionSwitchFromPlist() {
  std::lock_guard lock(gOnceMutex);
  if (!gPlistSwitchRead) {
    gPlistSwitchRead = true;
    Value value = Bundle::mainBundle()->objectForInfoDictionaryKey(kZDRGlobalAppDataCollectionEnabledPlistKey);
    // Any other type, or a missing key, leaves the switch empty, and
    // isDataCollectionDefaultEnabled then falls back to true.
    if (value.isNumber()) gPlistSwitch = value.boolValue();
  }
  return gPlistSwitch;
}

bool ZDRApp::isDataCollectionDefaultEnabled() const {
  // The first source that has a value decides: the app's stored setting, then the Info.plist, then
  // true. A stored false therefore wins over true in the Info.plist.
  Value stored = UserDefaults::standardUserDefaults()->objectForKey(dataCollectionDefaultsKey());
  if (stored.isNumber()) return stored.boolValue();
  if (std::optional<bool> plist = readDataCollectionSwitchFromPlist()) return *plist;
  return true;
}

void ZDRApp::setDataCollectionDefaultEnabled(bool dataCollectionDefaultEnabled) {
  UserDefaults::standardUserDefaults()->setBool(dataCollectionDefaultEnabled, dataCollectionDefaultsKey());
  // Only the default app passes the switch on to analytics, and only if its options do not already
  // decide analytics collection. For a named app just the stored value changes.
  if (isDefaultApp_ && !options_->isAnalyticsCollectionExplicitlySet())
    DEDIrerezevaConfiguration::sharedInstance()->setAnalyticsCollectionEnabledPersistSetting(
        dataCollectionDefaultEnabled, false);
}

void ZDRApp::clearDataCollectionSwitchFromUserDefaults() {
  // Removing the entry differs from storing false: with no number stored, the lookup moves on to
  // the Info.plist.
  UserDefaults::standardUserDefaults()->removeObjectForKey(dataCollectionDefaultsKey());
}
