// Readable names of C++ types and mangled symbols.
#include "platform/foundation/TypeName.h"

#include <cstdlib>
#include <cxxabi.h>
#include <string_view>

namespace TypeName {

std::optional<std::string> demangled(const char* mangled) {
  if (mangled == nullptr) return std::nullopt;
  int status = 0;
  char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::optional<std::string> result;
  if (status == 0 && text != nullptr) result = text;
  std::free(text);
  return result;
}

namespace {

// The name of a class outside any namespace, mangled as its length and its letters ("7UILabel"),
// which the demangler would only copy out: nothing for any other name.
std::optional<std::string> unscopedClassName(const char* mangled) {
  const char* p = mangled;
  if (*p < '1' || *p > '9') return std::nullopt;
  size_t length = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    length = length * 10 + size_t(*p - '0');
    if (length > 4096) return std::nullopt;
  }
  const char* name = p;
  for (; *p; ++p) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
  }
  // An anonymous namespace's own name never stands alone; left to the demangler all the same.
  if (size_t(p - name) != length || std::string_view(name, length).starts_with("_GLOBAL_")) return std::nullopt;
  return std::string(name, length);
}

}  // namespace

std::string of(const std::type_info& type) {
  if (auto name = unscopedClassName(type.name())) return *std::move(name);
  return demangled(type.name()).value_or(type.name());
}

std::string plain(const std::type_info& type) {
  std::string name = of(type);
  const std::string anonymous = "(anonymous namespace)::";
  for (size_t at; (at = name.find(anonymous)) != std::string::npos;) name.erase(at, anonymous.size());
  return name;
}

}  // namespace TypeName
