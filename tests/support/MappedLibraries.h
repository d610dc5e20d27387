// Whether a shared library is mapped into this process, by a part of its file name.
#pragma once

#include <cstring>
#include <link.h>

inline bool isLibraryMapped(const char* namePart) {
  struct Search {
    const char* part;
    bool found = false;
  } search{namePart};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name && std::strstr(info->dlpi_name, s->part)) s->found = true;
        return 0;
      },
      &search);
  return search.found;
}
