// URL assembly with the query's allowed character set.
#include "sdk/crash/network/RDZURLBuilder.h"

#include <cstring>

#include "sdk/crash/reports/RDZLogging.h"

std::shared_ptr<RDZURLBuilder> RDZURLBuilder::URLWithBase(const std::string& base) {
  auto builder = std::make_shared<RDZURLBuilder>();
  builder->URLString_ = base;
  return builder;
}

void RDZURLBuilder::appendComponent(const std::string& component) {
  if (component.empty()) {
    RDZErrorLog("URLBuilder parameter component must not be empty");
    return;
  }
  URLString_ += component;
}

std::string RDZURLBuilder::escapeString(const std::string& text) {
  static const char* kAllowed = "-._~!$&'()*+,;=:@/?";
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || (c != 0 && strchr(kAllowed, c))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

void RDZURLBuilder::escapeAndAppendComponent(const std::string& component) { appendComponent(escapeString(component)); }

void RDZURLBuilder::appendValue(const Value& value, const std::string& queryParam) {
  if (value.isNull()) return;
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
  for (unsigned char c : URLString_) {
    if (c <= ' ' || c == 0x7F) return std::nullopt;
  }
  return URLString_;
}
