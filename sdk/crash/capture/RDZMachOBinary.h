// Image files read from disk: a binary with its slices, each slice's UUID, architecture, linked
// libraries and versions, and the binary's instance identifier.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/crash/capture/RDZMachO.h"

class RDZMachOSlice {
 public:
  // The executable of this process.
  static std::shared_ptr<RDZMachOSlice> runningSlice();
  explicit RDZMachOSlice(const RDZMachOSliceRecord& slice);

  std::string architectureName() const;
  // 32 lowercase hex characters without dashes; empty when the slice has no UUID.
  std::string uuid() const;
  std::vector<std::string> linkedDylibs() const;
  RDZVersion minimumOSVersion() const;
  RDZVersion linkedSDKVersion() const;

 private:
  RDZMachOSliceRecord slice_;
};

class RDZMachOBinary {
 public:
  static std::shared_ptr<RDZMachOBinary> MachOBinaryWithPath(const std::string& path);
  // Null when the file cannot be mapped.
  static std::shared_ptr<RDZMachOBinary> initWithURL(const std::string& path);
  ~RDZMachOBinary();
  RDZMachOBinary(const RDZMachOBinary&) = delete;
  RDZMachOBinary& operator=(const RDZMachOBinary&) = delete;

  const std::string& path() const { return path_; }
  const std::vector<std::shared_ptr<RDZMachOSlice>>& slices() const { return slices_; }
  // SHA-1 (hex) over the slices' UUID texts in architecture-name order; computed once.
  const std::string& instanceIdentifier();
  void enumerateUUIDs(const std::function<void(const std::string& uuid, const std::string& architecture)>& block) const;
  std::shared_ptr<RDZMachOSlice> sliceForArchitecture(const std::string& architecture) const;
  static std::string hashNSString(const std::string& text);

 private:
  RDZMachOBinary() = default;
  std::string path_;
  RDZMachOFile file_{-1, 0, nullptr};
  std::vector<std::shared_ptr<RDZMachOSlice>> slices_;
  std::optional<std::string> instanceIdentifier_;
};
