// Mach-O reading over mapped files and loaded headers.
#include "sdk/crash/capture/RDZMachO.h"

#include <arpa/inet.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "sdk/crash/capture/RDZSDKLog.h"

namespace {

// Copies the word out, so the address need not be aligned; four bytes must be readable there. The
// value is in host byte order, which is why files of the other order show up as the CIGAM
// constants.
uint32_t magicAt(uintptr_t address) {
  uint32_t magic = 0;
  memcpy(&magic, reinterpret_cast<const void*>(address), sizeof magic);
  return magic;
}

}  // namespace

// The fields are set to their empty state before anything can fail, so RDZMachOFileDestroy may
// follow a failed open. On success the struct owns both the descriptor and the mapping.
bool RDZMachOFileInitWithPath(RDZMachOFile* file, const char* path) {
  if (file == nullptr || path == nullptr) return false;
  file->fd = -1;
  file->size = 0;
  file->mappedFile = nullptr;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    RDZSDKLogError("Error: unable to open file %s", path);
    return false;
  }
  struct stat info {};
  // The minimum size also rules out an empty file, which mmap refuses, and covers the magic that
  // is read later without a further check.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 16) {
    RDZSDKLogError("Error: file %s is not a mappable file", path);
    close(fd);
    return false;
  }
  void* mapped = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) {
    RDZSDKLogError("Error: unable to map file %s", path);
    close(fd);
    return false;
  }
  file->fd = fd;
  file->size = static_cast<size_t>(info.st_size);
  file->mappedFile = mapped;
  return true;
}

bool RDZMachOFileInitWithCurrent(RDZMachOFile* file) {
  char path[4096];
  // readlink adds no terminator, so one byte of the buffer is held back for it.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  return RDZMachOFileInitWithPath(file, path);
}

// Resetting the fields makes a second call harmless. The struct must have been through an init
// call first: one merely filled with zeros has descriptor 0, which would be closed here.
void RDZMachOFileDestroy(RDZMachOFile* file) {
  if (file == nullptr) return;
  if (file->mappedFile != nullptr) munmap(const_cast<void*>(file->mappedFile), file->size);
  if (file->fd >= 0) close(file->fd);
  file->mappedFile = nullptr;
  file->fd = -1;
  file->size = 0;
}

// Accepts single-architecture headers in either byte order; a universal header gives false.
bool RDZMachOHeaderIsMachO(uintptr_t header) {
  uint32_t magic = magicAt(header);
  return magic == MH_MAGIC || magic == MH_MAGIC_64 || magic == MH_CIGAM || magic == MH_CIGAM_64;
}

bool RDZMachOSliceIs64Bit(const RDZMachOSliceRecord* slice) { return (slice->cputype & CPU_ARCH_ABI64) != 0; }

// Calls back once for each usable slice, and a single-architecture file counts as one slice
// spanning the whole file. The record lives on the stack, so the callback must copy what it wants
// to keep, and its address is valid only while the file stays mapped.
void RDZMachOFileEnumerateSlices(const RDZMachOFile* file, RDZMachOSliceCallback callback, void* context) {
  if (file == nullptr || file->mappedFile == nullptr || callback == nullptr || file->size < 8) return;
  auto base = reinterpret_cast<uintptr_t>(file->mappedFile);
  uint32_t magic = magicAt(base);
  if (magic == FAT_MAGIC || magic == FAT_CIGAM) {
    // Universal headers are big-endian.
    fat_header header;
    memcpy(&header, file->mappedFile, sizeof header);
    uint32_t count = ntohl(header.nfat_arch);
    for (uint32_t i = 0; i < count; ++i) {
      size_t at = sizeof header + i * sizeof(fat_arch);
      // The count is the file's own claim, so the walk stops at the first entry that does not fit.
      // With an 8-byte header and 20-byte entries, entry 1 spans bytes 28 to 48.
      if (at + sizeof(fat_arch) > file->size) break;
      fat_arch arch;
      memcpy(&arch, reinterpret_cast<const void*>(base + at), sizeof arch);
      // Widened to 64 bits so that the sum below cannot wrap: 0xFFFFF000 + 0x2000 stays
      // 0x100001000 instead of becoming 0x1000 and passing the check.
      uint64_t offset = ntohl(arch.offset), size = ntohl(arch.size);
      // A bad slice is skipped and the rest are still reported; the lower limit guarantees that a
      // mach_header can be read from each one.
      if (offset + size > file->size || size < sizeof(mach_header)) {
        RDZSDKLogError("Error: slice %u lies outside the file", i);
        continue;
      }
      RDZMachOSliceRecord slice{base + offset, static_cast<cpu_type_t>(ntohl(static_cast<uint32_t>(arch.cputype))),
                                static_cast<cpu_subtype_t>(ntohl(static_cast<uint32_t>(arch.cpusubtype))), size};
      callback(&slice, context);
    }
    return;
  }
  if ((magic == MH_MAGIC || magic == MH_MAGIC_64) && file->size >= sizeof(mach_header_64)) {
    // The 32-bit and 64-bit headers begin with the same fields, so the shorter struct serves both.
    mach_header header;
    memcpy(&header, file->mappedFile, sizeof header);
    RDZMachOSliceRecord slice{base, header.cputype, header.cpusubtype, file->size};
    callback(&slice, context);
    return;
  }
  dyld_foreign_image_info info;
  if (dyld_describe_foreign_image(file->mappedFile, false, file->size, &info)) {
    RDZMachOSliceRecord slice{base, info.cputype, info.cpusubtype, file->size};
    callback(&slice, context);
  }
}

// Walks the commands in order, each starting where the previous one ends: after a 32-byte header,
// a first command of 72 bytes puts the second at 104. Byte-swapped headers yield no callbacks.
void RDZMachOSliceEnumerateLoadCommands(const RDZMachOSliceRecord* slice, RDZMachOLoadCommandCallback callback,
                                        void* context) {
  if (slice == nullptr || slice->startAddress == 0 || callback == nullptr) return;
  uint32_t magic = magicAt(slice->startAddress);
  size_t headerSize;
  if (magic == MH_MAGIC_64) {
    headerSize = sizeof(mach_header_64);
  } else if (magic == MH_MAGIC) {
    headerSize = sizeof(mach_header);
  } else {
    return;
  }
  mach_header header;
  memcpy(&header, reinterpret_cast<const void*>(slice->startAddress), sizeof header);
  if (slice->size != 0 && slice->size < headerSize) return;
  uintptr_t cursor = slice->startAddress + headerSize;
  // Size 0 means an image already loaded, whose length is not known; there the header's command
  // count is what ends the walk.
  uintptr_t end = slice->size != 0 ? slice->startAddress + slice->size : UINTPTR_MAX;
  for (uint32_t i = 0; i < header.ncmds; ++i) {
    if (cursor + sizeof(load_command) > end) break;
    load_command command;
    memcpy(&command, reinterpret_cast<const void*>(cursor), sizeof command);
    // A command shorter than its own header would stall the walk, since a size of 0 would leave
    // the cursor in place.
    if (command.cmdsize < sizeof command || cursor + command.cmdsize > end) break;
    // The callback gets the command inside the image, not the local copy, because data such as
    // section tables follows it there.
    callback(command.cmd, command.cmdsize, reinterpret_cast<const load_command*>(cursor), context);
    cursor += command.cmdsize;
  }
}

// The size is left at 0, which sends RDZMachOSliceGetSectionByName to the loaded-image lookup.
RDZMachOSliceRecord RDZMachOSliceGetCurrent() {
  RDZMachOSliceRecord slice{reinterpret_cast<uintptr_t>(dyld_main_executable_header()), 0, 0, 0};
  NXGetLocalArch(&slice.cputype, &slice.cpusubtype);
  return slice;
}

// Pairs not matched here go to NXGetArchName, and its null becomes "unknown", so the result is
// never null.
const char* RDZMachOSliceGetArchitectureName(const RDZMachOSliceRecord* slice) {
  if (slice->cputype == CPU_TYPE_ARM) {
    if (slice->cpusubtype == 11) return "armv7s";
    if (slice->cpusubtype == 12) return "armv7k";
  }
  if (slice->cputype == CPU_TYPE_ARM64) {
    if (slice->cpusubtype == 2) return "arm64e";
    if (slice->cpusubtype == 0) return "arm64";
  }
  const char* name = NXGetArchName(slice->cputype, slice->cpusubtype);
  return name != nullptr ? name : "unknown";
}

namespace {

// Carries the query into findSection and the answer back through the void pointer; the strings are
// borrowed for the length of the walk.
struct SectionSearch {
  const char* segment;
  const char* name;
  RDZMachOSection* out;
  bool found;
};

// Sections sit right after their segment command; only those inside the command are read.
void findSection(uint32_t type, uint32_t size, const load_command* command, void* context) {
  auto* search = static_cast<SectionSearch*>(context);
  // The walk cannot be stopped from a callback, so commands after the first match are passed over
  // here.
  if (search->found) return;
  if (type == LC_SEGMENT_64 && size >= sizeof(segment_command_64)) {
    const auto* segment = reinterpret_cast<const segment_command_64*>(command);
    // Counts the sections that fit in the command: with a 72-byte command struct and 80-byte
    // sections, a size of 232 gives 2, even if nsects says 5.
    uint64_t room = (size - sizeof *segment) / sizeof(section_64);
    const auto* sections = reinterpret_cast<const section_64*>(segment + 1);
    for (uint64_t i = 0; i < segment->nsects && i < room; ++i) {
      // The fields are 16 bytes with no terminator when full, hence the bounded compare. The
      // section's own segment name is used because object files keep all sections in one unnamed
      // segment.
      if (strncmp(sections[i].segname, search->segment, 16) == 0 &&
          strncmp(sections[i].sectname, search->name, 16) == 0) {
        *search->out = {static_cast<uintptr_t>(sections[i].addr), sections[i].size, sections[i].offset};
        search->found = true;
        return;
      }
    }
  } else if (type == LC_SEGMENT && size >= sizeof(segment_command)) {
    const auto* segment = reinterpret_cast<const segment_command*>(command);
    // The same limit with the 32-bit sizes, 56 and 68 bytes: a command of 192 has room for 2.
    uint64_t room = (size - sizeof *segment) / sizeof(section);
    const auto* sections = reinterpret_cast<const section*>(segment + 1);
    for (uint64_t i = 0; i < segment->nsects && i < room; ++i) {
      if (strncmp(sections[i].segname, search->segment, 16) == 0 &&
          strncmp(sections[i].sectname, search->name, 16) == 0) {
        *search->out = {sections[i].addr, sections[i].size, sections[i].offset};
        search->found = true;
        return;
      }
    }
  }
}

}  // namespace

// Once the pointers pass the check, the output is cleared, so a failed search leaves zeros. The
// address is copied as the section header states it, with no load slide added.
bool RDZMachOSliceGetSectionByName(const RDZMachOSliceRecord* slice, const char* segment, const char* name,
                                   RDZMachOSection* out) {
  if (slice == nullptr || out == nullptr) return false;
  memset(out, 0, sizeof *out);
  if (slice->size != 0) {
    // Bytes read from a file: walk the commands within the slice's bounds.
    SectionSearch search{segment, name, out, false};
    RDZMachOSliceEnumerateLoadCommands(slice, findSection, &search);
    return search.found;
  }
  if (RDZMachOSliceIs64Bit(slice)) {
    const section_64* found =
        getsectbynamefromheader_64(reinterpret_cast<const mach_header_64*>(slice->startAddress), segment, name);
    if (found == nullptr) return false;
    *out = {static_cast<uintptr_t>(found->addr), found->size, found->offset};
    return true;
  }
  const section* found =
      getsectbynamefromheader(reinterpret_cast<const mach_header*>(slice->startAddress), segment, name);
  if (found == nullptr) return false;
  *out = {found->addr, found->size, found->offset};
  return true;
}

// Unpacks 16 bits of major, 8 of minor and 8 of patch: 0x000D0201 becomes 13, 2, 1.
RDZVersion RDZMachOParseVersion(uint32_t word) { return {word >> 16, (word >> 8) & 0xFF, word & 0xFF}; }
