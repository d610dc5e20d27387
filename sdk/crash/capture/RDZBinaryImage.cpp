// Binary-image tracking over the loader callbacks, and the "executable" metadata section.
#include "sdk/crash/capture/RDZBinaryImage.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUtilities.h"

namespace {

struct WalkState {
  RDZBinaryImageDetails* details;
  intptr_t slide;
};

void collectCommand(uint32_t type, uint32_t size, const load_command* command, void* context) {
  auto* details = static_cast<RDZBinaryImageDetails*>(context);
  switch (type) {
    case LC_UUID:
      if (size >= sizeof(uuid_command)) {
        RDZSafeHexToString(reinterpret_cast<const uuid_command*>(command)->uuid, 16, details->uuidString);
      }
      break;
    case LC_ENCRYPTION_INFO:
      if (size >= sizeof(encryption_info_command)) {
        details->encrypted = reinterpret_cast<const encryption_info_command*>(command)->cryptid != 0;
      }
      break;
    case LC_SEGMENT:
      if (size >= sizeof(segment_command)) {
        const auto* segment = reinterpret_cast<const segment_command*>(command);
        if (strncmp(segment->segname, "__TEXT", 16) == 0) details->node.size = segment->vmsize;
      }
      break;
    case LC_SEGMENT_64:
      if (size >= sizeof(segment_command_64)) {
        const auto* segment = reinterpret_cast<const segment_command_64*>(command);
        if (strncmp(segment->segname, "__TEXT", 16) == 0) details->node.size = segment->vmsize;
      }
      break;
    case LC_VERSION_MIN_MACOSX:
    case LC_VERSION_MIN_IPHONEOS:
    case LC_VERSION_MIN_TVOS:
    case LC_VERSION_MIN_WATCHOS:
      if (size >= sizeof(version_min_command)) {
        const auto* version = reinterpret_cast<const version_min_command*>(command);
        details->minSDK = RDZMachOParseVersion(version->version);
        details->builtSDK = RDZMachOParseVersion(version->sdk);
      }
      break;
    default: break;
  }
}

uintptr_t sectionAddress(const RDZBinaryImageDetails* details, const char* segment, const char* name) {
  RDZMachOSection section;
  if (!RDZMachOSliceGetSectionByName(&details->slice, segment, name, &section)) return 0;
  return section.addr + static_cast<uintptr_t>(details->vmaddr_slide);
}

std::atomic<uintptr_t> mainExecutableBase{0};

// The real paths of the folders that hold images, by the folder's name as the loader gives it.
std::mutex realFoldersLock;
std::map<std::string, std::string>& realFolders() {
  static auto* folders = new std::map<std::string, std::string>();
  return *folders;
}

// Notes that the folders holding path, a real path, are real themselves: an image loaded later from
// beside the executable or above it (the libraries a build puts there) then costs no lookups of them.
void noteRealFoldersOf(const std::string& path) {
  std::lock_guard<std::mutex> guard(realFoldersLock);
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    realFolders().emplace(folder, folder);
  }
}

// The real path of an image file. realpath reads every component of the path with a system call
// of its own, some sixty at every start; the images sit in a few folders, so a folder is resolved
// once, and after that only the file's own name is read. A link is followed the same way: its
// target's folder (a relative one from the link's folder) through the resolved folders, then the
// target's name (the loader's link to itself points into another folder by its absolute path).
std::string realImagePath(const char* name) {
  char resolved[PATH_MAX];
  auto real = [&](const char* path) { return realpath(path, resolved) != nullptr ? std::string(resolved) : name; };
  const char* slash = strrchr(name, '/');
  // A bare name is no file's path (the kernel's virtual shared object): it is kept as the loader
  // gives it, not looked up in the current folder, where a file of that name is another file.
  if (slash == nullptr) return name;
  if (name[0] != '/' || slash == name) return real(name);
  auto resolveFolder = [&](const std::string& folder) -> std::optional<std::string> {
    {
      std::lock_guard<std::mutex> guard(realFoldersLock);
      auto known = realFolders().find(folder);
      if (known != realFolders().end()) return known->second;
    }
    if (realpath(folder.c_str(), resolved) == nullptr) return std::nullopt;
    std::lock_guard<std::mutex> guard(realFoldersLock);
    return realFolders().emplace(folder, resolved).first->second;
  };
  std::string folder(name, slash);
  std::string file = slash + 1;
  for (int links = 0; links < 8; ++links) {
    std::optional<std::string> realFolder = resolveFolder(folder);
    if (!realFolder) return name;
    std::string path = *realFolder == "/" ? "/" + file : *realFolder + "/" + file;
    ssize_t length = readlink(path.c_str(), resolved, sizeof resolved - 1);
    if (length < 0) return errno == EINVAL ? path : std::string(name);  // not a link, or gone
    std::string target(resolved, static_cast<size_t>(length));
    size_t cut = target.rfind('/');
    if (cut == std::string::npos) {
      file = target;
      continue;
    }
    if (cut + 1 == target.size()) return real(path.c_str());  // a link to a folder is no image file
    file = target.substr(cut + 1);
    if (target[0] == '/') folder = cut == 0 ? "/" : target.substr(0, cut);
    else folder = *realFolder + "/" + target.substr(0, cut);
  }
  return real(name);
}

// The image's file as an absolute path: the loader names the executable by how it was started
// (a relative path, or one through /proc/self), which says nothing once the process is gone.
std::optional<std::string> imagePath(uintptr_t header) {
  if (header == mainExecutableBase.load()) {
    // The kernel's name of the executable is its real path already.
    char resolved[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    std::string path = length > 0 ? std::string(resolved, static_cast<size_t>(length)) : std::string();
    const std::string deleted = " (deleted)";
    if (!path.empty() && path[0] == '/' &&
        !(path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)) {
      noteRealFoldersOf(path);
      return path;
    }
  }
  // The loader's record of the object that holds the header names it; dladdr would also look for
  // the nearest symbol, a scan of the object's whole symbol table, for every image at start.
  const char* name = nullptr;
  dl_find_object found{};
  if (_dl_find_object(reinterpret_cast<void*>(header), &found) == 0 && found.dlfo_link_map != nullptr) {
    name = found.dlfo_link_map->l_name;
  } else {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(header), &info) != 0) name = info.dli_fname;
  }
  if (name == nullptr) return std::nullopt;
  if (name[0] == '\0') return std::string();
  return realImagePath(name);
}

// A copy of path kept for the life of the process (a crash handler may read it at any time); one
// copy per distinct path, however often an image is loaded again.
const char* keptPath(const std::string& path) {
  static std::mutex lock;
  static auto* paths = new std::set<std::string>();
  std::lock_guard<std::mutex> guard(lock);
  return paths->insert(path).first->c_str();
}

bool fillInDetails(const void* header, intptr_t slide, RDZBinaryImageDetails* details, bool mayBeUnmapped);

void imageChanged(const mach_header* header, intptr_t slide, bool added) {
  RDZBinaryImageDetails details;
  // The loader tells of an added image while it is mapped; an image unloaded together with another
  // one may be gone already.
  if (!fillInDetails(header, slide, &details, !added)) return;
  // The path is taken now: an unloaded image is gone by the time the queue writes its record.
  std::optional<std::string> path = imagePath(details.node.baseAddress);
  if (added && path) details.node.path = keptPath(*path);
  memcpy(details.node.uuid, details.uuidString, sizeof details.node.uuid);
  // The node table is changed at once, on the loader's thread (lock-free), so that a crash right
  // after a library was loaded already unwinds through it and names it; the record file follows
  // on the queue.
  if (rdzContext.writable == nullptr) {
    RDZSDKLogError("Error: Writable context is NULL");
  } else if (!RDZBinaryImageStoreNode(added, &rdzContext.writable->binaryImage, &details)) {
    RDZSDKLogError("Error: Unable to track a %s node %p", added ? "loaded" : "unloaded",
                   reinterpret_cast<void*>(details.node.baseAddress));
  }
  auto queue = RDZContextBinaryImagesQueue();
  if (!queue) return;
  auto* copy = new RDZBinaryImageDetails(details);
  queue->async([copy, added, path] {
    RDZBinaryImageRecordSlice(added, copy, path ? path->c_str() : nullptr);
    delete copy;
  });
}

void imageAdded(const mach_header* header, intptr_t slide) { imageChanged(header, slide, true); }
void imageRemoved(const mach_header* header, intptr_t slide) { imageChanged(header, slide, false); }

std::atomic<bool> callbacksRegistered{false};

void writeBundleKeys(RDZFile* file, const char* path) {
  if (path == nullptr) return;
  std::string text = path;
  if (text.rfind("/System", 0) == 0 || text.find(".framework") == std::string::npos) return;
  std::string parent = text.substr(0, text.rfind('/'));
  auto bundle = Bundle::bundleWithPath(parent);
  if (!bundle) return;
  auto entry = [&](const char* key, const std::string& value) {
    if (!value.empty()) RDZFileWriteHashEntryString(file, key, value.c_str());
  };
  auto info = [&](const char* key) {
    Value value = bundle->objectForInfoDictionaryKey(key);
    return value.isString() ? value.stringValue() : std::string();
  };
  entry("bundle_id", bundle->bundleIdentifier());
  entry("build_version", info("CFBundleVersion"));
  entry("display_version", info("CFBundleShortVersionString"));
}

}  // namespace

namespace {

bool fillInDetails(const void* header, intptr_t slide, RDZBinaryImageDetails* details, bool mayBeUnmapped) {
  if (details == nullptr) return false;
  memset(details, 0, sizeof *details);
  auto address = reinterpret_cast<uintptr_t>(header);
  if (address < kRDZMinimumValidAddress) return false;
  details->node.baseAddress = address;
  details->vmaddr_slide = slide;
  details->slice.startAddress = address;
  // A header that may be unmapped is read through the kernel first: a fault-free copy, but a
  // system call each.
  uint8_t probe[64];
  if (mayBeUnmapped && !RDZReadMemory(address, probe, sizeof probe)) return true;
  if (RDZMachOHeaderIsMachO(address)) {
    mach_header machHeader;
    memcpy(&machHeader, header, sizeof machHeader);
    details->slice.cputype = machHeader.cputype;
    details->slice.cpusubtype = machHeader.cpusubtype;
    RDZMachOSliceEnumerateLoadCommands(&details->slice, collectCommand, details);
    details->node.ehFrame = sectionAddress(details, "__TEXT", "__eh_frame");
    details->node.unwindInfo = sectionAddress(details, "__TEXT", "__unwind_info");
    details->node.crashInfo = sectionAddress(details, "__DATA", "__crash_info");
    return true;
  }
  dyld_foreign_image_info info;
  if (dyld_describe_foreign_image(header, true, 0, &info)) {
    details->slice.cputype = info.cputype;
    details->slice.cpusubtype = info.cpusubtype;
    details->node.size = info.textSize;
    details->node.ehFrame = info.ehFrame;
    details->node.ehFrameHeader = info.ehFrameHeader;
    if (info.hasUUID) RDZSafeHexToString(info.uuid, 16, details->uuidString);
  }
  return true;
}

}  // namespace

bool RDZBinaryImageFillInImageDetails(const void* header, intptr_t slide, RDZBinaryImageDetails* details) {
  return fillInDetails(header, slide, details, true);
}

bool RDZBinaryImageStoreNode(bool added, RDZBinaryImageWritableContext* context, const RDZBinaryImageDetails* details) {
  if (context == nullptr || details == nullptr) return false;
  uintptr_t search = added ? 0 : details->node.baseAddress;
  RDZBinaryImageRuntimeNode stored{};
  if (added) stored = details->node;
  for (RDZBinaryImageRuntimeNode& node : context->nodes) {
    uintptr_t expected = search;
    if (__atomic_load_n(&node.baseAddress, __ATOMIC_SEQ_CST) != search) continue;
    if (__atomic_compare_exchange_n(&node.baseAddress, &expected, stored.baseAddress, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      node.size = stored.size;
      node.ehFrame = stored.ehFrame;
      node.unwindInfo = stored.unwindInfo;
      node.crashInfo = stored.crashInfo;
      node.ehFrameHeader = stored.ehFrameHeader;
      node.path = stored.path;
      memcpy(node.uuid, stored.uuid, sizeof node.uuid);
      return true;
    }
    if (!added) {
      RDZSDKLogError("Error: Failed to swap during image unload");
      return false;
    }
  }
  return false;
}

void RDZBinaryImageRecordSlice(bool added, const RDZBinaryImageDetails* details, const char* path) {
  if (rdzContext.readonly == nullptr || rdzContext.writable == nullptr) return;
  RDZFile* file = &rdzContext.writable->binaryImage.file;
  bool openedHere = false;
  if (!RDZFileIsOpen(file)) {
    if (!RDZFileInitWithPath(file, rdzContext.readonly->binaryimage.path, true)) {
      RDZSDKLogError("Error: unable to open binary image log file");
      return;
    }
    openedHere = true;
  }
  RDZFileWriteSectionStart(file, added ? "load" : "unload");
  RDZFileWriteHashStart(file);
  RDZFileWriteHashEntryString(file, "path", path);
  if (added) writeBundleKeys(file, path);
  RDZFileWriteHashEntryString(file, "uuid", details->uuidString);
  RDZFileWriteHashEntryUint64(file, "base", details->node.baseAddress);
  RDZFileWriteHashEntryUint64(file, "size", details->node.size);
  RDZFileWriteHashEnd(file);
  RDZFileWriteSectionEnd(file);
  // A record reaches the file in one write (its parts, a dozen each, were a write each): a record
  // is never cut by a fault while it is written, only by a failed write.
  RDZFileFlush(file);
  if (openedHere) RDZFileClose(file);
}

uintptr_t RDZBinaryImageMainExecutableBase() { return mainExecutableBase.load(); }

void RDZBinaryImageInit() {
  mainExecutableBase.store(reinterpret_cast<uintptr_t>(dyld_main_executable_header()));
  if (rdzContext.writable == nullptr || rdzContext.readonly == nullptr) return;
  RDZBinaryImageWritableContext* context = &rdzContext.writable->binaryImage;
  // The nodes are zero already: the context's start made the writable block just before, zeroed
  // (or fresh from the kernel). Zeroing the table again would fault in all of its pages at every
  // start, where the images loaded fill only the first few.
  context->file.fd = -1;
  auto queue = RDZContextBinaryImagesQueue();
  if (!queue) return;
  const char* path = rdzContext.readonly->binaryimage.path;
  const bool pathIsNew = rdzContext.readonly->binaryimage.pathIsNew;
  queue->async([context, path, pathIsNew] {
    if (!pathIsNew && !RDZUnlinkIfExists(path))
      RDZSDKLogError("Unable to reset the binary image log file %s", strerror(errno));
    if (!RDZFileInitWithPath(&context->file, path, true)) {
      RDZSDKLogError("Error: Unable to open the binary image log file during init");
    }
  });
  // The loader keeps callbacks for the life of the process: register once, and on a later start
  // replay the images already loaded.
  if (!callbacksRegistered.exchange(true)) {
    _dyld_register_func_for_add_image(imageAdded);
    _dyld_register_func_for_remove_image(imageRemoved);
  } else {
    for (uint32_t i = 0, count = _dyld_image_count(); i < count; ++i) {
      imageAdded(_dyld_get_image_header(i), _dyld_get_image_vmaddr_slide(i));
    }
  }
  queue->async([context] { RDZFileClose(&context->file); });
}

bool RDZBinaryImageSafeFindImageForAddress(uintptr_t address, RDZBinaryImageRuntimeNode* image) {
  if (!RDZContextIsInitialized() || rdzContext.writable == nullptr || image == nullptr) return false;
  for (const RDZBinaryImageRuntimeNode& node : rdzContext.writable->binaryImage.nodes) {
    uintptr_t base = __atomic_load_n(&node.baseAddress, __ATOMIC_SEQ_CST);
    if (base == 0 || address < base || address >= base + node.size) continue;
    *image = node;
    image->baseAddress = base;
    return true;
  }
  return false;
}

int RDZBinaryImageSafeFindImageIndexForAddress(uintptr_t address) {
  if (!RDZContextIsInitialized() || rdzContext.writable == nullptr) return -1;
  const RDZBinaryImageRuntimeNode* nodes = rdzContext.writable->binaryImage.nodes;
  for (uint32_t i = 0; i < kRDZMaxBinaryImages; ++i) {
    uintptr_t base = __atomic_load_n(&nodes[i].baseAddress, __ATOMIC_SEQ_CST);
    if (base != 0 && address >= base && address < base + nodes[i].size) return static_cast<int>(i);
  }
  return -1;
}

bool RDZBinaryImageSafeHasUnwindInfo(const RDZBinaryImageRuntimeNode* image) {
  return image != nullptr && image->unwindInfo >= kRDZMinimumValidAddress;
}

bool RDZBinaryImageFindImageForUUID(const char* uuidString, RDZBinaryImageDetails* details) {
  if (uuidString == nullptr || details == nullptr) {
    RDZSDKLogError("null input");
    return false;
  }
  for (uint32_t i = 0, count = _dyld_image_count(); i < count; ++i) {
    if (!RDZBinaryImageFillInImageDetails(_dyld_get_image_header(i), _dyld_get_image_vmaddr_slide(i), details))
      continue;
    if (strncmp(details->uuidString, uuidString, 33) == 0) return true;
  }
  return false;
}

bool RDZBinaryImageRecordMainExecutable(RDZFile* file) {
  RDZMachOSliceRecord current = RDZMachOSliceGetCurrent();
  RDZBinaryImageDetails details;
  fillInDetails(reinterpret_cast<const void*>(current.startAddress), 0, &details, false);
  char minimum[40], built[40];
  snprintf(minimum, sizeof minimum, "%u.%u.%u", details.minSDK.major, details.minSDK.minor, details.minSDK.patch);
  snprintf(built, sizeof built, "%u.%u.%u", details.builtSDK.major, details.builtSDK.minor, details.builtSDK.patch);
  RDZFileWriteSectionStart(file, "executable");
  RDZFileWriteHashStart(file);
  RDZFileWriteHashEntryString(file, "architecture", RDZMachOSliceGetArchitectureName(&current));
  RDZFileWriteHashEntryString(file, "uuid", details.uuidString);
  RDZFileWriteHashEntryUint64(file, "base", current.startAddress);
  RDZFileWriteHashEntryUint64(file, "size", details.node.size);
  RDZFileWriteHashEntryBoolean(file, "encrypted", details.encrypted);
  RDZFileWriteHashEntryString(file, "minimum_sdk_version", minimum);
  RDZFileWriteHashEntryString(file, "built_sdk_version", built);
  RDZFileWriteHashEnd(file);
  RDZFileWriteSectionEnd(file);
  return true;
}
