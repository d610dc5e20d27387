// Resolves a recorded address to a symbol of the same image loaded in this process, matched by
// UUID through the report's own binary-image records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

struct RDZBinaryImageDetails;
class ZDRStackFrame;

class RDZSymbolResolver {
 public:
  RDZSymbolResolver() = default;
  bool loadBinaryImagesFromFile(const std::string& path);
  // The first image record (by ascending base) that holds the address.
  std::optional<Value> loadedBinaryImageForPC(uint64_t address) const;
  bool fillInImageDetails(RDZBinaryImageDetails* details, const std::optional<std::string>& uuid) const;
  std::shared_ptr<ZDRStackFrame> frameForAddress(uint64_t address) const;
  bool updateStackFrame(ZDRStackFrame& frame) const;
  const std::vector<Value>& binaryImages() const { return binaryImages_; }

 private:
  std::vector<Value> binaryImages_;
};
