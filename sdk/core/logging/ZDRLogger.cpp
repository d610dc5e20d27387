// The SDK core's logging functions.
#include "sdk/core/logging/ZDRLogger.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"

namespace {

// Puts lazy, one-time set-up in front of the shared logger: every logging call and the level
// setter first go through ZDRLoggerInitialize, then hand over to the ZUT functions. Set-up reads
// the launch arguments and a persisted debug flag to decide on stderr output and debug mode. The
// mutex guards the initialized flag and makes other threads wait until set-up is complete.
std::mutex gInitMutex;
bool gInitialized = false;

// Matches a whole argument exactly; a longer argument that merely contains the text does not
// count.
bool contains(const std::vector<std::string>& arguments, const char* argument) {
  return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

// Called with gInitMutex held, so nothing in here may log through the ZDR functions: they would
// lock the same mutex again.
void initializeOnce() {
  ZUTLoggerRegisterVersion(kZDRSDKVersion);
  std::vector<std::string> arguments = ProcessInfo::processInfo()->arguments();
  bool forceSTDERR = contains(arguments, kZDRForceSTDERRArgument);
  std::shared_ptr<UserDefaults> defaults = UserDefaults::standardUserDefaults();
  bool persistedDebugMode = defaults->boolForKey(kZDRPersistedDebugModeKey);
  bool debugMode = false;
  // The disabling argument wins over both the enabling one and the persisted flag. For example, a
  // launch with the enabling argument stores the flag, the next launch without arguments is still
  // in debug mode, and one with the disabling argument erases the flag and ends that.
  if (contains(arguments, kZDRDebugDisabledArgument)) {
    defaults->removeObjectForKey(kZDRPersistedDebugModeKey);
  } else if (contains(arguments, kZDRDebugEnabledArgument) || persistedDebugMode) {
    defaults->setBool(true, kZDRPersistedDebugModeKey);
    debugMode = true;
  }
  ZUTLoggerInitialize();
  if (forceSTDERR) ZUTLoggerEnableSTDERR();
  if (debugMode) ZUTLoggerForceDebug();
}

}  // namespace

void ZDRLoggerInitialize() {
  std::lock_guard<std::mutex> lock(gInitMutex);
  if (gInitialized) return;
  initializeOnce();
  // Set only after set-up returns, so if it throws, the next call tries again.
  gInitialized = true;
}

// Clears only the flag. Logger settings and the persisted debug mode stay, and the next logging
// call runs the set-up again.
void ZDRLoggerResetInitialization() {
  std::lock_guard<std::mutex> lock(gInitMutex);
  gInitialized = false;
}

void ZDRSetLoggerLevel(ZDRLoggerLevel level) {
  // Set-up comes first so that its own steps, such as forcing debug, cannot run after the level
  // chosen here.
  ZDRLoggerInitialize();
  ZUTSetLoggerLevel(level);
}

void ZDRLogBasic(ZDRLoggerLevel level, const std::string& service, const std::string& messageCode,
                 const std::string& message) {
  ZDRLoggerInitialize();
  ZUTLogBasic(level, service, false, messageCode, message);
}

void ZDRLogBasicV(ZDRLoggerLevel level, const std::string& service, const std::string& messageCode, const char* format,
                  va_list args) {
  ZDRLoggerInitialize();
  ZUTLogBasicV(level, service, false, messageCode, format, args);
}

// Each use defines one variadic function with a fixed level. The arguments travel on as a va_list
// because C++ cannot forward a C-style ellipsis directly.
#define ZDR_LOG_AT_LEVEL(name, level)                                                                                  \
  void name(const std::string& service, const std::string& messageCode, const char* format, ...) {                     \
    va_list args;                                                                                                      \
    va_start(args, format);                                                                                            \
    ZDRLogBasicV(level, service, messageCode, format, args);                                                           \
    va_end(args);                                                                                                      \
  }

ZDR_LOG_AT_LEVEL(ZDRLogError, ZDRLoggerLevelError)
ZDR_LOG_AT_LEVEL(ZDRLogWarning, ZDRLoggerLevelWarning)
ZDR_LOG_AT_LEVEL(ZDRLogInfo, ZDRLoggerLevelInfo)
ZDR_LOG_AT_LEVEL(ZDRLogDebug, ZDRLoggerLevelDebug)

#undef ZDR_LOG_AT_LEVEL
