// Mapping the start's code of the program and the executable segments of its libraries in one call each.
#include "platform/kernel/ProgramText.h"

#include <sys/mman.h>

#include <link.h>
#include <unistd.h>

namespace {

constexpr uintptr_t kStartRangeLeadBytes = 64 * 1024;

}  // namespace

[[gnu::noinline]] void ProgramTextStartEnd() { asm volatile(""); }

ProgramTextRange ProgramTextStartRange(ProgramTextRange segment, uintptr_t first, uintptr_t last, uintptr_t page) {
  const bool ordered =
      first >= segment.start && first - segment.start < kStartRangeLeadBytes && last > first && last < segment.end;
  if (!ordered) return segment;
  const uintptr_t end = (last + page) & ~(page - 1);
  return {segment.start, end < segment.end ? end : segment.end};
}

bool ProgramTextMapInAdvance() {
#ifdef MADV_POPULATE_READ
  bool mapped = false;
  dl_iterate_phdr(
      [](dl_phdr_info* object, size_t, void* result) -> int {
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        const auto first = reinterpret_cast<uintptr_t>(&ProgramTextMapInAdvance);
        const auto last = reinterpret_cast<uintptr_t>(&ProgramTextStartEnd);
        for (int i = 0; i < object->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = object->dlpi_phdr[i];
          if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
          const uintptr_t start = object->dlpi_addr + header.p_vaddr;
          ProgramTextRange range{start & ~(page - 1), (start + header.p_memsz + page - 1) & ~(page - 1)};
          // The program's own segment: the one that holds this function.
          if (first >= range.start && first < range.end) range = ProgramTextStartRange(range, first, last, page);
          // The kernel's own virtual library refuses; nothing else is lost with it.
          if (madvise(reinterpret_cast<void*>(range.start), range.end - range.start, MADV_POPULATE_READ) == 0)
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
