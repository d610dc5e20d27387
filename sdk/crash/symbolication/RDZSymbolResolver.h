// Resolves a recorded address to a symbol of the same image, matched by UUID through the report's
// own image records: the image loaded in this process, or else the file it was loaded from at the
// crash (a library loaded late, or preloaded, that this run does not load), when its build
// identifier still matches.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

struct RDZBinaryImageDetails;
class RDZElfSymbolTable;
class ZDRStackFrame;

class RDZSymbolResolver {
 public:
  RDZSymbolResolver() = default;
  bool loadBinaryImagesFromFile(const std::string& path);
  // The images a crash record names for its frames (its "frame_images" section), as they were at
  // the crash: looked up before the image list.
  void loadFrameImagesFromFile(const std::string& path);
  // The first image record that holds the address: the crash's own, then by ascending base.
  std::optional<Value> loadedBinaryImageForPC(uint64_t address) const;
  bool fillInImageDetails(RDZBinaryImageDetails* details, const std::optional<std::string>& uuid) const;
  std::shared_ptr<ZDRStackFrame> frameForAddress(uint64_t address) const;
  // A return address found exactly at a function's start is looked up 2 bytes earlier (the call
  // sits at the end of the function before); an address that is not a return address is not.
  bool updateStackFrame(ZDRStackFrame& frame, bool isReturnAddress = true) const;
  const std::vector<Value>& binaryImages() const { return binaryImages_; }

 private:
  // The symbol table of the file behind a loaded image (read once per path), or null.
  std::shared_ptr<RDZElfSymbolTable> symbolTableForPath(const std::string& path) const;

  // Names the frame from the symbol table of the file the image was loaded from, when this
  // process does not have the image loaded.
  bool updateStackFrameFromRecordedFile(ZDRStackFrame& frame, const Value& image, bool isReturnAddress) const;

  std::vector<Value> frameImages_;
  std::vector<Value> binaryImages_;
  mutable std::map<std::string, std::shared_ptr<RDZElfSymbolTable>> symbolTables_;
};
