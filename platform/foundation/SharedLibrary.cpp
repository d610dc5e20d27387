// Libraries loaded on first use, with dlopen, each once.
#include "platform/foundation/SharedLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <unistd.h>

#include "platform/foundation/PathUtil.h"

namespace SharedLibrary {

void* symbol(const std::string& soname, const char* name, const void* self) {
  static std::mutex mutex;
  static auto* handles = new std::map<std::string, void*>;  // never unloaded
  void* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    void*& loaded = (*handles)[soname];
    // Bound lazily: a library of hundreds of functions (and the dozens it brings along) binds only
    // the few the process calls, each at its first call, instead of every one of them at the load.
    if (!loaded) loaded = dlopen(soname.c_str(), RTLD_LAZY | RTLD_LOCAL);
    handle = loaded;
  }
  if (!handle) {
    const char* why = dlerror();
    std::fprintf(stderr, "corvantis: cannot load %s: %s\n", soname.c_str(), why ? why : "not found");
    std::abort();
  }
  void* address = dlsym(handle, name);
  if (self && address == self) address = dlsym(RTLD_NEXT, name);
  if (!address || address == self) {
    std::fprintf(stderr, "corvantis: %s has no function %s\n", soname.c_str(), name);
    std::abort();
  }
  return address;
}

std::string programPath() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  return std::string(buffer, static_cast<size_t>(n));
}

std::string besideProgram(const std::string& fileName) {
  std::string program = programPath();
  if (program.empty()) return fileName;
  return besideProgramAt(program, fileName);
}

std::string besideProgramAt(const std::string& program, const std::string& fileName) {
  const std::string programFolder = PathUtil::deletingLastPathComponent(program);
  // Code is loaded only from the program's own folder or, for a program inside a build, from a
  // folder between it and the build's top (the folder that holds CMake's cache); never from a
  // folder above, where anyone who may write there (a shared temporary folder) could put a library.
  std::string top = programFolder;
  for (std::string dir = programFolder; !dir.empty(); dir = PathUtil::deletingLastPathComponent(dir)) {
    if (::access(PathUtil::appendingPathComponent(dir, "CMakeCache.txt").c_str(), F_OK) == 0) {
      top = dir;
      break;
    }
    if (dir == "/") break;
  }
  for (std::string dir = programFolder; !dir.empty(); dir = PathUtil::deletingLastPathComponent(dir)) {
    std::string candidate = PathUtil::appendingPathComponent(dir, fileName);
    if (::access(candidate.c_str(), R_OK) == 0) return candidate;
    if (dir == top || dir == "/") break;
  }
  return fileName;
}

}  // namespace SharedLibrary
