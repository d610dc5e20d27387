// Stand-ins for the dynamic loader's image list and callbacks and for the Mach-O structures the
// crash reporter reads. Loaded images of this platform are ELF: the loader reports each by its ELF
// header address (the start of its first segment) and describes it with dyld_describe_foreign_image.
// Mach-O reading itself works on real Mach-O bytes.
#pragma once

#include <cstddef>
#include <cstdint>

using cpu_type_t = int32_t;
using cpu_subtype_t = int32_t;

constexpr uint32_t MH_MAGIC = 0xFEEDFACE;
constexpr uint32_t MH_CIGAM = 0xCEFAEDFE;
constexpr uint32_t MH_MAGIC_64 = 0xFEEDFACF;
constexpr uint32_t MH_CIGAM_64 = 0xCFFAEDFE;
constexpr uint32_t FAT_MAGIC = 0xCAFEBABE;
constexpr uint32_t FAT_CIGAM = 0xBEBAFECA;
constexpr cpu_type_t CPU_ARCH_ABI64 = 0x01000000;
constexpr cpu_type_t CPU_TYPE_X86 = 7;
constexpr cpu_type_t CPU_TYPE_X86_64 = CPU_TYPE_X86 | CPU_ARCH_ABI64;
constexpr cpu_type_t CPU_TYPE_ARM = 12;
constexpr cpu_type_t CPU_TYPE_ARM64 = CPU_TYPE_ARM | CPU_ARCH_ABI64;

constexpr uint32_t LC_SEGMENT = 0x1;
constexpr uint32_t LC_LOAD_DYLIB = 0xC;
constexpr uint32_t LC_SEGMENT_64 = 0x19;
constexpr uint32_t LC_UUID = 0x1B;
constexpr uint32_t LC_ENCRYPTION_INFO = 0x21;
constexpr uint32_t LC_VERSION_MIN_MACOSX = 0x24;
constexpr uint32_t LC_VERSION_MIN_IPHONEOS = 0x25;
constexpr uint32_t LC_VERSION_MIN_TVOS = 0x2F;
constexpr uint32_t LC_VERSION_MIN_WATCHOS = 0x30;

struct mach_header {
  uint32_t magic;
  cpu_type_t cputype;
  cpu_subtype_t cpusubtype;
  uint32_t filetype;
  uint32_t ncmds;
  uint32_t sizeofcmds;
  uint32_t flags;
};

struct mach_header_64 {
  uint32_t magic;
  cpu_type_t cputype;
  cpu_subtype_t cpusubtype;
  uint32_t filetype;
  uint32_t ncmds;
  uint32_t sizeofcmds;
  uint32_t flags;
  uint32_t reserved;
};

struct load_command {
  uint32_t cmd;
  uint32_t cmdsize;
};

struct segment_command {
  uint32_t cmd, cmdsize;
  char segname[16];
  uint32_t vmaddr, vmsize, fileoff, filesize;
  int32_t maxprot, initprot;
  uint32_t nsects, flags;
};

struct segment_command_64 {
  uint32_t cmd, cmdsize;
  char segname[16];
  uint64_t vmaddr, vmsize, fileoff, filesize;
  int32_t maxprot, initprot;
  uint32_t nsects, flags;
};

struct section {
  char sectname[16];
  char segname[16];
  uint32_t addr, size, offset, align, reloff, nreloc, flags, reserved1, reserved2;
};

struct section_64 {
  char sectname[16];
  char segname[16];
  uint64_t addr, size;
  uint32_t offset, align, reloff, nreloc, flags, reserved1, reserved2, reserved3;
};

struct uuid_command {
  uint32_t cmd, cmdsize;
  uint8_t uuid[16];
};

struct version_min_command {
  uint32_t cmd, cmdsize;
  uint32_t version, sdk;
};

struct encryption_info_command {
  uint32_t cmd, cmdsize;
  uint32_t cryptoff, cryptsize, cryptid;
};

struct dylib_command {
  uint32_t cmd, cmdsize;
  uint32_t nameOffset, timestamp, current_version, compatibility_version;
};

struct fat_header {
  uint32_t magic;
  uint32_t nfat_arch;
};

struct fat_arch {
  cpu_type_t cputype;
  cpu_subtype_t cpusubtype;
  uint32_t offset, size, align;
};

// The section of a Mach-O image (addresses unslid), or null; null for anything not Mach-O.
const section_64* getsectbynamefromheader_64(const mach_header_64* header, const char* segment, const char* name);
const section* getsectbynamefromheader(const mach_header* header, const char* segment, const char* name);

// The architecture table: a name for the pair, or null when unknown.
const char* NXGetArchName(cpu_type_t type, cpu_subtype_t subtype);
// The CPU type and subtype of this machine.
void NXGetLocalArch(cpu_type_t* type, cpu_subtype_t* subtype);

using dyld_image_callback = void (*)(const mach_header* header, intptr_t slide);
// The add callback is called at once for every image already loaded, then for each one loaded
// later (this stand-in defines the process's dlopen and dlclose, so plain dlopen calls are seen as
// well as dyld_load_image); remove callbacks for each dlclose or dyld_unload_image
// (the library itself while still mapped; libraries unloaded along with it only after they are
// gone, so a remove callback must read the header fault-free).
void _dyld_register_func_for_add_image(dyld_image_callback callback);
void _dyld_register_func_for_remove_image(dyld_image_callback callback);
uint32_t _dyld_image_count();
const mach_header* _dyld_get_image_header(uint32_t index);
intptr_t _dyld_get_image_vmaddr_slide(uint32_t index);
const char* _dyld_get_image_name(uint32_t index);
// The header of the main executable.
const mach_header* dyld_main_executable_header();

// Loads and unloads a library, telling the registered callbacks (the loader of this platform
// offers no callbacks of its own). Return the dlopen handle / dlclose result. Plain dlopen and
// dlclose do the same.
void* dyld_load_image(const char* path);
int dyld_unload_image(void* handle);

// What the loader knows of an image that is not Mach-O (the ELF images of this platform): the
// extent of its code from the header, its build identifier (first 16 bytes, zero-filled) and its
// exception-frame section. Works on a loaded image (isLoaded) or on a file mapped whole.
struct dyld_foreign_image_info {
  uint64_t textSize;
  uint8_t uuid[16];
  bool hasUUID;
  uintptr_t ehFrame;
  // The exception-frame header (PT_GNU_EH_FRAME) with its sorted table of functions, or 0.
  uintptr_t ehFrameHeader;
  cpu_type_t cputype;
  cpu_subtype_t cpusubtype;
};
bool dyld_describe_foreign_image(const void* header, bool isLoaded, size_t fileSize, dyld_foreign_image_info* out);
