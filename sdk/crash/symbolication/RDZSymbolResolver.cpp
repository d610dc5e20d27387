// Image records of a report and the symbol lookup in this process.
#include "sdk/crash/symbolication/RDZSymbolResolver.h"

#include <algorithm>
#include <dlfcn.h>

#include "platform/kernel/Dyld.h"
#include "sdk/crash/capture/RDZBinaryImage.h"
#include "sdk/crash/capture/RDZFile.h"
#include "sdk/crash/component/ZDRStackFrame.h"
#include "sdk/crash/reports/RDZLogging.h"
#include "sdk/crash/symbolication/RDZElfSymbolTable.h"

// Maps addresses recorded in a crash to function names, offsets and library names. The load
// methods gather image records, which must be present before any lookup, since an address outside
// them is not resolved. updateStackFrame finds the record and looks for the same image in this
// process by UUID. If it is loaded, the address is moved to its present base and searched in the
// file's symbol table, then through dladdr; otherwise the recorded file itself is consulted.
// Symbol tables are cached by path.
bool RDZSymbolResolver::loadBinaryImagesFromFile(const std::string& path) {
  if (path.empty()) return false;
  std::optional<std::vector<Value>> sections = RDZFileReadSections(path.c_str(), false);
  if (!sections || sections->empty()) {
    RDZErrorLog("Failed to read binary image file %s", path.c_str());
    return false;
  }
  for (const Value& section : *sections) {
    const Value& load = section["load"];
    if (!load.isDictionary()) continue;
    // The range search needs both numbers, so a record without them is dropped.
    if (!load["base"].isNumber() || !load["size"].isNumber()) continue;
    binaryImages_.push_back(load);
  }
  // Sorts the records of all calls so far. The stable sort keeps file order at equal bases, where
  // the first match wins.
  std::stable_sort(binaryImages_.begin(), binaryImages_.end(), [](const Value& a, const Value& b) {
    return a["base"].unsignedValue() < b["base"].unsignedValue();
  });
  return true;
}

// These records go into a list of their own, in file order. An unreadable file adds nothing and is
// not an error.
void RDZSymbolResolver::loadFrameImagesFromFile(const std::string& path) {
  std::optional<std::vector<Value>> sections = RDZFileReadSections(path.c_str(), false);
  if (!sections) return;
  for (const Value& section : *sections) {
    const Value& images = section["frame_images"];
    if (!images.isArray()) continue;
    for (const Value& image : images.asArray()) {
      if (image.isDictionary() && image["base"].isNumber() && image["size"].isNumber()) frameImages_.push_back(image);
    }
  }
}

std::optional<Value> RDZSymbolResolver::loadedBinaryImageForPC(uint64_t address) const {
  // Frame images come first, so they win where both lists cover an address.
  for (const std::vector<Value>* list : {&frameImages_, &binaryImages_}) {
    for (const Value& image : *list) {
      uint64_t base = image["base"].unsignedValue();
      uint64_t size = image["size"].unsignedValue();
      // Comparing the distance avoids overflow in base + size. With base 0x1000 and size 0x200,
      // 0x11FF is inside and 0x1200 is not.
      if (address >= base && address - base < size) return image;
    }
  }
  return std::nullopt;
}

bool RDZSymbolResolver::fillInImageDetails(RDZBinaryImageDetails* details,
                                           const std::optional<std::string>& uuid) const {
  // A record without a UUID cannot be matched to a loaded image, so the caller falls back to the
  // recorded file.
  if (!details || !uuid) return false;
  return RDZBinaryImageFindImageForUUID(uuid->c_str(), details);
}

std::shared_ptr<ZDRStackFrame> RDZSymbolResolver::frameForAddress(uint64_t address) const {
  auto frame = ZDRStackFrame::stackFrameWithAddress(address);
  if (!updateStackFrame(*frame)) return nullptr;
  return frame;
}

bool RDZSymbolResolver::updateStackFrame(ZDRStackFrame& frame, bool isReturnAddress) const {
  uint64_t address = frame.address;
  if (address == 0) return false;
  std::optional<Value> image = loadedBinaryImageForPC(address);
  if (!image) return false;
  const Value& uuid = (*image)["uuid"];
  RDZBinaryImageDetails details{};
  if (!fillInImageDetails(&details, uuid.isString() ? std::optional<std::string>(uuid.asString()) : std::nullopt)) {
    return updateStackFrameFromRecordedFile(frame, *image, isReturnAddress);
  }
  // Moves the address from the crashed process's base to this one's: 0x7123 with recorded base
  // 0x7000 and present base 0x9000 becomes 0x9123.
  uint64_t local = address - (*image)["base"].unsignedValue() + details.node.baseAddress;
  // The file's own symbol table first: it names static and unexported functions too, which the
  // loader's lookup (exported symbols only) misses or names after a neighbour.
  Dl_info info{};
  bool loaderKnows = dladdr(reinterpret_cast<void*>(local), &info) != 0;
  std::string file = loaderKnows && info.dli_fname != nullptr ? info.dli_fname : "";
  // For the main executable dladdr may report the name it was started with, which need not open as
  // a path; /proc/self/exe does not depend on that name.
  if (details.node.baseAddress == reinterpret_cast<uintptr_t>(dyld_main_executable_header()) || file.empty()) {
    file = "/proc/self/exe";
  }
  std::string name;
  uint64_t start = 0;
  bool steppedBack = false;
  if (auto table = symbolTableForPath(file)) {
    // The table holds link-time addresses: 0x9123 with load base 0x9000 and linked base 0x400000
    // becomes 0x400123.
    uint64_t linked = local - details.node.baseAddress + table->baseAddress();
    bool inSymbol = table->lookup(linked, &name, &start);
    if (isReturnAddress && (!inSymbol || linked == start)) {
      // A return address at a function's very start, or in the padding after a function's end,
      // belongs to the call at the end of the one before (a call to a function that never returns
      // is the last instruction of its caller).
      linked -= 2;
      local -= 2;
      steppedBack = true;
      // A failed lookup leaves name as it was, so the following function's name must be cleared by
      // hand. An empty name then leads to dladdr.
      if (!table->lookup(linked, &name, &start)) name.clear();
    }
    if (!name.empty()) {
      frame.symbol = name;
      frame.rawSymbol = name;
      // The offset counts from the stepped-back address: return address 0x400140, with the caller
      // starting at 0x400100, gives 0x40013E and offset 0x3E.
      if (linked > start) frame.offset = linked - start;
    }
  }
  if (name.empty()) {
    // info still describes the place before the step back, so the loader has to be asked again.
    if (steppedBack) loaderKnows = dladdr(reinterpret_cast<void*>(local), &info) != 0;
    if (!loaderKnows) return false;
    // The same step back, now judged by the loader's symbols; steppedBack keeps it from being
    // taken twice.
    if (!steppedBack && isReturnAddress && local == reinterpret_cast<uintptr_t>(info.dli_saddr)) {
      local -= 2;
      if (dladdr(reinterpret_cast<void*>(local), &info) == 0) return false;
    }
    // dladdr can find the image but no symbol; the frame then gets only its library name.
    if (info.dli_sname) {
      frame.symbol = std::string(info.dli_sname);
      frame.rawSymbol = frame.symbol;
    }
    uintptr_t symbolStart = reinterpret_cast<uintptr_t>(info.dli_saddr);
    if (symbolStart != 0 && local > symbolStart) frame.offset = local - symbolStart;
  }
  const Value& path = (*image)["path"];
  if (path.isString()) {
    const std::string& text = path.asString();
    // Keeps the part after the last slash. Without a slash, npos + 1 wraps to 0 and the whole text
    // stays.
    frame.library = text.substr(text.find_last_of('/') + 1);
  }
  return true;
}

// Handles an image that is not loaded in this process, where dladdr cannot help. Library and
// offset within the image are set first, so the frame stays useful, and the result true, even when
// the file is unreadable, has another UUID or holds no matching symbol.
bool RDZSymbolResolver::updateStackFrameFromRecordedFile(ZDRStackFrame& frame, const Value& image,
                                                         bool isReturnAddress) const {
  const Value& path = image["path"];
  if (!path.isString() || path.asString().empty()) return false;
  const std::string& text = path.asString();
  frame.library = text.substr(text.find_last_of('/') + 1);
  uint64_t offsetInImage = frame.address - image["base"].unsignedValue();
  frame.offset = offsetInImage;
  // Only the very file that was loaded: a rebuilt one at the same path would name wrong functions.
  auto table = symbolTableForPath(text);
  const Value& uuid = image["uuid"];
  if (!table || !uuid.isString() || table->uuid() != uuid.asString()) return true;
  uint64_t linked = offsetInImage + table->baseAddress();
  std::string name;
  uint64_t start = 0;
  bool inSymbol = table->lookup(linked, &name, &start);
  // Follows the return address rule of updateStackFrame, on link-time addresses only.
  if (isReturnAddress && (!inSymbol || linked == start)) {
    linked -= 2;
    if (!table->lookup(linked, &name, &start)) name.clear();
  }
  if (!name.empty()) {
    frame.symbol = name;
    frame.rawSymbol = name;
    // Replaces the offset within the image by the one within the function: 0x123 becomes 0x23 for
    // a function starting at 0x100, with a linked base of 0.
    frame.offset = linked > start ? linked - start : 0;
  }
  return true;
}

std::shared_ptr<RDZElfSymbolTable> RDZSymbolResolver::symbolTableForPath(const std::string& path) const {
  auto found = symbolTables_.find(path);
  if (found != symbolTables_.end()) return found->second;
  auto table = RDZElfSymbolTable::load(path);
  // A failed load is cached as null too, so a missing or unusable file is tried only once per
  // path.
  symbolTables_[path] = table;
  return table;
}
