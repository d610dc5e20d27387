// The function symbols of an ELF file's symbol table (.symtab, else .dynsym), sorted for lookup:
// names for on-device symbolication of frames that the dynamic loader cannot name (static and
// unexported functions, executables linked without exported symbols).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RDZElfSymbolTable {
 public:
  // Null when the file cannot be read or has no symbol table.
  static std::shared_ptr<RDZElfSymbolTable> load(const std::string& path);

  // The function holding the link-time address, and its start; false when none does.
  bool lookup(uint64_t address, std::string* name, uint64_t* start) const;
  // The link-time address of the segment that maps the file's first byte (the load base's).
  uint64_t baseAddress() const { return baseAddress_; }
  // The file's build identifier as the image records write it (its first 16 bytes in lowercase
  // hex), empty when the file has none.
  const std::string& uuid() const { return uuid_; }

 private:
  struct Symbol {
    uint64_t start;
    uint64_t end;
    uint32_t name;  // offset into strings_
  };
  std::vector<Symbol> symbols_;  // by start
  std::string strings_;
  uint64_t baseAddress_ = 0;
  std::string uuid_;
};
