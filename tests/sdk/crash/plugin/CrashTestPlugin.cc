// A library the crash tests load at run time (with dlopen, or preloaded) and fault in: its frames
// must be named on a next launch that does not load it.
#include <cstdint>

namespace {

// Named only in the library's own symbol table, not among its exported symbols.
__attribute__((noinline)) void faultInsideThePlugin() {
  volatile uintptr_t unmapped = 24;
  *reinterpret_cast<volatile int*>(unmapped) = 1;
  asm volatile("" ::: "memory");
}

}  // namespace

extern "C" __attribute__((visibility("default"), noinline)) void corvantisCrashTestPluginFault() {
  faultInsideThePlugin();
  asm volatile("" ::: "memory");
}
