// Where the terminate thunk lies that clang puts into each module that needs one (a throw leaving
// a noexcept function goes through it); null in a build that has none.
#include <stdint.h>

extern void __clang_call_terminate(void* exception) __attribute__((weak));

uintptr_t RDZTerminateThunkAddress(void) { return (uintptr_t)&__clang_call_terminate; }
