// Builds a URL from a base, path components and query parameters escaped for the query.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class RDZURLBuilder {
 public:
  static std::shared_ptr<RDZURLBuilder> URLWithBase(const std::string& base);
  void appendComponent(const std::string& component);
  static std::string escapeString(const std::string& text);
  void escapeAndAppendComponent(const std::string& component);
  // Nothing for a null value; a value other than text is written as its description.
  void appendValue(const Value& value, const std::string& queryParam);
  // Nullopt when the text is no valid URL.
  std::optional<std::string> URL() const;
  const std::string& URLString() const { return URLString_; }
  uint64_t queryParams() const { return queryParams_; }

 private:
  std::string URLString_;
  uint64_t queryParams_ = 0;
};
