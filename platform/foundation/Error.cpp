// Error descriptions and the underlying-error link.
#include "platform/foundation/Error.h"

// Builds an error's texts from its user-info dictionary. Only string entries count: without one,
// the description falls back to a sentence with domain and code, the other texts to nullopt. The
// underlying error lives in the same dictionary, so description prints it too.
std::string Error::localizedDescription() const {
  const Value& d = userInfo_[kLocalizedDescriptionKey];
  if (d.isString()) return d.asString();
  return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::optional<std::string> Error::localizedFailureReason() const {
  const Value& v = userInfo_[kLocalizedFailureReasonErrorKey];
  if (v.isString()) return v.asString();
  return std::nullopt;
}

std::optional<std::string> Error::localizedRecoverySuggestion() const {
  const Value& v = userInfo_[kLocalizedRecoverySuggestionErrorKey];
  if (v.isString()) return v.asString();
  return std::nullopt;
}

std::shared_ptr<Error> Error::underlyingError() const { return userInfo_[kUnderlyingErrorKey].asObject<Error>(); }

void Error::setUnderlyingError(const Error& error) {
  // The error is copied before it is stored, so later changes to the caller's object do not show
  // here.
  userInfo_.set(kUnderlyingErrorKey, Value::object(std::make_shared<Error>(error)));
}

std::string Error::description() const {
  std::string out =
      "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
  if (!userInfo_.empty()) {
    out += " UserInfo={";
    bool first = true;
    for (const auto& [key, value] : userInfo_) {
      if (!first) out += ", ";
      first = false;
      out += key + "=";
      // A nested error prints its own full description, so a chain is followed to its end.
      if (auto underlying = value.asObject<Error>()) out += underlying->description();
      else out += value.stringValue();
    }
    out += "}";
  }
  return out;
}
