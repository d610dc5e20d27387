// Loader image list and callbacks over dl_iterate_phdr, ELF image facts, and Mach-O section lookup.
#include "platform/kernel/Dyld.h"

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <mutex>
#include <vector>

namespace {

// One loaded ELF image. header is the address of its ELF header, cast only to fit the callback
// type, so its bytes are not Mach-O fields; name points at the loader's own string rather than a
// copy.
struct LoadedImage {
  const mach_header* header;
  intptr_t slide;
  const char* name;
};

// Built on first use, so registering or loading also works while other files' statics are still
// being constructed. It guards both callback lists below.
std::mutex& callbackMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<dyld_image_callback>& addCallbacks() {
  static std::vector<dyld_image_callback> callbacks;
  return callbacks;
}
std::vector<dyld_image_callback>& removeCallbacks() {
  static std::vector<dyld_image_callback> callbacks;
  return callbacks;
}

// The ELF header of an image is the start of its segment that maps file offset 0.
const void* headerOf(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    // dlpi_addr is the load bias, not the header: a program linked at 0x400000 with bias 0 has its
    // header at 0x400000, while a library whose first p_vaddr is 0 has it at the bias itself.
    if (ph.p_type == PT_LOAD && ph.p_offset == 0) return reinterpret_cast<const void*>(info->dlpi_addr + ph.p_vaddr);
  }
  return nullptr;
}

// A fresh snapshot on each call, in the order dl_iterate_phdr visits images. Loading and unloading
// find what changed by comparing two of these.
std::vector<LoadedImage> loadedImages() {
  std::vector<LoadedImage> images;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const void* header = headerOf(info);
        // Returning 0 goes on to the next image; any other value would end the whole iteration.
        if (header == nullptr) return 0;
        static_cast<std::vector<LoadedImage>*>(data)->push_back(
            {static_cast<const mach_header*>(header), static_cast<intptr_t>(info->dlpi_addr), info->dlpi_name});
        return 0;
      },
      &images);
  return images;
}

// Mach-O names fill a 16-byte field and carry no terminator when they are exactly 16 long, so the
// comparison must stop there.
bool sameName(const char* a, const char* b) { return strncmp(a, b, 16) == 0; }

// The C library's own dlopen and dlclose, behind the ones below.
using DlopenFunction = void* (*)(const char*, int);
using DlcloseFunction = int (*)(void*);
DlopenFunction realDlopen() {
  // RTLD_NEXT skips the dlopen this file defines; calling that one from loadImage would recurse
  // without end.
  static auto function = reinterpret_cast<DlopenFunction>(dlsym(RTLD_NEXT, "dlopen"));
  return function;
}
DlcloseFunction realDlclose() {
  static auto function = reinterpret_cast<DlcloseFunction>(dlsym(RTLD_NEXT, "dlclose"));
  return function;
}

void* loadImage(const char* path, int mode);
int unloadImage(void* handle);

// Walks the notes of a segment, each a 12-byte header, then a name and a descriptor padded to 4
// bytes. With a name size of 4 and a descriptor of 20, the descriptor starts at 16 and the next
// note at 36. The first GNU build identifier is taken, cut to 16 bytes; a shorter one keeps the
// zeros the caller filled in.
void noteBuildId(uintptr_t notes, uint64_t size, dyld_foreign_image_info* out) {
  uintptr_t at = notes, end = notes + size;
  while (at + sizeof(ElfW(Nhdr)) <= end) {
    const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
    uintptr_t name = at + sizeof *note;
    uintptr_t desc = name + ((note->n_namesz + 3) & ~3u);
    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
        memcmp(reinterpret_cast<const void*>(name), "GNU", 4) == 0 && desc + note->n_descsz <= end) {
      memcpy(out->uuid, reinterpret_cast<const void*>(desc), note->n_descsz < 16 ? note->n_descsz : 16);
      out->hasUUID = true;
      return;
    }
    at = desc + ((note->n_descsz + 3) & ~3u);
  }
}

}  // namespace

// Load commands follow the header back to back, and a segment's sections follow its command. The
// section's own segname is compared, not the command's, since an object file keeps all its
// sections in one unnamed segment. The result points into the image.
const section_64* getsectbynamefromheader_64(const mach_header_64* header, const char* segment, const char* name) {
  if (header == nullptr || header->magic != MH_MAGIC_64) return nullptr;
  uintptr_t cursor = reinterpret_cast<uintptr_t>(header) + sizeof *header;
  for (uint32_t i = 0; i < header->ncmds; ++i) {
    const auto* command = reinterpret_cast<const load_command*>(cursor);
    if (command->cmd == LC_SEGMENT_64) {
      const auto* seg = reinterpret_cast<const segment_command_64*>(cursor);
      const auto* sections = reinterpret_cast<const section_64*>(seg + 1);
      for (uint32_t s = 0; s < seg->nsects; ++s) {
        if (sameName(sections[s].segname, segment) && sameName(sections[s].sectname, name)) return &sections[s];
      }
    }
    // A zero size would leave the cursor on the same command for the rest of the count.
    if (command->cmdsize == 0) break;
    cursor += command->cmdsize;
  }
  return nullptr;
}

// The 32-bit twin: its header is 28 bytes rather than 32, so the walk starts at another offset and
// the structures differ.
const section* getsectbynamefromheader(const mach_header* header, const char* segment, const char* name) {
  if (header == nullptr || header->magic != MH_MAGIC) return nullptr;
  uintptr_t cursor = reinterpret_cast<uintptr_t>(header) + sizeof *header;
  for (uint32_t i = 0; i < header->ncmds; ++i) {
    const auto* command = reinterpret_cast<const load_command*>(cursor);
    if (command->cmd == LC_SEGMENT) {
      const auto* seg = reinterpret_cast<const segment_command*>(cursor);
      const auto* sections = reinterpret_cast<const section*>(seg + 1);
      for (uint32_t s = 0; s < seg->nsects; ++s) {
        if (sameName(sections[s].segname, segment) && sameName(sections[s].sectname, name)) return &sections[s];
      }
    }
    if (command->cmdsize == 0) break;
    cursor += command->cmdsize;
  }
  return nullptr;
}

const char* NXGetArchName(cpu_type_t type, cpu_subtype_t subtype) {
  switch (type) {
    case CPU_TYPE_X86_64: return "x86_64";
    case CPU_TYPE_X86: return "i386";
    case CPU_TYPE_ARM64: return "arm64";
    case CPU_TYPE_ARM: return subtype == 9 ? "armv7" : "arm";
    default: return nullptr;
  }
}

// The pairs agree with those dyld_describe_foreign_image fills in, so an image can be compared
// with this machine.
void NXGetLocalArch(cpu_type_t* type, cpu_subtype_t* subtype) {
#if defined(__x86_64__)
  *type = CPU_TYPE_X86_64;
  *subtype = 3;
#elif defined(__aarch64__)
  *type = CPU_TYPE_ARM64;
  *subtype = 0;
#else
  *type = 0;
  *subtype = 0;
#endif
}

// The callback is stored before the images are listed, so a library loaded meanwhile by another
// thread is reported, possibly twice, rather than missed. The lock is released first because a
// callback may itself register or load.
void _dyld_register_func_for_add_image(dyld_image_callback callback) {
  {
    std::lock_guard<std::mutex> lock(callbackMutex());
    addCallbacks().push_back(callback);
  }
  for (const LoadedImage& image : loadedImages()) callback(image.header, image.slide);
}

void _dyld_register_func_for_remove_image(dyld_image_callback callback) {
  std::lock_guard<std::mutex> lock(callbackMutex());
  removeCallbacks().push_back(callback);
}

uint32_t _dyld_image_count() { return static_cast<uint32_t>(loadedImages().size()); }

// Each indexed getter takes its own snapshot, so an index holds only as long as nothing is loaded
// or unloaded between calls.
const mach_header* _dyld_get_image_header(uint32_t index) {
  auto images = loadedImages();
  return index < images.size() ? images[index].header : nullptr;
}

intptr_t _dyld_get_image_vmaddr_slide(uint32_t index) {
  auto images = loadedImages();
  return index < images.size() ? images[index].slide : 0;
}

const char* _dyld_get_image_name(uint32_t index) {
  auto images = loadedImages();
  return index < images.size() ? images[index].name : nullptr;
}

// dl_iterate_phdr visits the main program first, hence index 0.
const mach_header* dyld_main_executable_header() { return _dyld_get_image_header(0); }

void* dyld_load_image(const char* path) { return loadImage(path, RTLD_NOW | RTLD_LOCAL); }

int dyld_unload_image(void* handle) { return unloadImage(handle); }

// Every dlopen and dlclose of the process comes here, so that the image callbacks hear of libraries
// loaded without this platform's own calls too.
extern "C" void* dlopen(const char* path, int mode) { return loadImage(path, mode); }
extern "C" int dlclose(void* handle) { return unloadImage(handle); }

namespace {

// Reports the images whose headers were absent before the call: with A and B loaded, opening C
// that needs D reports both C and D. Opening a library again only adds a reference and reports
// nothing. Callbacks run after the library's constructors.
void* loadImage(const char* path, int mode) {
  DlopenFunction open = realDlopen();
  if (open == nullptr) return nullptr;
  auto before = loadedImages();
  void* handle = open(path, mode);
  if (handle == nullptr) return nullptr;
  std::vector<dyld_image_callback> callbacks;
  {
    std::lock_guard<std::mutex> lock(callbackMutex());
    // Copied so that the callbacks run without the lock, which is not recursive: one that calls
    // dlopen would otherwise block on it.
    callbacks = addCallbacks();
  }
  for (const LoadedImage& image : loadedImages()) {
    bool known = false;
    for (const LoadedImage& old : before) known |= old.header == image.header;
    if (known) continue;
    for (auto callback : callbacks) callback(image.header, image.slide);
  }
  return handle;
}

int unloadImage(void* handle) {
  DlcloseFunction close = realDlclose();
  if (close == nullptr) return -1;
  std::vector<dyld_image_callback> removers, adders;
  {
    std::lock_guard<std::mutex> lock(callbackMutex());
    removers = removeCallbacks();
    adders = addCallbacks();
  }
  // The loader tells of a removal while the image is still mapped: the library itself is told
  // first, and told again as loaded when other references keep it.
  link_map* map = nullptr;
  // Points into before, which must stay unchanged until the last loop has compared addresses with
  // it.
  const LoadedImage* own = nullptr;
  auto before = loadedImages();
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
    for (const LoadedImage& image : before) {
      // l_addr is the same load bias as dlpi_addr, which ties the handle to its entry in the list.
      if (image.slide == static_cast<intptr_t>(map->l_addr)) own = &image;
    }
  }
  if (own != nullptr) {
    for (auto callback : removers) callback(own->header, own->slide);
  }
  int result = close(handle);
  auto after = loadedImages();
  for (const LoadedImage& image : before) {
    bool still = false;
    for (const LoadedImage& now : after) still |= now.header == image.header;
    if (&image == own) {
      // A library opened twice and closed once is still listed here, so the add callbacks undo the
      // removal already told.
      if (still) {
        for (auto callback : adders) callback(image.header, image.slide);
      }
      continue;
    }
    // Libraries that went with it are already unmapped: callbacks must not read their headers.
    if (!still) {
      for (auto callback : removers) callback(image.header, image.slide);
    }
  }
  return result;
}

}  // namespace

// Returns false for anything but 64-bit ELF, leaving out zeroed once both pointers are non-null.
// An unknown machine still succeeds, with CPU type 0. fileSize counts only for a mapped file.
bool dyld_describe_foreign_image(const void* header, bool isLoaded, size_t fileSize, dyld_foreign_image_info* out) {
  if (header == nullptr || out == nullptr) return false;
  memset(out, 0, sizeof *out);
  const auto* ehdr = static_cast<const ElfW(Ehdr)*>(header);
  if (memcmp(ehdr->e_ident, ELFMAG, SELFMAG) != 0 || ehdr->e_ident[EI_CLASS] != ELFCLASS64) return false;
  if (!isLoaded && (fileSize < sizeof *ehdr || ehdr->e_phoff + ehdr->e_phnum * sizeof(ElfW(Phdr)) > fileSize))
    return false;
  switch (ehdr->e_machine) {
    case EM_X86_64:
      out->cputype = CPU_TYPE_X86_64;
      out->cpusubtype = 3;
      break;
    case EM_AARCH64:
      out->cputype = CPU_TYPE_ARM64;
      out->cpusubtype = 0;
      break;
    default: break;
  }
  auto base = reinterpret_cast<uintptr_t>(header);
  const auto* phdrs = reinterpret_cast<const ElfW(Phdr)*>(base + ehdr->e_phoff);
  // Becomes the load bias once the segment at file offset 0 is found; base stands in when there is
  // none.
  uintptr_t slide = base;
  for (int i = 0; i < ehdr->e_phnum; ++i) {
    if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_offset == 0) {
      slide = base - phdrs[i].p_vaddr;
      break;
    }
  }
  for (int i = 0; i < ehdr->e_phnum; ++i) {
    const ElfW(Phdr)& ph = phdrs[i];
    // Loaded: segments sit at their addresses; a mapped file: at their file offsets.
    uintptr_t at = isLoaded ? slide + ph.p_vaddr : base + ph.p_offset;
    uint64_t size = isLoaded ? ph.p_memsz : ph.p_filesz;
    if (!isLoaded && ph.p_offset + ph.p_filesz > fileSize) continue;
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0 && isLoaded) {
      // Measured from the header: with base and slide 0x10000, p_vaddr 0x1000 and p_memsz 0x500
      // give 0x1500. The furthest executable segment decides.
      uint64_t end = slide + ph.p_vaddr + ph.p_memsz - base;
      if (end > out->textSize) out->textSize = end;
    } else if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
      uint64_t end = ph.p_vaddr + ph.p_memsz;
      if (end > out->textSize) out->textSize = end;
    } else if (ph.p_type == PT_NOTE && !out->hasUUID) {
      noteBuildId(at, size, out);
    } else if (ph.p_type == PT_GNU_EH_FRAME && isLoaded && size >= 8) {
      const auto* hdr = reinterpret_cast<const uint8_t*>(at);
      // Set even when the pointer's encoding below is not the one handled; ehFrame then stays 0.
      out->ehFrameHeader = at;
      if (hdr[0] == 1 && hdr[1] == 0x1B) {  // pc-relative signed 32-bit pointer to the section
        int32_t offset = 0;
        memcpy(&offset, hdr + 4, sizeof offset);
        // The offset counts from the pointer field, 4 bytes into the header: at 0x2000, an offset
        // of 0x3C gives 0x2040.
        out->ehFrame = at + 4 + static_cast<intptr_t>(offset);
      }
    }
  }
  return true;
}
