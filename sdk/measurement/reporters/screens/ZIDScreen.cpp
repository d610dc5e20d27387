// Screen parameters of the current and the previous screen.
#include "sdk/measurement/reporters/screens/ZIDScreen.h"

#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/validation/ZIDDataTypeValidator.h"

namespace {
// Builds event parameters from a screen, with one set of keys for the current screen and another
// for the previous one, and strips module prefixes from class names. Both builders write the
// instance ID first, then pass text through one shared check, so missing or rejected text leaves
// its key out. They differ on a bad class name: the current screen logs it and drops the name too,
// while the previous screen silently omits just the class.
bool validScreenValue(const std::optional<std::string>& text, ZIDValidationFailureCode* code = nullptr) {
  return text && ZIDDataTypeValidator::isValidScreenParameterValue(Value(*text), code);
}
}  // namespace

Value::Dictionary ZIDCurrentScreenParameters(const ZIDScreen& screen) {
  Value::Dictionary parameters;
  parameters.set("_si", Value(static_cast<long long>(screen.instanceID())));
  const auto& className = screen.className();
  if (!className || className->empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 31014, "Screen class name is empty");
    return parameters;
  }
  ZIDValidationFailureCode code = 0;
  if (!validScreenValue(className, &code)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 31015, "Screen class name is invalid. Error code",
                                              Value(static_cast<long long>(code)));
    return parameters;
  }
  parameters.set("_sc", Value(*className));
  if (validScreenValue(screen.name())) parameters.set("_sn", Value(*screen.name()));
  return parameters;
}

Value::Dictionary ZIDPreviousScreenParameters(const ZIDScreen& screen) {
  Value::Dictionary parameters;
  parameters.set("_pi", Value(static_cast<long long>(screen.instanceID())));
  if (screen.className() && !screen.className()->empty() && validScreenValue(screen.className())) {
    parameters.set("_pc", Value(*screen.className()));
  }
  if (validScreenValue(screen.name())) parameters.set("_pn", Value(*screen.name()));
  return parameters;
}

std::string ZIDClassNameWithoutModule(const std::string& className) {
  // "Module.Class", and the C++ form of a module, "ns::Class".
  auto dot = className.rfind('.');
  // The dot is cut first, then the scope is searched in what remains: "App.ui::Main" becomes
  // "ui::Main", then "Main". A name with neither separator comes back unchanged.
  std::string name = dot == std::string::npos ? className : className.substr(dot + 1);
  auto scope = name.rfind("::");
  return scope == std::string::npos ? name : name.substr(scope + 2);
}
