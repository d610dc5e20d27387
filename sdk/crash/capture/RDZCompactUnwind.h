// Compact unwind tables of an image: the two-level lookup of a pc and the register step its
// encoding asks for (frame, frameless or DWARF).
#pragma once

#include <cstdint>

#include "sdk/crash/capture/RDZThreadContext.h"

// Declares the steps for unwinding one frame with an image's compact unwind table. A context is
// set up once with RDZCompactUnwindInit, after which RDZCompactUnwindLookupAndCompute joins the
// lookup and the register step, which can also be called one by one. The functions report failure
// by returning false.
struct RDZCompactUnwindContext;

constexpr uint32_t kRDZCompactUnwindModeMask = 0x0F000000;
constexpr uint32_t kRDZCompactUnwindModeFrameless = 0x02000000;
constexpr uint32_t kRDZCompactUnwindModeDwarf = 0x03000000;
constexpr uint32_t kRDZCompactUnwindModeFrame = 0x04000000;
// Meaningful only in DWARF mode, where these bits are the offset of the FDE inside ehFrame.
constexpr uint32_t kRDZCompactUnwindDwarfOffsetMask = 0x00FFFFFF;

// The function range is absolute addresses with functionEnd excluded. The lookup leaves lsda and
// personalityFunction at zero.
struct RDZCompactUnwindResult {
  uint32_t encoding;
  uintptr_t functionStart;
  uintptr_t functionEnd;
  uintptr_t lsda;
  uintptr_t personalityFunction;
};

bool RDZCompactUnwindInit(RDZCompactUnwindContext* context, uintptr_t unwindInfo, uintptr_t ehFrame,
                          uintptr_t loadAddress);
bool RDZCompactUnwindLookup(RDZCompactUnwindContext* context, uintptr_t pc, RDZCompactUnwindResult* result);
bool RDZCompactUnwindComputeRegisters(RDZCompactUnwindContext* context, const RDZCompactUnwindResult* result,
                                      RDZThreadContext* registers);
bool RDZCompactUnwindLookupAndCompute(RDZCompactUnwindContext* context, RDZThreadContext* registers);
bool RDZCompactUnwindDwarfFrame(RDZCompactUnwindContext* context, uintptr_t dwarfOffset, RDZThreadContext* registers);
