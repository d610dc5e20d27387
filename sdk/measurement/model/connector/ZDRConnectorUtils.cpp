// Rule tables of the analytics connector.
#include "sdk/measurement/model/connector/ZDRConnectorUtils.h"

#include <set>
#include <string_view>
#include <vector>

#include "platform/foundation/RegularExpression.h"

namespace {

using Names = std::set<std::string>;

const Names& allowedListenerOrigins() {
  static const Names names = {"ziam", "crash", "rdx"};
  return names;
}
const Names& blocklistedOrigins() {
  static const Names names = {"auto", "app", "am"};
  return names;
}
// Matched by the whole name: "_s" is refused, but "_sx" is not.
const Names& blocklistedEventNames() {
  static const Names names = {"_e", "_f", "_iap", "_s", "_au"};
  return names;
}
// The presence of one of these keys is enough to refuse an event, whatever its value.
const Names& blocklistedParameters() {
  static const Names names = {"_r", "_dbg"};
  return names;
}
const Names& blocklistedUserProperties() {
  static const Names names = {"_fot", "_ln", "_id", "_fi", "_lte", "_sid", "_sno"};
  return names;
}
// Anchored at both ends and sensitive to case: "_ltv_USD" and "_cc5" match, "_ltv_usd" and "_cc6"
// do not. Compiled once, on first use.
const std::vector<std::shared_ptr<RegularExpression>>& blocklistedUserPropertyPatterns() {
  static const std::vector<std::shared_ptr<RegularExpression>> patterns = {
      RegularExpression::regularExpressionWithPattern("^_ltv_[A-Z]{3}$", 0),
      RegularExpression::regularExpressionWithPattern("^_cc[1-5]{1}$", 0)};
  return patterns;
}
// The hidden names that begin with an underscore; the one other is kCampaignDetails.
const Names& hiddenInternalEventNames() {
  // Names without a leading underscore never reach this table, so adding one here would have no
  // effect.
  static const Names names = {"_xa", "_xu",      "_aq",        "_aa",           "_ai",          "_ac",        "_iapx",
                              "_ug", "_exp_set", "_exp_clear", "_exp_activate", "_exp_timeout", "_exp_expire"};
  return names;
}
constexpr std::string_view kCampaignDetails = "campaign_details";

}  // namespace

bool ZDRConnectorUtils::isOriginAllowed(const std::string& origin) { return !blocklistedOrigins().count(origin); }

bool ZDRConnectorUtils::isAppOrigin(const std::string& origin) {
  // "app+x" passes, "apple" does not.
  return origin == "app" || origin.rfind("app+", 0) == 0;
}

bool ZDRConnectorUtils::isListenerOriginAllowed(const std::string& origin) {
  return allowedListenerOrigins().count(origin) > 0;
}

bool ZDRConnectorUtils::isEventNameAllowedForListeners(const std::string& name) {
  // Asked of every logged event: an application's own names are told without a look-up.
  if (name.empty() || name[0] != '_') return name != kCampaignDetails;
  return !hiddenInternalEventNames().count(name);
}

bool ZDRConnectorUtils::shouldLogEventWithName(const std::string& name, const Value::Dictionary& parameters) {
  if (name.empty() || blocklistedEventNames().count(name)) return false;
  for (const auto& key : blocklistedParameters()) {
    if (parameters.contains(key)) return false;
  }
  return true;
}

bool ZDRConnectorUtils::isUserPropertyAllowed(const std::string& name, const std::string& origin) {
  if (name.empty()) return false;
  // Must come before the blocklist, which also holds "_ln" and would refuse it for these two
  // origins as well.
  if (name == "_ln") return origin == "zcm" || origin == "ziam";
  if (blocklistedUserProperties().count(name)) return false;
  for (const auto& pattern : blocklistedUserPropertyPatterns()) {
    if (pattern->firstMatchInString(name)) return false;
  }
  return true;
}

bool ZDRConnectorUtils::isUserPropertyAllowedForQuery(const std::string& name) {
  // The test for an empty name is needed: its name[0] is the terminating null character, which
  // would pass as not being an underscore. "_fot" is the one underscore name that may be read,
  // though isUserPropertyAllowed refuses to set it.
  return !name.empty() && (name == "_fot" || name[0] != '_');
}
