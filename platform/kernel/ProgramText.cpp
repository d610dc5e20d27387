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

namespace {

// Calls visit(range, isProgram, page, context) for the page-aligned executable segment of each
// loaded object; isProgram for the program's own (the one that holds this code), page the page size
// the ranges are aligned to. No allocation.
void forEachCodeSegment(void (*visit)(ProgramTextRange, bool, uintptr_t, void*), void* context) {
  struct Walk {
    void (*visit)(ProgramTextRange, bool, uintptr_t, void*);
    void* context;
    uintptr_t page;
  } walk{visit, context, uintptr_t(sysconf(_SC_PAGESIZE))};
  dl_iterate_phdr(
      [](dl_phdr_info* object, size_t, void* data) -> int {
        const auto& walk = *static_cast<Walk*>(data);
        const uintptr_t page = walk.page;
        const auto code = reinterpret_cast<uintptr_t>(&ProgramTextMapInAdvance);
        for (int i = 0; i < object->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = object->dlpi_phdr[i];
          if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
          const uintptr_t start = object->dlpi_addr + header.p_vaddr;
          const ProgramTextRange range{start & ~(page - 1), (start + header.p_memsz + page - 1) & ~(page - 1)};
          walk.visit(range, code >= range.start && code < range.end, page, walk.context);
        }
        return 0;
      },
      &walk);
}

}  // namespace

ProgramTextRange ProgramTextSegment() {
  ProgramTextRange found;
  forEachCodeSegment(
      [](ProgramTextRange range, bool isProgram, uintptr_t, void* result) {
        if (isProgram) *static_cast<ProgramTextRange*>(result) = range;
      },
      &found);
  return found;
}

bool ProgramTextMapInAdvance() {
#ifdef MADV_POPULATE_READ
  bool mapped = false;
  forEachCodeSegment(
      [](ProgramTextRange range, bool isProgram, uintptr_t page, void* result) {
        if (isProgram) {
          range = ProgramTextStartRange(range, reinterpret_cast<uintptr_t>(&ProgramTextMapInAdvance),
                                        reinterpret_cast<uintptr_t>(&ProgramTextStartEnd), page);
        }
        // The kernel's own virtual library refuses; nothing else is lost with it.
        if (madvise(reinterpret_cast<void*>(range.start), range.end - range.start, MADV_POPULATE_READ) == 0)
          *static_cast<bool*>(result) = true;
      },
      &mapped);
  return mapped;
#else
  return false;
#endif
}
