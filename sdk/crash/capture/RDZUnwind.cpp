// Frame walk: the frame-pointer chain, read through the fault-free memory copy.
#include "sdk/crash/capture/RDZUnwind.h"

#include <cstring>

#include "sdk/crash/capture/RDZBinaryImage.h"
#include "sdk/crash/capture/RDZCompactUnwind.h"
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

// Compact unwind tables first (the images of this platform carry none, so their frames come from
// the frame-pointer chain), then the frame pointer.
bool nextFrameUsingAllStrategies(RDZUnwindContext* context) {
  if (context->frameCount >= kRDZMaxFrames) {
    RDZSDKLogError("Exceeded maximum number of frames");
    return false;
  }
  if (context->frameCount == 0) return true;
  RDZThreadState& state = context->registers.ss;
  state.pc = RDZThreadContextGetPC(&context->registers) - 1;
  if (state.pc < kRDZMinimumValidAddress) {
    RDZSDKLogError("PC is invalid");
    return false;
  }
  if (unwindWithCompactUnwindInfo(context)) return true;
  if (RDZThreadContextGetFP(&context->registers) == 0) {
    RDZSDKLogInfo("FP is zero, aborting unwind");
    state.pc = 0;
    return true;
  }
  if (!RDZUnwindWithFramePointer(&context->registers, context->frameCount == 1)) {
    RDZSDKLogError("Unable to use frame pointer");
    RDZSDKLogError("Failed to advance to the next frame");
    return false;
  }
  return true;
}

}  // namespace

bool RDZUnwindInit(RDZUnwindContext* context, const RDZThreadContext* registers) {
  if (context == nullptr) return false;
  memset(context, 0, sizeof *context);
  if (registers != nullptr) context->registers = *registers;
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
  if (!nextFrameUsingAllStrategies(context)) return false;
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
