// Turns a thread's saved registers into its return addresses, one frame at a time.
#pragma once

#include <cstdint>

#include "sdk/crash/capture/RDZThreadContext.h"

constexpr uint32_t kRDZMaxFrames = 100000;
// How far a stack cut at kRDZMaxFrames is still walked, only to count what was dropped.
constexpr uint32_t kRDZMaxCountedFrames = 20000000;

struct RDZCompactUnwindContext {
  uintptr_t unwindInfo;
  uintptr_t ehFrame;
  uintptr_t loadAddress;
  uint32_t header[7];
  uint32_t functionOffset;
  uint32_t secondLevelOffset;
  uint32_t lsdaIndexOffset;
  uint32_t nextFunctionOffset;
};

struct RDZUnwindContext {
  RDZThreadContext registers;
  uint32_t frameCount;
  RDZCompactUnwindContext compactUnwindState;
  uint64_t lastFramePC;
  uint32_t repeatCount;
  // The thread's stack, [stackLow, stackHigh) (0 and 0 when unknown), and the last frame pointer
  // followed: frame pointers are only followed upwards inside the stack.
  uint64_t stackLow;
  uint64_t stackHigh;
  uint64_t lastFramePointer;
  // The walk stops after maxFrames frames (kRDZMaxFrames from RDZUnwindInit) and then says so.
  uint32_t maxFrames;
  bool limitReached;
  // The first pc is where the thread stood (a fault, or an interrupted thread: false, as
  // RDZUnwindInit leaves it), or a return address (registers taken by a call: true). Only a return
  // address is looked up one byte back, inside its call.
  bool firstPCIsReturnAddress;
};

bool RDZUnwindInit(RDZUnwindContext* context, const RDZThreadContext* registers);
bool RDZUnwindNextFrame(RDZUnwindContext* context);
uint64_t RDZUnwindGetPC(const RDZUnwindContext* context);
uint32_t RDZUnwindGetStackRepeatCount(const RDZUnwindContext* context);
// After a walk that stopped at its frame limit: walks on without a limit (up to
// kRDZMaxCountedFrames) and answers how many more frames there were.
uint64_t RDZUnwindCountRemainingFrames(RDZUnwindContext* context);
// One frame-pointer step: lr first when asked (and valid), else the saved fp/return-address pair.
bool RDZUnwindWithFramePointer(RDZThreadContext* registers, bool tryLinkRegister);
