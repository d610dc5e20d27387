// Header handling of URL requests.
#include "platform/network/URLRequest.h"

#include <cctype>

// Keeps a request's header fields as an ordered list in which a name occurs once, whatever its
// case. Additions, from the single setter as well as the two bulk ones, go through
// setValueForHTTPHeaderField, which checks name and value before it touches the list.
bool HTTPHeaderNameEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool URLRequest::isValidHeaderName(const std::string& name) {
  if (name.empty()) return false;
  static const std::string kSeparators = "()<>@,;:\\\"/[]?={} \t";
  for (unsigned char c : name) {
    // Leaves the visible ASCII characters, 33 to 126, less the separators.
    if (c <= 32 || c >= 127 || kSeparators.find(static_cast<char>(c)) != std::string::npos) return false;
  }
  return true;
}

bool URLRequest::isValidHeaderValue(const std::string& value) {
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == 0) return false;
  }
  return true;
}

// A replaced field keeps its place and the spelling it was first given: setting "content-type"
// after "Content-Type" changes the value only. Removing a field that is not there succeeds.
bool URLRequest::setValueForHTTPHeaderField(const std::optional<std::string>& value, const std::string& field) {
  if (!isValidHeaderName(field) || (value && !isValidHeaderValue(*value))) return false;
  for (auto it = headers_.begin(); it != headers_.end(); ++it) {
    if (!HTTPHeaderNameEquals(it->first, field)) continue;
    if (value) {
      it->second = *value;
    } else {
      // The erase invalidates the iterator, so the loop must be left at once; names are unique, so
      // nothing further could match.
      headers_.erase(it);
    }
    return true;
  }
  if (value) headers_.emplace_back(field, *value);
  return true;
}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(const std::string& field) const {
  for (const auto& [name, value] : headers_) {
    if (HTTPHeaderNameEquals(name, field)) return value;
  }
  return std::nullopt;
}

bool URLRequest::setAllHTTPHeaderFields(const HeaderFields& fields) {
  headers_.clear();
  bool allAccepted = true;
  // The setter stands left of && so that it still runs after an earlier field was refused.
  for (const auto& [name, value] : fields) allAccepted = setValueForHTTPHeaderField(value, name) && allAccepted;
  return allAccepted;
}

bool URLRequest::setAllHTTPHeaderFields(const Value::Dictionary& fields) {
  HeaderFields list;
  for (const auto& [name, value] : fields) list.emplace_back(name, value.stringValue());
  return setAllHTTPHeaderFields(list);
}
