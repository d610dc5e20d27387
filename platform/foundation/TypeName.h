// Readable names of C++ types and mangled symbols, through the C++ runtime's demangler.
#pragma once

#include <optional>
#include <string>
#include <typeinfo>

namespace TypeName {

// The demangled form of a mangled C++ name; nothing where the demangler does not read it.
// Allocates: never call it from a signal handler.
std::optional<std::string> demangled(const char* mangled);
// The readable name of a type, or its raw name where the demangler does not read it.
std::string of(const std::type_info& type);
// The same with every "(anonymous namespace)::" dropped, so that classes local to one file read
// as their plain names.
std::string plain(const std::type_info& type);

}  // namespace TypeName
