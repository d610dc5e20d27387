// Reading the function symbols of an ELF file through a read-only mapping.
#include "sdk/crash/symbolication/RDZElfSymbolTable.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A read-only mapping of a whole file, unmapped on destruction.
struct MappedFile {
  // Stays null when opening, checking or mapping fails, so load needs to test only this member.
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  explicit MappedFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    // The minimum size lets load copy the ELF header without a check of its own, and it rules out
    // an empty file, which mmap refuses.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= static_cast<off_t>(sizeof(Elf64_Ehdr))) {
      void* mapping = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapping != MAP_FAILED) {
        bytes = static_cast<const uint8_t*>(mapping);
        size = static_cast<size_t>(info.st_size);
      }
    }
    // A mapping outlives its descriptor, so the descriptor can go at once.
    close(fd);
  }
  ~MappedFile() {
    if (bytes != nullptr) munmap(const_cast<uint8_t*>(bytes), size);
  }
  // A copy would unmap the same range a second time.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  // Subtracting instead of adding keeps huge offsets read from the file from wrapping round. With
  // size 100, offset 90 and length 20 the test fails, as 20 exceeds the 10 bytes left.
  bool holds(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }
};

// The GNU build identifier among the notes, as 32 lowercase hex digits of its first 16 bytes.
std::string buildIdentifier(const uint8_t* notes, uint64_t size) {
  static const char digits[] = "0123456789abcdef";
  for (uint64_t at = 0; at + sizeof(Elf64_Nhdr) <= size;) {
    Elf64_Nhdr note;
    // Copied out because nothing guarantees that the bytes are aligned for the struct.
    memcpy(&note, notes + at, sizeof note);
    uint64_t name = at + sizeof note;
    // Name and descriptor are each padded to a multiple of 4, so a name of 5 bytes takes 8.
    uint64_t desc = name + ((uint64_t{note.n_namesz} + 3) & ~uint64_t{3});
    uint64_t next = desc + ((uint64_t{note.n_descsz} + 3) & ~uint64_t{3});
    // This check must come before the name and descriptor are read. It uses the unpadded
    // descriptor length, so a last note without trailing padding still counts.
    if (desc > size || note.n_descsz > size - desc) break;
    // The name length includes the terminating zero, hence 4 for "GNU".
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && memcmp(notes + name, "GNU", 4) == 0) {
      // A shorter identifier is padded with zero bytes, as the loaded image's is.
      std::string text;
      for (uint32_t i = 0; i < 16; ++i) {
        uint8_t byte = i < note.n_descsz ? notes[desc + i] : 0;
        text += digits[byte >> 4];
        text += digits[byte & 15];
      }
      return text;
    }
    at = next;
  }
  return "";
}

}  // namespace

// Checks the header and section table first, then collects the load base, the build identifier and
// the symbols. Everything kept is copied into the table, because the mapping ends with this call.
// A missing build identifier or load segment is tolerated and leaves an empty uuid_ or a base of
// 0; a file without usable function symbols gives null.
std::shared_ptr<RDZElfSymbolTable> RDZElfSymbolTable::load(const std::string& path) {
  MappedFile file(path);
  if (file.bytes == nullptr) return nullptr;
  Elf64_Ehdr header;
  memcpy(&header, file.bytes, sizeof header);
  if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) ||
      !file.holds(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr))) {
    return nullptr;
  }
  auto table = std::shared_ptr<RDZElfSymbolTable>(new RDZElfSymbolTable);
  if (header.e_phentsize == sizeof(Elf64_Phdr) &&
      file.holds(header.e_phoff, uint64_t{header.e_phnum} * sizeof(Elf64_Phdr))) {
    for (int i = 0; i < header.e_phnum; ++i) {
      Elf64_Phdr segment;
      memcpy(&segment, file.bytes + header.e_phoff + i * sizeof segment, sizeof segment);
      // The segment that maps file offset 0 also maps the ELF header, so its address is the
      // link-time counterpart of the load base, such as 0x400000 in a fixed-address executable.
      if (segment.p_type == PT_LOAD && segment.p_offset == 0) {
        table->baseAddress_ = segment.p_vaddr;
        break;
      }
    }
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  memcpy(sections.data(), file.bytes + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type == SHT_NOTE && file.holds(section.sh_offset, section.sh_size)) {
      table->uuid_ = buildIdentifier(file.bytes + section.sh_offset, section.sh_size);
      // A file can have several note sections, so the search goes on until one yields an
      // identifier.
      if (!table->uuid_.empty()) break;
    }
  }
  const Elf64_Shdr* symbolSection = nullptr;
  // The type is the outer loop, so a .symtab is preferred even when a .dynsym stands before it.
  for (uint32_t type : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (const Elf64_Shdr& section : sections) {
      if (section.sh_type == type && section.sh_entsize == sizeof(Elf64_Sym)) {
        symbolSection = &section;
        break;
      }
    }
    if (symbolSection != nullptr) break;
  }
  // sh_link of a symbol table is the index of its string table.
  if (symbolSection == nullptr || symbolSection->sh_link >= sections.size()) return nullptr;
  const Elf64_Shdr& stringSection = sections[symbolSection->sh_link];
  if (!file.holds(symbolSection->sh_offset, symbolSection->sh_size) ||
      !file.holds(stringSection.sh_offset, stringSection.sh_size)) {
    return nullptr;
  }
  table->strings_.assign(reinterpret_cast<const char*>(file.bytes + stringSection.sh_offset), stringSection.sh_size);
  // The added zero ends the last name even if the section does not, so reading a name as a C
  // string stops inside strings_.
  table->strings_.push_back('\0');
  size_t count = symbolSection->sh_size / sizeof(Elf64_Sym);
  for (size_t i = 0; i < count; ++i) {
    Elf64_Sym symbol;
    memcpy(&symbol, file.bytes + symbolSection->sh_offset + i * sizeof symbol, sizeof symbol);
    unsigned type = ELF64_ST_TYPE(symbol.st_info);
    // Leaves out data symbols, imports that other files define, and names that start beyond the
    // string section; lookup relies on the last of these.
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF || symbol.st_value == 0 ||
        symbol.st_name >= stringSection.sh_size) {
      continue;
    }
    table->symbols_.push_back({symbol.st_value, symbol.st_value + symbol.st_size, symbol.st_name});
  }
  if (table->symbols_.empty()) return nullptr;
  // At equal starts the longer symbol comes first, so the backward walk in lookup meets the
  // shorter, inner one before it. A symbol without a size comes last of its group, next to the
  // following start.
  std::sort(table->symbols_.begin(), table->symbols_.end(), [](const Symbol& a, const Symbol& b) {
    return a.start < b.start || (a.start == b.start && a.end > b.end);
  });
  // A symbol without a size reaches to the next one.
  for (size_t i = 0; i + 1 < table->symbols_.size(); ++i) {
    if (table->symbols_[i].end == table->symbols_[i].start) table->symbols_[i].end = table->symbols_[i + 1].start;
  }
  return table;
}

bool RDZElfSymbolTable::lookup(uint64_t address, std::string* name, uint64_t* start) const {
  // Finds the first symbol starting after the address: with starts 0x10, 0x20 and 0x30, address
  // 0x25 gives 0x30, and the walk back begins at 0x20.
  auto after = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                                [](uint64_t value, const Symbol& symbol) { return value < symbol.start; });
  // Nested or aliased symbols: the closest start that still holds the address.
  for (auto it = after; it != symbols_.begin();) {
    --it;
    if (address < it->end) {
      if (name != nullptr) *name = strings_.c_str() + it->name;
      if (start != nullptr) *start = it->start;
      return true;
    }
    // Limits the walk to 17 symbols, so an enclosing symbol further back is not found. On failure
    // name and start are left as they were.
    if (after - it > 16) break;
  }
  return false;
}
