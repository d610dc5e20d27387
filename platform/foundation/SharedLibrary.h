// Debian libraries that only some work needs (movies, HEIF and TIFF images, the network), loaded
// when that work first calls into them rather than at every start of the process: the process then
// starts without mapping and relocating them and the libraries they bring along.
#pragma once

#include <string>

namespace SharedLibrary {

// The address of the function `name` in the library `soname`, which is loaded with what it needs on
// the first call. A library or function that cannot be found ends the process with a message that
// names it: the build was made against it, so the installation is incomplete.
// `self` is the forwarding function of the same name, when the caller is one: a library that the
// program loaded at start (another library it links needs it) is searched from the program
// onwards, where that forwarding function is found first, so the search then goes on past it.
void* symbol(const std::string& soname, const char* name, const void* self = nullptr);

// The running program's file, empty when it cannot be read.
std::string programPath();

// The path of the file fileName in the running program's folder or, for a program inside a build,
// the nearest folder above it up to the build's top that holds one (a library the build puts at its
// top, for programs at any depth below); never a folder above the build. fileName itself when none
// does, which dlopen then looks for where it looks for any library.
std::string besideProgram(const std::string& fileName);
// The same for the program at the path `program`.
std::string besideProgramAt(const std::string& program, const std::string& fileName);

}  // namespace SharedLibrary

// Defines the C function `name` (declared by the library's header) as a call into the library
// loaded on first use: CORV_FORWARD_TO(soname, return type, name, (parameters), (arguments)).
#define CORV_FORWARD_TO(soname, ret, name, params, args)                                                               \
  extern "C" ret name params {                                                                                         \
    static auto* const real =                                                                                          \
        reinterpret_cast<decltype(&name)>(SharedLibrary::symbol(soname, #name, reinterpret_cast<const void*>(&name))); \
    return real args;                                                                                                  \
  }
