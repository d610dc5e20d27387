// Mapping the main program's executable segment in one call.
#include "platform/kernel/ProgramText.h"

#include <sys/mman.h>

#include <cstdint>
#include <elf.h>
#include <link.h>
#include <unistd.h>

// The main program's own ELF header, where the linker placed it: its load address.
extern "C" const ElfW(Ehdr) __ehdr_start;

bool ProgramTextMapInAdvance() {
#ifdef MADV_POPULATE_READ
  const auto base = reinterpret_cast<uintptr_t>(&__ehdr_start);
  const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(base + __ehdr_start.e_phoff);
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  bool mapped = false;
  for (int i = 0; i < __ehdr_start.e_phnum; ++i) {
    const ElfW(Phdr)& header = headers[i];
    if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
    // A program linked at a fixed address carries its link address in p_vaddr already.
    uintptr_t start = (__ehdr_start.e_type == ET_DYN ? base : 0) + header.p_vaddr;
    uintptr_t end = start + header.p_memsz;
    start &= ~(page - 1);
    end = (end + page - 1) & ~(page - 1);
    mapped = madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ) == 0 || mapped;
  }
  return mapped;
#else
  return false;
#endif
}
