// Readable names of C++ types and mangled symbols.
#include "platform/foundation/TypeName.h"

#include <cstdlib>
#include <cxxabi.h>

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

std::string of(const std::type_info& type) { return demangled(type.name()).value_or(type.name()); }

std::string plain(const std::type_info& type) {
  std::string name = of(type);
  const std::string anonymous = "(anonymous namespace)::";
  for (size_t at; (at = name.find(anonymous)) != std::string::npos;) name.erase(at, anonymous.size());
  return name;
}

}  // namespace TypeName
