// Frame walk: compact unwind tables and the images' DWARF call-frame records, and the frame-pointer
// chain, all read through the fault-free memory copy and held inside the thread's stack.
#include "sdk/crash/capture/RDZUnwind.h"

#include <cstring>

#include "sdk/crash/capture/RDZBinaryImage.h"
#include "sdk/crash/capture/RDZCompactUnwind.h"
#include "sdk/crash/capture/RDZDwarfUnwind.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUtilities.h"

namespace {

bool unwindWithCompactUnwindInfo(RDZUnwindContext* context) {
  uintptr_t pc = RDZThreadContextGetPC(&context->registers);
  RDZBinaryImageRuntimeNode image;
  if (!RDZBinaryImageSafeFindImageForAddress(pc, &image)) {
    RDZSDKLogInfo("Unable to find binary for %p", reinterpret_cast<void*>(pc));
    return false;
  }
  RDZSDKLogDebug("Binary image for %p at %p", reinterpret_cast<void*>(pc), reinterpret_cast<void*>(image.baseAddress));
  if (!RDZBinaryImageSafeHasUnwindInfo(&image)) {
    RDZSDKLogDebug("Binary image at %p has no unwind info", reinterpret_cast<void*>(image.baseAddress));
    return false;
  }
  if (!RDZCompactUnwindInit(&context->compactUnwindState, image.unwindInfo, image.ehFrame, image.baseAddress)) {
    RDZSDKLogError("Unable to read unwind info");
    return false;
  }
  return RDZCompactUnwindLookupAndCompute(&context->compactUnwindState, &context->registers);
}

// The call-frame record for pc from an ELF image's exception-frame header: its table is sorted by
// function start, as pairs of 32-bit offsets from the header (encoding 0x3B).
bool findFDEInEhFrameHeader(uintptr_t header, uintptr_t pc, uintptr_t* fde) {
  uint8_t head[4];
  if (!RDZReadImageMemory(header, head, sizeof head) || head[0] != 1 || head[3] != 0x3B) return false;
  uintptr_t cursor = header + 4;
  if (RDZParseAddressWithEncodingAndAdvance(&cursor, head[1]) == ~static_cast<uintptr_t>(0)) return false;
  uintptr_t count = RDZParseAddressWithEncodingAndAdvance(&cursor, head[2]);
  if (count == 0 || count == ~static_cast<uintptr_t>(0)) return false;
  uintptr_t table = cursor;
  size_t low = 0, high = count;  // the answer is the last entry whose start is at most pc
  while (high - low > 1) {
    size_t middle = low + (high - low) / 2;
    int32_t start = 0;
    if (!RDZReadImageMemory(table + middle * 8, &start, sizeof start)) return false;
    if (header + static_cast<intptr_t>(start) <= pc) {
      low = middle;
    } else {
      high = middle;
    }
  }
  int32_t entry[2] = {0, 0};
  if (!RDZReadImageMemory(table + low * 8, entry, sizeof entry) || header + static_cast<intptr_t>(entry[0]) > pc)
    return false;
  *fde = header + static_cast<intptr_t>(entry[1]);
  return true;
}

// outermost says whether a call-frame record was found that ends the stack (the thread's entry).
bool unwindWithEhFrame(RDZUnwindContext* context, const RDZBinaryImageRuntimeNode& image, bool* outermost) {
  *outermost = false;
  uintptr_t pc = RDZThreadContextGetPC(&context->registers);
  uintptr_t fde = 0;
  if (image.ehFrameHeader < kRDZMinimumValidAddress || !findFDEInEhFrameHeader(image.ehFrameHeader, pc, &fde)) {
    RDZSDKLogDebug("No call-frame record for %p", reinterpret_cast<void*>(pc));
    return false;
  }
  RDZDwarfCFIRecord record;
  if (!RDZDwarfParseCFIFromFDERecord(&record, fde)) {
    RDZSDKLogError("Unable to init FDE");
    return false;
  }
  if (pc < record.fde.startAddress || pc - record.fde.startAddress >= record.fde.rangeSize) {
    RDZSDKLogDebug("No call-frame record covers %p", reinterpret_cast<void*>(pc));
    return false;
  }
  if (!RDZDwarfUnwindComputeRegisters(&record, &context->registers)) {
    *outermost = RDZDwarfReachedOutermostFrame();
    RDZSDKLogError("Failed to compute DWARF registers");
    return false;
  }
  return true;
}

// A step is kept only when it moved up the thread's stack: the caller's stack pointer above the
// callee's and inside the stack. Anything else is a corrupt or misread frame.
bool movedUpTheStack(const RDZUnwindContext* context, const RDZThreadContext& before) {
  uint64_t sp = RDZThreadContextGetSP(&context->registers);
  if (sp <= RDZThreadContextGetSP(&before)) return false;
  return context->stackHigh == 0 || sp <= context->stackHigh;
}

// The frame pointer is followed only while it lies in the thread's stack, above the previous one.
bool framePointerUsable(const RDZUnwindContext* context) {
  uint64_t fp = RDZThreadContextGetFP(&context->registers);
  if (fp % sizeof(uint64_t) != 0 || fp <= context->lastFramePointer) return false;
  if (context->stackHigh != 0 && (fp < context->stackLow || fp + 16 > context->stackHigh)) return false;
  return true;
}

// For each frame: compact unwind tables (Mach-O images), the image's DWARF call-frame records (ELF
// images), then the frame pointer. In the main executable, whose code is all built with frame
// pointers, the frame pointer goes first (cheap, and deep recursions stay fast); the first step of
// a walk always starts from the tables, since the crash may have hit a function before it set up
// its frame.
bool nextFrameUsingAllStrategies(RDZUnwindContext* context) {
  if (context->frameCount >= context->maxFrames) {
    RDZSDKLogError("Exceeded maximum number of frames");
    context->limitReached = true;
    return false;
  }
  if (context->frameCount == 0) return true;
  RDZThreadState& state = context->registers.ss;
  // A return address is looked up one byte back, in its call (which may end its function); the
  // pc a thread stood at is looked up as it is (a fault at a function's first instruction lies in
  // no earlier function).
  bool exact = context->frameCount == 1 && !context->firstPCIsReturnAddress;
  state.pc = RDZThreadContextGetPC(&context->registers) - (exact ? 0 : 1);
  if (state.pc < kRDZMinimumValidAddress) {
    RDZSDKLogError("PC is invalid");
    return false;
  }
  const RDZThreadContext before = context->registers;
  RDZBinaryImageRuntimeNode image{};
  bool known = RDZBinaryImageSafeFindImageForAddress(state.pc, &image);
  bool framePointerFirst = known && context->frameCount > 1 &&
                           image.baseAddress == RDZBinaryImageMainExecutableBase() && framePointerUsable(context);
  if (!framePointerFirst) {
    if (unwindWithCompactUnwindInfo(context)) {
      if (movedUpTheStack(context, before)) return true;
      context->registers = before;
    }
    bool outermost = false;
    if (known && unwindWithEhFrame(context, image, &outermost)) {
      if (movedUpTheStack(context, before)) return true;
      RDZSDKLogError("Call-frame record left the stack; trying the frame pointer");
      context->registers = before;
    } else if (outermost) {
      state.pc = 0;  // the thread's entry: nothing called it
      return true;
    }
  }
  if (RDZThreadContextGetFP(&context->registers) == 0) {
    RDZSDKLogInfo("FP is zero, aborting unwind");
    state.pc = 0;
    return true;
  }
  if (!framePointerUsable(context)) {
    RDZSDKLogInfo("Frame pointer outside the thread's stack or not above the last one; ending the walk");
    state.pc = 0;
    return true;
  }
  uint64_t fp = RDZThreadContextGetFP(&context->registers);
  if (!RDZUnwindWithFramePointer(&context->registers, context->frameCount == 1)) {
    RDZSDKLogError("Unable to use frame pointer");
    RDZSDKLogError("Failed to advance to the next frame");
    return false;
  }
  // Only a step through a saved frame record moves the frame pointer; taking lr keeps it.
  if (RDZThreadContextGetFP(&context->registers) != fp ||
      RDZThreadContextGetSP(&context->registers) != RDZThreadContextGetSP(&before)) {
    context->lastFramePointer = fp;
  }
  return true;
}

}  // namespace

bool RDZUnwindInit(RDZUnwindContext* context, const RDZThreadContext* registers) {
  if (context == nullptr) return false;
  memset(context, 0, sizeof *context);
  context->maxFrames = kRDZMaxFrames;
  if (registers != nullptr) context->registers = *registers;
  // The walk stays inside the stack that holds the thread's stack pointer (unknown: no bound).
  uint64_t sp = RDZThreadContextGetSP(&context->registers);
  vm_address_t low = 0, high = 0;
  if (sp >= kRDZMinimumValidAddress && vm_stack_region(sp, &low, &high) == KERN_SUCCESS) {
    context->stackLow = low;
    context->stackHigh = high;
  }
  return true;
}

bool RDZUnwindWithFramePointer(RDZThreadContext* registers, bool tryLinkRegister) {
  if (tryLinkRegister) {
    uint64_t lr = RDZThreadContextGetLR(registers);
    if (lr >= kRDZMinimumValidAddress) {
      registers->ss.pc = lr;
      return true;
    }
    RDZSDKLogError("Error: LR value is invalid");
    RDZSDKLogInfo("Unable to use LR, skipping");
  }
  uint64_t fp = RDZThreadContextGetFP(registers);
  uint64_t frame[2] = {0, 0};
  if (!RDZReadMemory(fp, frame, sizeof frame)) {
    RDZSDKLogError("Error: failed to read memory at address %p", reinterpret_cast<void*>(fp));
    return false;
  }
  registers->ss.pc = frame[1];
  registers->ss.fp = frame[0];
  registers->ss.sp = fp + 16;
  return true;
}

bool RDZUnwindNextFrame(RDZUnwindContext* context) {
  if (context == nullptr) {
    RDZSDKLogError("Error: invalid inputs");
    return false;
  }
  if (RDZThreadContextGetPC(&context->registers) < kRDZMinimumValidAddress ||
      RDZThreadContextGetSP(&context->registers) < kRDZMinimumValidAddress) {
    if (context->frameCount == 0) {
      RDZSDKLogInfo("Cancelling unwind for thread with invalid PC/SP");
    } else {
      RDZSDKLogError("Error: thread PC/SP invalid before unwind");
    }
    return false;
  }
  RDZImageMemoryWindowBegin();
  RDZSDKLogGatherBegin();
  bool stepped = nextFrameUsingAllStrategies(context);
  RDZSDKLogGatherEnd();
  RDZImageMemoryWindowEnd();
  if (!stepped) return false;
  uint64_t pc = RDZThreadContextGetPC(&context->registers);
  uint64_t sp = RDZThreadContextGetSP(&context->registers);
  if (pc < kRDZMinimumValidAddress) return false;
  if (sp < kRDZMinimumValidAddress) {
    RDZSDKLogError("Error: SP (%p) isn't a valid pointer", reinterpret_cast<void*>(sp));
    return false;
  }
  context->repeatCount = pc == context->lastFramePC ? context->repeatCount + 1 : 0;
  context->frameCount++;
  context->lastFramePC = pc;
  return true;
}

uint64_t RDZUnwindGetPC(const RDZUnwindContext* context) { return RDZThreadContextGetPC(&context->registers); }

uint32_t RDZUnwindGetStackRepeatCount(const RDZUnwindContext* context) { return context->repeatCount; }

uint64_t RDZUnwindCountRemainingFrames(RDZUnwindContext* context) {
  if (context == nullptr || !context->limitReached) return 0;
  uint32_t start = context->frameCount;
  context->maxFrames = kRDZMaxCountedFrames;
  while (RDZUnwindNextFrame(context)) {}
  return context->frameCount - start;
}
