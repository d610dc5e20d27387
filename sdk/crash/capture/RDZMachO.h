// A small Mach-O reader: mapped files, slices of universal files, load commands, sections and
// architecture names. Images of this platform are ELF; a slice over an ELF header has no load
// commands, and its facts come from the loader stand-in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/Dyld.h"

struct RDZVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
};

// One architecture of an image: its header, CPU type and subtype, and the bytes available from
// the header (0 when unknown, as for a loaded image).
struct RDZMachOSliceRecord {
  uintptr_t startAddress;
  cpu_type_t cputype;
  cpu_subtype_t cpusubtype;
  uint64_t size;
};

struct RDZMachOFile {
  int fd;
  size_t size;
  const void* mappedFile;
};

struct RDZMachOSection {
  uintptr_t addr;
  uint64_t size;
  uint32_t offset;
};

using RDZMachOSliceCallback = void (*)(const RDZMachOSliceRecord* slice, void* context);
using RDZMachOLoadCommandCallback = void (*)(uint32_t type, uint32_t size, const load_command* command, void* context);

bool RDZMachOFileInitWithPath(RDZMachOFile* file, const char* path);
bool RDZMachOFileInitWithCurrent(RDZMachOFile* file);
void RDZMachOFileDestroy(RDZMachOFile* file);
void RDZMachOFileEnumerateSlices(const RDZMachOFile* file, RDZMachOSliceCallback callback, void* context);

bool RDZMachOHeaderIsMachO(uintptr_t header);
bool RDZMachOSliceIs64Bit(const RDZMachOSliceRecord* slice);
void RDZMachOSliceEnumerateLoadCommands(const RDZMachOSliceRecord* slice, RDZMachOLoadCommandCallback callback,
                                        void* context);
RDZMachOSliceRecord RDZMachOSliceGetCurrent();
const char* RDZMachOSliceGetArchitectureName(const RDZMachOSliceRecord* slice);
bool RDZMachOSliceGetSectionByName(const RDZMachOSliceRecord* slice, const char* segment, const char* section,
                                   RDZMachOSection* out);
// A version word: major in bits 16 and up, minor in bits 8 to 15, patch in bits 0 to 7.
RDZVersion RDZMachOParseVersion(uint32_t word);
