// Image files read from disk through the Mach-O reader.
#include "sdk/crash/capture/RDZMachOBinary.h"

#include <algorithm>
#include <cstring>

#include "sdk/crash/capture/RDZUtilities.h"

namespace {

// Maps an image file, wraps each architecture in it as a slice, and reads a slice's UUID, linked
// libraries and versions on demand. The slice accessors go through factsOf, which walks the load
// commands with collect as callback, or asks the loader when the header is not Mach-O. Slices
// cache nothing, so each such call parses the header again and needs the bytes at startAddress
// still mapped. The binary keeps only its instance identifier once computed.
struct SliceFacts {
  std::string uuid;
  std::vector<std::string> dylibs;
  RDZVersion minimum{0, 0, 0};
  RDZVersion sdk{0, 0, 0};
  uint64_t size = 0;
};

// Each branch compares the command's size with its struct before casting, so a truncated command
// is skipped. A repeated UUID or version command replaces the earlier value, while libraries add
// up in command order.
void collect(uint32_t type, uint32_t size, const load_command* command, void* context) {
  auto* facts = static_cast<SliceFacts*>(context);
  if (type == LC_UUID && size >= sizeof(uuid_command)) {
    facts->uuid = RDZUUIDToNSString(reinterpret_cast<const uuid_command*>(command)->uuid);
  } else if (type == LC_LOAD_DYLIB && size >= sizeof(dylib_command)) {
    uint32_t offset = reinterpret_cast<const dylib_command*>(command)->nameOffset;
    if (offset < size) {
      // The name offset counts from the start of the command, and strnlen stops at its end: size
      // 56 with offset 24 leaves at most 32 characters, even without a terminator.
      const char* name = reinterpret_cast<const char*>(command) + offset;
      facts->dylibs.emplace_back(name, strnlen(name, size - offset));
    }
  } else if ((type == LC_VERSION_MIN_MACOSX || type == LC_VERSION_MIN_IPHONEOS || type == LC_VERSION_MIN_TVOS ||
              type == LC_VERSION_MIN_WATCHOS) &&
             size >= sizeof(version_min_command)) {
    const auto* version = reinterpret_cast<const version_min_command*>(command);
    facts->minimum = RDZMachOParseVersion(version->version);
    facts->sdk = RDZMachOParseVersion(version->sdk);
  }
}

SliceFacts factsOf(const RDZMachOSliceRecord& slice) {
  SliceFacts facts;
  if (slice.startAddress == 0) return facts;
  // A Mach-O header without a UUID command leaves the UUID empty; the loader is not asked then.
  if (RDZMachOHeaderIsMachO(slice.startAddress)) {
    RDZMachOSliceEnumerateLoadCommands(&slice, collect, &facts);
    return facts;
  }
  dyld_foreign_image_info info;
  bool loaded = slice.size == 0;
  // info is not initialized, so hasUUID may be read only after the call succeeds. This path fills
  // in the UUID alone: libraries stay empty and versions 0.0.0.
  if (dyld_describe_foreign_image(reinterpret_cast<const void*>(slice.startAddress), loaded, slice.size, &info) &&
      info.hasUUID) {
    facts.uuid = RDZUUIDToNSString(info.uuid);
  }
  return facts;
}

}  // namespace

std::shared_ptr<RDZMachOSlice> RDZMachOSlice::runningSlice() {
  return std::make_shared<RDZMachOSlice>(RDZMachOSliceGetCurrent());
}

RDZMachOSlice::RDZMachOSlice(const RDZMachOSliceRecord& slice) : slice_(slice) {}

std::string RDZMachOSlice::architectureName() const { return RDZMachOSliceGetArchitectureName(&slice_); }
std::string RDZMachOSlice::uuid() const { return factsOf(slice_).uuid; }
std::vector<std::string> RDZMachOSlice::linkedDylibs() const { return factsOf(slice_).dylibs; }
RDZVersion RDZMachOSlice::minimumOSVersion() const { return factsOf(slice_).minimum; }
RDZVersion RDZMachOSlice::linkedSDKVersion() const { return factsOf(slice_).sdk; }

std::shared_ptr<RDZMachOBinary> RDZMachOBinary::MachOBinaryWithPath(const std::string& path) {
  return initWithURL(path);
}

std::shared_ptr<RDZMachOBinary> RDZMachOBinary::initWithURL(const std::string& path) {
  // The constructor is private, which rules out make_shared here.
  std::shared_ptr<RDZMachOBinary> binary(new RDZMachOBinary());
  binary->path_ = path;
  if (!RDZMachOFileInitWithPath(&binary->file_, path.c_str())) return nullptr;
  RDZMachOFileEnumerateSlices(
      &binary->file_,
      [](const RDZMachOSliceRecord* slice, void* context) {
        // The record is copied into the slice, so it need not outlive the callback.
        static_cast<RDZMachOBinary*>(context)->slices_.push_back(std::make_shared<RDZMachOSlice>(*slice));
      },
      binary.get());
  return binary;
}

RDZMachOBinary::~RDZMachOBinary() { RDZMachOFileDestroy(&file_); }

const std::string& RDZMachOBinary::instanceIdentifier() {
  if (!instanceIdentifier_) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& slice : slices_) pairs.emplace_back(slice->architectureName(), slice->uuid());
    // Sorting by architecture makes the identifier independent of slice order in the file: x86_64
    // before arm64 hashes the same as the reverse. Slices of equal name keep their file order.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string joined;
    for (const auto& pair : pairs) joined += pair.second;
    instanceIdentifier_ = hashNSString(joined);
  }
  return *instanceIdentifier_;
}

void RDZMachOBinary::enumerateUUIDs(
    const std::function<void(const std::string& uuid, const std::string& architecture)>& block) const {
  for (const auto& slice : slices_) block(slice->uuid(), slice->architectureName());
}

std::shared_ptr<RDZMachOSlice> RDZMachOBinary::sliceForArchitecture(const std::string& architecture) const {
  for (const auto& slice : slices_) {
    if (slice->architectureName() == architecture) return slice;
  }
  return nullptr;
}

std::string RDZMachOBinary::hashNSString(const std::string& text) {
  return RDZHashBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
