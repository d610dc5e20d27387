// Whether the translation unit is built with AddressSanitizer or ThreadSanitizer, under GCC (which
// names them with __SANITIZE_*__) or clang (which answers __has_feature): CORV_ADDRESS_SANITIZER
// and CORV_THREAD_SANITIZER are 1 or 0, for use in #if and in constant expressions alike.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define CORV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORV_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef CORV_ADDRESS_SANITIZER
#define CORV_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__)
#define CORV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORV_THREAD_SANITIZER 1
#endif
#endif
#ifndef CORV_THREAD_SANITIZER
#define CORV_THREAD_SANITIZER 0
#endif
