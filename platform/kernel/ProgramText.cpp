// Mapping the executable segments of the program and its libraries in one call each.
#include "platform/kernel/ProgramText.h"

#include <sys/mman.h>

#include <cstdint>
#include <link.h>
#include <unistd.h>

bool ProgramTextMapInAdvance() {
#ifdef MADV_POPULATE_READ
  bool mapped = false;
  dl_iterate_phdr(
      [](dl_phdr_info* object, size_t, void* result) -> int {
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        for (int i = 0; i < object->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = object->dlpi_phdr[i];
          if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
          uintptr_t start = object->dlpi_addr + header.p_vaddr;
          uintptr_t end = (start + header.p_memsz + page - 1) & ~(page - 1);
          start &= ~(page - 1);
          // The kernel's own virtual library refuses; nothing else is lost with it.
          if (madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ) == 0)
            *static_cast<bool*>(result) = true;
        }
        return 0;
      },
      &mapped);
  return mapped;
#else
  return false;
#endif
}
