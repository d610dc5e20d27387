// Debian libraries that only some work needs (movies, HEIF and TIFF images, the network), loaded
// when that work first calls into them rather than at every start of the process: the process then
// starts without mapping and relocating them and the libraries they bring along.
#pragma once

#include <string>

namespace SharedLibrary {

// The address of the function `name` in the library `soname`, which is loaded with what it needs on
// the first call. A library or function that cannot be found ends the process with a message that
// names it: the build was made against it, so the installation is incomplete.
void* symbol(const std::string& soname, const char* name);

}  // namespace SharedLibrary

// Defines the C function `name` (declared by the library's header) as a call into the library
// loaded on first use: CORV_FORWARD_TO(soname, return type, name, (parameters), (arguments)).
#define CORV_FORWARD_TO(soname, ret, name, params, args)                                                               \
  extern "C" ret name params {                                                                                         \
    static auto* const real = reinterpret_cast<decltype(&name)>(SharedLibrary::symbol(soname, #name));                 \
    return real args;                                                                                                  \
  }
