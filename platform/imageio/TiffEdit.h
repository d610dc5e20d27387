// Edits of a TIFF structure (an Exif block, or a whole TIFF file) that leave every byte they do not
// change where it was: changed directories and values are written in place when they fit and after
// the end otherwise, so that maker notes, thumbnails and anything else that points into the block
// with offsets of its own keep pointing at the same bytes. Values an edit removes are cleared.
// Internal to the image I/O stand-in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"

class TiffEdit {
 public:
  // The directories an edit reaches: the first image's, and the Exif and GPS directories it points to.
  enum class Directory { image, exif, gps };

  struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    Data value;  // the value's bytes in the block's byte order (count times the type's size)
  };

  // A new little-endian structure with an empty first directory.
  TiffEdit();
  // Reads the structure of block; valid() is false when it is no TIFF structure or its directories
  // lie outside it (the block is then never changed).
  explicit TiffEdit(const Data& block);

  bool valid() const { return valid_; }
  bool bigEndian() const { return bigEndian_; }
  bool hasDirectory(Directory directory) const;
  bool has(Directory directory, uint16_t tag) const;
  std::optional<Entry> entry(Directory directory, uint16_t tag) const;

  // Sets a tag's value, creating the directory (and its pointer) when it does not exist.
  void set(Directory directory, Entry entry);
  // Removes a tag; a directory left without tags goes with its pointer.
  void remove(Directory directory, uint16_t tag);
  // Removes a directory, its pointer and every value it held.
  void removeDirectory(Directory directory);
  // Puts bytes after the end of the structure (image data a new entry points to); their offset.
  uint32_t append(const Data& bytes);

  // True when any change was made.
  bool changed() const { return changed_; }
  // The structure with the changes; empty when the first directory ended up without tags. False,
  // with the reason, for a structure that could not be read.
  bool write(Data& out, std::string* error) const;

  // Bytes of one value of a TIFF type (1 for types this reader does not know).
  static uint32_t typeSize(uint16_t type);

 private:
  struct Raw {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint8_t field[4] = {0, 0, 0, 0};  // the value or its offset, as stored
    std::optional<Data> replaced;     // set: a value written by this edit
  };
  struct Dir {
    bool exists = false;  // in the source block
    uint32_t offset = 0;  // of its table in the source block
    size_t sourceCount = 0;
    uint32_t next = 0;  // the next directory's offset (the first image's only)
    std::vector<Raw> entries;
    bool dirty = false;
    bool removed = false;  // the whole directory and its values go
  };

  class Writer;  // the steps of write()

  // A new entry goes before the first one of a higher number, so that a sorted directory stays
  // sorted and an entry out of place (of an invalid type, say) stays where it was.
  static void insertInOrder(std::vector<Raw>& entries, Raw raw);
  // The entries of a directory as the source block stores them.
  std::vector<Raw> sourceEntries(const Dir& dir) const;

  uint16_t get16(const uint8_t* p) const;
  uint32_t get32(const uint8_t* p) const;
  void put16(uint8_t* p, uint16_t v) const;
  void put32(uint8_t* p, uint32_t v) const;
  bool readDirectory(uint32_t offset, Dir& dir, bool withNext);
  static uint16_t pointerTag(Directory directory);
  void setPointer(Dir& image, Directory child, std::optional<uint32_t> at) const;
  Dir& dir(Directory directory) { return dirs_[static_cast<int>(directory)]; }
  const Dir& dir(Directory directory) const { return dirs_[static_cast<int>(directory)]; }
  // Where an entry's value lies in the source block, when outside the entry.
  bool outOfLine(const Raw& raw, uint32_t& offset, uint32_t& size) const;

  Data block_;
  bool valid_ = false;
  bool bigEndian_ = false;
  bool changed_ = false;
  Dir dirs_[3];
  // The second image's directory (the thumbnail's), when it points to Exif or GPS directories of its
  // own: some cameras copy the first image's there, and a reader that meets the copy after an edit
  // shows its old values.
  std::optional<Dir> secondImage_;
};
