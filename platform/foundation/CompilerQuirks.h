// Silences GCC warnings over a few lines where GCC is known to be wrong about them.
#pragma once

// CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict") ... CORV_GCC_FALSE_POSITIVE_END around the smallest span
// that draws the warning, with a comment naming the compiler fault. Clang has other warning names
// and none of these faults, so it never sees the pragmas.
#if defined(__GNUC__) && !defined(__clang__)
#define CORV_GCC_PRAGMA(text) _Pragma(#text)
#define CORV_GCC_FALSE_POSITIVE_BEGIN(warning)                                                                         \
  _Pragma("GCC diagnostic push") CORV_GCC_PRAGMA(GCC diagnostic ignored warning)
// GCC 12's one fault in copying a range into a growing vector, which it reports under three names
// depending on what it inlined.
#define CORV_GCC_VECTOR_GROWTH_FALSE_POSITIVE_BEGIN                                                                    \
  CORV_GCC_FALSE_POSITIVE_BEGIN("-Warray-bounds")                                                                      \
  _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"") _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")
#define CORV_GCC_FALSE_POSITIVE_END _Pragma("GCC diagnostic pop")
#else
#define CORV_GCC_FALSE_POSITIVE_BEGIN(warning)
#define CORV_GCC_VECTOR_GROWTH_FALSE_POSITIVE_BEGIN
#define CORV_GCC_FALSE_POSITIVE_END
#endif
