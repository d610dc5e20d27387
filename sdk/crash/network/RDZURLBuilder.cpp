// URL assembly with the query's allowed character set.
#include "sdk/crash/network/RDZURLBuilder.h"

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Text.h"
#include "sdk/crash/reports/RDZLogging.h"

// Grows one string from a base, path components and query values, and checks it only when URL() is
// called. Components have to come before the first value, because everything added after the "?"
// belongs to the query.
std::shared_ptr<RDZURLBuilder> RDZURLBuilder::URLWithBase(const std::string& base) {
  auto builder = std::make_shared<RDZURLBuilder>();
  builder->URLString_ = base;
  return builder;
}

void RDZURLBuilder::appendComponent(const std::string& component) {
  // An empty component is logged and skipped; the text stays as it was and building can go on.
  if (component.empty()) {
    RDZErrorLog("URLBuilder parameter component must not be empty");
    return;
  }
  URLString_ += component;
}

std::string RDZURLBuilder::escapeString(const std::string& text) {
  static const CharacterSet allowed = CharacterSet::URLQueryAllowedCharacterSet();
  return Text::addingPercentEncoding(text, allowed);
}

void RDZURLBuilder::escapeAndAppendComponent(const std::string& component) { appendComponent(escapeString(component)); }

void RDZURLBuilder::appendValue(const Value& value, const std::string& queryParam) {
  if (value.isNull()) return;
  // The counter picks the separator: the first value gives "?a=1", the next "&b=2".
  URLString_ += queryParams_ == 0 ? "?" : "&";
  ++queryParams_;
  URLString_ += queryParam;
  URLString_ += "=";
  URLString_ += escapeString(value.isString() ? value.asString() : value.description());
}

std::optional<std::string> RDZURLBuilder::URL() const {
  // A URL needs a scheme and may hold no spaces or control characters.
  size_t colon = URLString_.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  // Reading bytes as unsigned keeps those from 0x80 up, as in UTF-8 text, from counting as
  // negative and so as control characters.
  for (unsigned char c : URLString_) {
    if (c <= ' ' || c == 0x7F) return std::nullopt;
  }
  return URLString_;
}
