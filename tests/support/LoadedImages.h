// Whether the process has loaded a shared library whose path holds the given name, from the
// platform's own list of loaded images (which hears of every library loaded later on as well).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/kernel/Dyld.h"

inline bool imageIsLoaded(const char* name) {
  for (uint32_t i = 0, count = _dyld_image_count(); i < count; ++i) {
    const char* path = _dyld_get_image_name(i);
    if (path && std::strstr(path, name)) return true;
  }
  return false;
}
