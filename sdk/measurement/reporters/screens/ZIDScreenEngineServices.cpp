// Facade screen calls forwarded to the shared screen-view reporter.
#include "sdk/measurement/reporters/screens/ZIDScreenEngineServices.h"

#include "sdk/measurement/reporters/screens/ZIDScreenViewReporter.h"

// Passes the facade's screen calls to the shared screen-view reporter and keeps no state of its
// own. The three queries use the reporter's static entry points, which answer a parameter request
// without making a reporter when no screen is held; the two commands go through sharedInstance(),
// which makes one if needed.
Value::Dictionary ZIDScreenEngineServices::screenParameters() {
  return ZIDScreenViewReporter::sharedScreenParameters();
}

std::shared_ptr<const Value::Dictionary> ZIDScreenEngineServices::keptScreenParameters() {
  return ZIDScreenViewReporter::sharedKeptScreenParameters();
}

void ZIDScreenEngineServices::trackScreenWithParameters(const Value::Dictionary& parameters, double timestamp) {
  ZIDScreenViewReporter::sharedInstance()->trackScreenWithParameters(parameters, timestamp);
}

void ZIDScreenEngineServices::setScreenName(const std::optional<std::string>& screenName,
                                            const std::optional<std::string>& screenClass) {
  ZIDScreenViewReporter::sharedInstance()->setScreenName(screenName, screenClass);
}

bool ZIDScreenEngineServices::isAppActive() { return ZIDScreenViewReporter::isSharedInstanceAppActive(); }
