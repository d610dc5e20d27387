// Compact unwind: the two-level table lookup of a pc and the register step of its encoding.
#include "sdk/crash/capture/RDZCompactUnwind.h"

#include <cstring>

#include "sdk/crash/capture/RDZDwarfUnwind.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUnwind.h"
#include "sdk/crash/capture/RDZUtilities.h"

namespace {

// Finds the compact unwind entry for a pc and applies it to a set of registers.
// RDZCompactUnwindInit checks the table and copies its header into the caller's context; a lookup
// then narrows the pc through the first-level index and one compressed second-level page to an
// encoding. RDZCompactUnwindComputeRegisters turns that encoding into the register step. The
// first-level search leaves its bounds in the context for the second level to use, so one context
// must not serve two lookups at the same time. Table reads go through RDZReadMemory, and an
// unreadable address ends in false.
enum HeaderField {
  kVersion,
  kCommonOffset,
  kCommonCount,
  kPersonalityOffset,
  kPersonalityCount,
  kIndexOffset,
  kIndexCount
};
constexpr uint32_t kSecondLevelRegular = 2;
constexpr uint32_t kSecondLevelCompressed = 3;

// Copied raw from the index, so field order and size must match the table. functionOffset counts
// from the load address, secondLevelOffset from the start of the unwind info.
struct FirstLevelEntry {
  uint32_t functionOffset;
  uint32_t secondLevelOffset;
  uint32_t lsdaIndexOffset;
};

// Also copied raw. Both page offsets count from the start of the page, not from the unwind info.
struct CompressedPageHeader {
  uint32_t kind;
  uint16_t entryPageOffset;
  uint16_t entryCount;
  uint16_t encodingsPageOffset;
  uint16_t encodingsCount;
};

bool readWord(uintptr_t address, uint32_t* value) { return RDZReadMemory(address, value, sizeof *value); }

// Scans neighbouring pairs of entries, each covering its own offset up to but excluding the next
// one's. With offsets 0x1000, 0x5000 and 0x9000, a target of 0x5000 fails the first pair and
// matches the second.
bool lookupFirstLevel(RDZCompactUnwindContext* context, uintptr_t pc) {
  uint32_t count = context->header[kIndexCount];
  // The last entry serves only as the end of the range before it, so a single entry covers
  // nothing.
  if (count < 2) {
    RDZSDKLogError("Unable to find pc in first level");
    return false;
  }
  uintptr_t index = context->unwindInfo + context->header[kIndexOffset];
  // Cannot wrap: RDZCompactUnwindLookup has already turned away a pc below the load address.
  uint64_t target = pc - context->loadAddress;
  FirstLevelEntry entry{}, next{};
  for (uint32_t i = 0; i + 1 < count; ++i) {
    if (!RDZReadMemory(index + i * sizeof entry, &entry, sizeof entry) ||
        !RDZReadMemory(index + (i + 1) * sizeof next, &next, sizeof next)) {
      break;
    }
    if (entry.functionOffset <= target && target < next.functionOffset) {
      // lookupCompressed needs both bounds: functionOffset is the base of the page's entry
      // offsets, and nextFunctionOffset ends the last function of the page.
      context->functionOffset = entry.functionOffset;
      context->secondLevelOffset = entry.secondLevelOffset;
      context->lsdaIndexOffset = entry.lsdaIndexOffset;
      context->nextFunctionOffset = next.functionOffset;
      RDZSDKLogDebug("Found first level (second => %u)", entry.secondLevelOffset);
      return true;
    }
  }
  RDZSDKLogError("Unable to find pc in first level");
  return false;
}

// Each entry is one word: the low 24 bits are the function's offset from the first-level base, the
// high 8 bits an encoding index. 0x03000120 means offset 0x120 with encoding 3.
bool lookupCompressed(RDZCompactUnwindContext* context, uintptr_t page, uintptr_t pc, RDZCompactUnwindResult* result) {
  CompressedPageHeader header{};
  if (!RDZReadMemory(page, &header, sizeof header)) return false;
  uintptr_t base = context->loadAddress + context->functionOffset;
  uint32_t target = 0;
  if (pc > base) {
    target = static_cast<uint32_t>(pc - base);
  } else {
    RDZSDKLogError("Error: PC is invalid");
  }
  uintptr_t entries = page + header.entryPageOffset;
  // The last entry whose function offset is at most the target.
  int64_t low = 0, high = static_cast<int64_t>(header.entryCount) - 1, found = -1;
  // Relies on entries sorted by offset. For offsets 0, 0x40, 0x90 and target 0x50, entry 1 is
  // noted as found, entry 2 is too high, and the loop ends with found at 1.
  while (low <= high) {
    int64_t middle = (low + high) / 2;
    uint32_t entry = 0;
    if (!readWord(entries + static_cast<uintptr_t>(middle) * 4, &entry)) return false;
    if ((entry & 0x00FFFFFF) <= target) {
      found = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  // Still -1 when the page is empty or its first function starts beyond the target.
  if (found < 0) {
    RDZSDKLogError("Unable to find PC in second level");
    return false;
  }
  uint32_t entry = 0;
  if (!readWord(entries + static_cast<uintptr_t>(found) * 4, &entry)) return false;
  result->functionStart = base + (entry & 0x00FFFFFF);
  // A function ends where the next one starts; the last of the page has no next entry, so the
  // first-level bound closes it.
  if (found + 1 < header.entryCount) {
    uint32_t next = 0;
    if (!readWord(entries + static_cast<uintptr_t>(found + 1) * 4, &next)) return false;
    result->functionEnd = context->loadAddress + (next & 0x00FFFFFF) + context->functionOffset;
  } else {
    result->functionEnd = context->loadAddress + context->nextFunctionOffset;
  }
  if (pc < result->functionStart || pc >= result->functionEnd) {
    RDZSDKLogError("PC does not match computed function range");
    return false;
  }
  // Indexes below the common count pick from the table shared by the whole image, the rest from
  // the page's own. With 5 common encodings, index 7 is the page's entry 2, 8 bytes into its
  // encodings.
  uint32_t encodingIndex = entry >> 24;
  uint32_t commonCount = context->header[kCommonCount];
  uintptr_t encodingAddress = encodingIndex < commonCount
                                  ? context->unwindInfo + context->header[kCommonOffset] + encodingIndex * 4
                                  : page + header.encodingsPageOffset + (encodingIndex - commonCount) * 4;
  if (!readWord(encodingAddress, &result->encoding)) return false;
  if (result->encoding == 0) {
    RDZSDKLogInfo("Entry has has no unwind info");
    return false;
  }
  return true;
}

}  // namespace

// ehFrame is stored unchecked, since only DWARF encodings need it; RDZCompactUnwindDwarfFrame
// tests it at use. After a false return the context must not be used for look-ups.
bool RDZCompactUnwindInit(RDZCompactUnwindContext* context, uintptr_t unwindInfo, uintptr_t ehFrame,
                          uintptr_t loadAddress) {
  if (context == nullptr) {
    RDZSDKLogError("Error: invalid context passed to compact unwind init");
    return false;
  }
  if (unwindInfo < kRDZMinimumValidAddress) {
    RDZSDKLogError("Error: invalid unwind info passed to compact unwind init");
    return false;
  }
  if (loadAddress < kRDZMinimumValidAddress) {
    RDZSDKLogError("Error: invalid load address passed to compact unwind init");
    return false;
  }
  memset(context, 0, sizeof *context);
  context->unwindInfo = unwindInfo;
  context->ehFrame = ehFrame;
  context->loadAddress = loadAddress;
  if (!RDZReadMemory(unwindInfo, context->header, sizeof context->header)) {
    RDZSDKLogError("Error: could not read memory contents of unwindInfo");
    return false;
  }
  if (context->header[kVersion] != 1) {
    RDZSDKLogError("Error: bad unwind_info structure version (%d != %d)", static_cast<int>(context->header[kVersion]),
                   1);
    return false;
  }
  return true;
}

// Only a compressed page can give true. The result is cleared first but may be partly filled on
// failure, so read it only after true.
bool RDZCompactUnwindLookup(RDZCompactUnwindContext* context, uintptr_t pc, RDZCompactUnwindResult* result) {
  if (context == nullptr || result == nullptr || pc < context->loadAddress) return false;
  memset(result, 0, sizeof *result);
  if (!lookupFirstLevel(context, pc)) return false;
  uintptr_t page = context->unwindInfo + context->secondLevelOffset;
  uint32_t kind = 0;
  if (!readWord(page, &kind)) return false;
  if (kind == kSecondLevelCompressed) return lookupCompressed(context, page, pc, result);
  if (kind == kSecondLevelRegular) {
    RDZSDKLogInfo("Found a second level regular header");
    RDZSDKLogInfo("Encountered a regular second-level page");
    return false;
  }
  RDZSDKLogError("Unrecognized header kind - unable to continue");
  return false;
}

// dwarfOffset counts from the start of ehFrame and must lead to an FDE record; the registers are
// then computed from that record.
bool RDZCompactUnwindDwarfFrame(RDZCompactUnwindContext* context, uintptr_t dwarfOffset, RDZThreadContext* registers) {
  RDZSDKLogInfo("Trying to read dwarf data with offset %p", reinterpret_cast<void*>(dwarfOffset));
  if (context->ehFrame < kRDZMinimumValidAddress) return false;
  RDZDwarfCFIRecord record;
  if (!RDZDwarfParseCFIFromFDERecord(&record, context->ehFrame + dwarfOffset)) {
    RDZSDKLogError("Unable to init FDE");
    return false;
  }
  if (!RDZDwarfUnwindComputeRegisters(&record, registers)) {
    RDZSDKLogError("Failed to compute DWARF registers");
    return false;
  }
  return true;
}

bool RDZCompactUnwindComputeRegisters(RDZCompactUnwindContext* context, const RDZCompactUnwindResult* result,
                                      RDZThreadContext* registers) {
  bool ok = false;
  // The mode bits choose the step. 0x03000120 masks to the DWARF mode, and its low 24 bits give
  // 0x120 as the offset into ehFrame.
  switch (result->encoding & kRDZCompactUnwindModeMask) {
    case kRDZCompactUnwindModeFrame: ok = RDZUnwindWithFramePointer(registers, false); break;
    // The caller's address is taken from LR; a value below the lowest valid address fails and
    // leaves pc as it was.
    case kRDZCompactUnwindModeFrameless: {
      uint64_t lr = RDZThreadContextGetLR(registers);
      ok = lr >= kRDZMinimumValidAddress;
      if (ok) registers->ss.pc = lr;
      break;
    }
    case kRDZCompactUnwindModeDwarf:
      ok = RDZCompactUnwindDwarfFrame(context, result->encoding & kRDZCompactUnwindDwarfOffsetMask, registers);
      break;
    default: RDZSDKLogError("Invalid encoding 0x%x", result->encoding); break;
  }
  if (!ok) RDZSDKLogError("Failed to compute registers");
  return ok;
}

// registers is both input and output: its pc selects the entry, and on success it holds the
// calling frame, ready for the next step.
bool RDZCompactUnwindLookupAndCompute(RDZCompactUnwindContext* context, RDZThreadContext* registers) {
  uintptr_t pc = RDZThreadContextGetPC(registers);
  RDZCompactUnwindResult result;
  if (!RDZCompactUnwindLookup(context, pc, &result)) {
    RDZSDKLogInfo("Unable to lookup compact unwind for pc %p", reinterpret_cast<void*>(pc));
    return false;
  }
  return RDZCompactUnwindComputeRegisters(context, &result, registers);
}
