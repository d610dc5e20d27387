// DWARF register access by number, and the computation of a caller's registers from a record.
#include "sdk/crash/capture/RDZDwarfUnwind.h"

#include <cstring>

#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUtilities.h"

namespace {

// Set for the duration of one register computation from an x86-64 record (see the header).
// Thread-local, so an unwind on one thread never sees another's numbering; static TLS of the
// executable, so reading it is safe in a signal handler.
thread_local bool tX86Numbering = false;

// The x86-64 DWARF number's slot: x index 0..13, or -1 fp, -2 sp, -3 pc, -4 none.
int x86Slot(uint64_t number) {
  switch (number) {
    case 0: return 0;    // rax
    case 1: return 3;    // rdx
    case 2: return 2;    // rcx
    case 3: return 1;    // rbx
    case 4: return 4;    // rsi
    case 5: return 5;    // rdi
    case 6: return -1;   // rbp
    case 7: return -2;   // rsp
    case 16: return -3;  // return address
    // r8 to r15 follow directly after the six slots above: number 8 gives slot 6 and number 15
    // gives slot 13. Number 17 and beyond give -4, which both accessors refuse.
    default: return number >= 8 && number <= 15 ? static_cast<int>(number) - 2 : -4;
  }
}

// assignRegisters stores the CFA under this number, so it has to follow the same numbering switch
// as the accessors.
uint64_t stackPointerNumber() { return tX86Numbering ? 7 : 31; }

// Whether the last register computation on this thread met an undefined return address.
thread_local bool tReachedOutermostFrame = false;

}  // namespace

// On false, *value is left as it was, so callers must check the result before using it.
bool RDZDwarfGetRegister(const RDZThreadContext* registers, uint64_t number, uint64_t* value) {
  const RDZThreadState& s = registers->ss;
  if (tX86Numbering) {
    int slot = x86Slot(number);
    if (slot >= 0) {
      *value = s.x[slot];
    } else if (slot == -1) {
      *value = RDZThreadContextGetFP(registers);
    } else if (slot == -2) {
      *value = RDZThreadContextGetSP(registers);
    } else if (slot == -3) {
      *value = RDZThreadContextGetPC(registers);
    } else {
      RDZSDKLogError("Error: Unrecognized get register number %p", reinterpret_cast<void*>(number));
      return false;
    }
    return true;
  }
  if (number <= 28) {
    *value = s.x[number];
  } else if (number == 29) {
    *value = RDZThreadContextGetFP(registers);
  } else if (number == 30) {
    *value = RDZThreadContextGetLR(registers);
  } else if (number == 31) {
    *value = RDZThreadContextGetSP(registers);
  } else {
    RDZSDKLogError("Error: Unrecognized get register number %p", reinterpret_cast<void*>(number));
    return false;
  }
  return true;
}

// Under the x86-64 numbering the return address goes to pc alone and lr is not touched, unlike
// number 30 below.
bool RDZDwarfSetRegister(RDZThreadContext* registers, uint64_t number, uint64_t value) {
  RDZThreadState& s = registers->ss;
  if (tX86Numbering) {
    int slot = x86Slot(number);
    if (slot >= 0) {
      s.x[slot] = value;
    } else if (slot == -1) {
      s.fp = value;
    } else if (slot == -2) {
      s.sp = value;
    } else if (slot == -3) {
      s.pc = value;
    } else {
      RDZSDKLogError("Unrecognized set register number %p", reinterpret_cast<void*>(number));
      return false;
    }
    return true;
  }
  if (number <= 28) {
    s.x[number] = value;
  } else if (number == 29) {
    s.fp = value;
  } else if (number == 30) {
    s.lr = value;
    s.pc = value;
  } else if (number == 31) {
    s.sp = value;
  } else {
    RDZSDKLogError("Unrecognized set register number %p", reinterpret_cast<void*>(number));
    return false;
  }
  return true;
}

namespace {

// Recovers one register's value in the caller from its rule. The registers passed in are still the
// callee's, which is what register rules and expressions refer to.
bool savedValue(const RDZDwarfRegisterRule& rule, uint64_t cfa, const RDZThreadContext* registers, uint64_t* value) {
  switch (rule.location) {
    case RDZDwarfRegisterAtCFAOffset:
      // The sum wraps modulo 2^64, so a rule value holding -16 as unsigned works: with a CFA of
      // 0x7000 the read is at 0x6FF0.
      if (!RDZReadMemory(static_cast<uintptr_t>(cfa + rule.value), value, sizeof *value)) {
        RDZSDKLogError("Error: Unable to read CFA value");
        return false;
      }
      return true;
    // Here the sum is itself the register's value; no memory is read.
    case RDZDwarfRegisterValueCFAOffset: *value = cfa + rule.value; return true;
    case RDZDwarfRegisterInRegister: return RDZDwarfGetRegister(registers, rule.value, value);
    // The expression yields the address of the saved value, so a second read is needed to fetch
    // it. The CFA is handed in as the initial value.
    case RDZDwarfRegisterAtExpression: {
      uint64_t address = 0;
      if (!RDZDwarfEvalulateExpression(static_cast<uintptr_t>(rule.value), registers, cfa, &address)) {
        RDZSDKLogError("Error: unable to evaluate expression");
        return false;
      }
      if (!RDZReadMemory(static_cast<uintptr_t>(address), value, sizeof *value)) {
        RDZSDKLogError("Error: Unable to read memory computed from expression");
        return false;
      }
      return true;
    }
    case RDZDwarfRegisterIsExpression:
      if (!RDZDwarfEvalulateExpression(static_cast<uintptr_t>(rule.value), registers, cfa, value)) {
        RDZSDKLogError("Error: unable to evaluate expression");
        return false;
      }
      return true;
    default: RDZSDKLogError("Error: Unrecognized register save location 0x%x", rule.location); return false;
  }
}

// Builds the caller's registers in a copy and stores it back only after every check has passed, so
// a failure leaves the input untouched. Rules read from the input, never from the copy; otherwise
// a register already restored would corrupt a later rule that refers to it.
bool assignRegisters(const RDZDwarfState* state, uint64_t cfa, uint64_t returnRegister, RDZThreadContext* registers) {
  RDZThreadContext updated = *registers;
  // The column number comes from the record, so it is bounded before it indexes the rule table.
  if (returnRegister < kRDZDwarfRegisterCount &&
      state->registers[returnRegister].location == RDZDwarfRegisterUndefined) {
    // The outermost frame (thread entry): there is no caller.
    RDZSDKLogInfo("Return address undefined: end of the stack");
    tReachedOutermostFrame = true;
    return false;
  }
  for (uint32_t i = 0; i < kRDZDwarfRegisterCount; ++i) {
    // With no rule to apply, the copy keeps the callee's value for this register.
    if (state->registers[i].location == RDZDwarfRegisterUnused ||
        state->registers[i].location == RDZDwarfRegisterUndefined) {
      continue;
    }
    uint64_t value = 0;
    // One failing rule abandons the whole frame. Under the x86-64 numbering that includes a rule
    // for any of 17 to 31, which the setter refuses.
    if (!savedValue(state->registers[i], cfa, registers, &value) || !RDZDwarfSetRegister(&updated, i, value)) {
      RDZSDKLogError("Error: Unable to restore register value");
      return false;
    }
  }
  // The CFA is the caller's stack pointer. Setting it after the loop makes it win over any rule
  // for that register.
  if (!RDZDwarfSetRegister(&updated, stackPointerNumber(), cfa)) {
    RDZSDKLogError("Error: Unable to restore SP value");
    return false;
  }
  // A frame that does not move the stack pointer makes no progress, and a walk accepting it could
  // repeat the same frame.
  if (RDZThreadContextGetSP(&updated) == RDZThreadContextGetSP(registers)) {
    RDZSDKLogError("Error: Stack pointer hasn't changed");
    return false;
  }
  uint64_t before = 0, after = 0;
  // Compares the return-address column itself: lr for 30, pc for 16 under the x86-64 numbering. If
  // that column has no rule, the copy still holds the old value and the computation fails here.
  if (!RDZDwarfGetRegister(registers, returnRegister, &before) ||
      !RDZDwarfGetRegister(&updated, returnRegister, &after) || before == after) {
    RDZSDKLogError("Error: PC hasn't changed");
    return false;
  }
  // The caller resumes at the return address.
  updated.ss.pc = after;
  *registers = updated;
  return true;
}

}  // namespace

namespace {

// Replays the record's instructions to get the rules in force at the current pc, then derives the
// CFA from them, and lastly the registers, whose rules depend on the CFA.
bool computeRegisters(const RDZDwarfCFIRecord* record, RDZThreadContext* registers) {
  RDZDwarfState state;
  // Zero is the unused location, so each register starts without a rule.
  memset(&state, 0, sizeof state);
  // The CIE's instructions apply to the whole function, so the largest offset is passed as the
  // limit.
  if (!RDZDwarfInstructionsEnumerate(&record->cie.instructions, &record->cie, &state, INT64_MAX)) {
    RDZSDKLogError("Error: Unable to run CIE instructions");
    return false;
  }
  // Must be taken between the two runs: earlier it would miss the CIE's rules, later it would
  // include the FDE's changes.
  memcpy(state.initialRegisters, state.registers, sizeof state.registers);
  state.rememberedCount = 0;
  // A pc below the start wraps and turns negative in the cast: pc 0xFF0 with start 0x1000 gives
  // -16, rejected below.
  int64_t pcOffset = static_cast<int64_t>(RDZThreadContextGetPC(registers) - record->fde.startAddress);
  if (pcOffset < 0) {
    RDZSDKLogError("Error: The FDE pcOffset value cannot be negative");
    return false;
  }
  if (!RDZDwarfInstructionsEnumerate(&record->fde.instructions, &record->cie, &state, pcOffset)) {
    RDZSDKLogError("Error: Unable to run FDE instructions");
    return false;
  }
  uint64_t cfa = 0;
  if (state.cfaRule.registerNum == kRDZDwarfCFAExpressionRegister) {
    // The initial value is 0 because there is no CFA yet; this expression produces it.
    if (!RDZDwarfEvalulateExpression(state.cfaRule.expression, registers, 0, &cfa)) {
      RDZSDKLogError("Error: failed to compute CFA expression");
      return false;
    }
  } else {
    uint64_t base = 0;
    if (!RDZDwarfGetRegister(registers, state.cfaRule.registerNum, &base)) {
      RDZSDKLogError("Error: failed to get CFA");
      return false;
    }
    // The offset is signed and the addition wraps: base 0x1000 with offset -8 gives 0xFF8.
    cfa = base + static_cast<uint64_t>(state.cfaRule.offset);
  }
  if (!assignRegisters(&state, cfa, record->cie.returnAddressRegister, registers)) {
    RDZSDKLogError("Error: Unable to assign DWARF registers");
    return false;
  }
  return true;
}

}  // namespace

bool RDZDwarfUnwindComputeRegisters(const RDZDwarfCFIRecord* record, RDZThreadContext* registers) {
  if (record == nullptr || registers == nullptr) return false;
  bool previous = tX86Numbering;
  // Cleared first, so a failure for another reason is not taken for the end of the stack.
  tReachedOutermostFrame = false;
#if defined(__x86_64__)
  tX86Numbering = record->cie.returnAddressRegister == 16;
#endif
  bool result = computeRegisters(record, registers);
  // Restored on success and failure alike, so later register access on this thread returns to the
  // numbering in force before the call.
  tX86Numbering = previous;
  return result;
}

bool RDZDwarfReachedOutermostFrame() { return tReachedOutermostFrame; }
