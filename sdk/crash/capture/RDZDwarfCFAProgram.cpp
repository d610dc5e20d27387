// The CFA program of DWARF call-frame records: the instructions that build a frame's rule set.
#include <cstring>

#include "sdk/crash/capture/RDZDwarfUnwind.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUtilities.h"

namespace {

// Register numbers come straight from the image. One that passes this check may index the rule
// arrays in RDZDwarfState; the count itself is already out of range.
bool validRegister(uint64_t number) { return number < kRDZDwarfRegisterCount; }

// An instruction this unwinder does not run ends the walk.
bool unrecognizedInstruction(uint8_t instruction) {
  // Returns false so that callers can return this call directly. The false travels up through
  // runInstruction and makes RDZDwarfInstructionsEnumerate fail.
  RDZSDKLogError("Error: Unrecognized DWARF instruction 0x%x", static_cast<uint32_t>(instruction));
  return false;
}

// The three instructions that carry their operand in the low six bits of the opcode:
// DW_CFA_advance_loc, DW_CFA_offset and DW_CFA_restore.
bool runPrimaryInstruction(uint8_t instruction, uintptr_t* cursor, const RDZDwarfCIERecord* cie, RDZDwarfState* state,
                           int64_t* location) {
  // The byte 0x86 splits into 0x80, the offset instruction, and operand 6, the register number.
  uint8_t operand = instruction & 0x3F;
  switch (instruction & 0xC0) {
    case 0x40: {
      // Code offsets are stored divided by the CIE's code alignment factor: operand 3 with a
      // factor of 4 moves the location on by 12 bytes.
      int64_t delta = static_cast<int64_t>(operand * cie->codeAlignFactor);
      *location += delta;
      RDZSDKLogWarn("DW_CFA_advance_loc %d", static_cast<int32_t>(delta));
      return true;
    }
    case 0x80: {
      // Only the register number fits in the opcode; the offset follows as a ULEB128.
      uint64_t offset = RDZParseULEB128AndAdvance(cursor);
      // Six bits can name registers up to 63, so the operand needs the same check as a number read
      // from the stream.
      if (!validRegister(operand)) {
        RDZSDKLogError("Error: Found an invalid DW_CFA_offset register number");
        return false;
      }
      // The factored offset is scaled by the signed data alignment factor: 2 with a factor of -8
      // gives -16, meaning the caller's value is saved 16 bytes below the CFA. The product is kept
      // as its two's complement bits, so whoever reads the rule has to turn it back into a signed
      // number.
      state->registers[operand] = {RDZDwarfRegisterAtCFAOffset,
                                   static_cast<uint64_t>(static_cast<int64_t>(offset) * cie->dataAlignFactor)};
      RDZSDKLogWarn("DW_CFA_offset %u, %d", static_cast<uint32_t>(operand), static_cast<int32_t>(offset));
      return true;
    }
    case 0xC0:
      state->registers[operand] = state->initialRegisters[operand];
      RDZSDKLogWarn("DW_CFA_restore %u", static_cast<uint32_t>(operand));
      return true;
    // Reached only with both high bits clear, which runInstruction never passes on to this
    // function.
    default: return unrecognizedInstruction(instruction);
  }
}

// DW_CFA_set_loc and DW_CFA_advance_loc1/2/4: where in the function the next rules apply.
bool runLocationInstruction(uint8_t instruction, uintptr_t* cursor, const RDZDwarfCIERecord* cie, int64_t* location) {
  // Set by the three advance forms, which differ only in the width of their operand, and scaled
  // once after the switch.
  uint64_t delta;
  switch (instruction) {
    case 0x01:
      *location = static_cast<int64_t>(RDZParseAddressWithEncodingAndAdvance(cursor, cie->pointerEncoding));
      RDZSDKLogWarn("DW_CFA_set_loc %p", reinterpret_cast<void*>(*location));
      return true;
    case 0x02: delta = RDZParseUint8AndAdvance(cursor); break;
    case 0x03: delta = RDZParseUint16AndAdvance(cursor); break;
    case 0x04: delta = RDZParseUint32AndAdvance(cursor); break;
    default: return unrecognizedInstruction(instruction);
  }
  *location += static_cast<int64_t>(delta * cie->codeAlignFactor);
  // The name in the log carries the operand's width in bytes: 0x02 gives 1, 0x03 gives 2 and 0x04
  // gives 4.
  RDZSDKLogWarn("DW_CFA_advance_loc%u %u", static_cast<uint32_t>(instruction == 0x04 ? 4 : instruction - 1),
                static_cast<uint32_t>(delta));
  return true;
}

// The rule for the canonical frame address: DW_CFA_def_cfa, _register, _offset, _expression, and
// the signed DW_CFA_def_cfa_sf and _offset_sf.
bool runCFAInstruction(uint8_t instruction, uintptr_t* cursor, const RDZDwarfCIERecord* cie, RDZDwarfState* state) {
  switch (instruction) {
    case 0x0C: {
      uint64_t reg = RDZParseULEB128AndAdvance(cursor);
      // Both operands are read before the check, in stream order: register first, then the offset.
      // This form's offset is unsigned and not scaled by the data alignment factor, unlike the one
      // in 0x12.
      uint64_t offset = RDZParseULEB128AndAdvance(cursor);
      if (!validRegister(reg)) {
        RDZSDKLogError("Error: Found an invalid DW_CFA_def_cfa register number");
        return false;
      }
      // The whole rule is replaced, and the zero clears an expression left by an earlier 0x0F.
      state->cfaRule = {reg, static_cast<int64_t>(offset), 0};
      RDZSDKLogWarn("DW_CFA_def_cfa %u, %d", static_cast<uint32_t>(reg), static_cast<int32_t>(offset));
      return true;
    }
    case 0x0D: {
      uint64_t reg = RDZParseULEB128AndAdvance(cursor);
      if (!validRegister(reg)) {
        RDZSDKLogError("Error: Found an invalid DW_CFA_def_cfa_register register number");
        return false;
      }
      // Only the register changes and the offset stays. After a definition of register 7 plus 16,
      // this instruction with operand 6 makes the CFA register 6 plus 16.
      state->cfaRule.registerNum = reg;
      RDZSDKLogWarn("DW_CFA_def_cfa_register %u", static_cast<uint32_t>(reg));
      return true;
    }
    case 0x0E:
      // The counterpart of 0x0D: the register stays and the plain, unscaled offset is replaced.
      state->cfaRule.offset = static_cast<int64_t>(RDZParseULEB128AndAdvance(cursor));
      RDZSDKLogWarn("DW_CFA_def_cfa_offset %d", static_cast<int32_t>(state->cfaRule.offset));
      return true;
    case 0x0F: {
      // This value in the register field marks the CFA as the result of an expression instead of a
      // register plus an offset.
      state->cfaRule.registerNum = kRDZDwarfCFAExpressionRegister;
      // The address is taken before the length is read, because RDZDwarfEvalulateExpression
      // expects to find the ULEB128 length at the start. Swapping these two lines would make it
      // take the first opcode for a length.
      state->cfaRule.expression = *cursor;
      // The expression is not evaluated here, only stepped over, so that the next instruction is
      // read from behind it.
      uint64_t length = RDZParseULEB128AndAdvance(cursor);
      *cursor += length;
      RDZSDKLogWarn("DW_CFA_def_cfa_expression %u", static_cast<uint32_t>(length));
      return true;
    }
    case 0x12: {  // DW_CFA_def_cfa_sf
      uint64_t reg = RDZParseULEB128AndAdvance(cursor);
      // The signed forms are factored: a stored -2 with a data alignment factor of -8 gives an
      // offset of +16.
      int64_t offset = RDZParseLEB128AndAdvance(cursor) * cie->dataAlignFactor;
      if (!validRegister(reg)) {
        RDZSDKLogError("Error: Found an invalid DW_CFA_def_cfa register number");
        return false;
      }
      state->cfaRule = {reg, offset, 0};
      RDZSDKLogWarn("DW_CFA_def_cfa_sf %u, %d", static_cast<uint32_t>(reg), static_cast<int32_t>(offset));
      return true;
    }
    case 0x13:  // DW_CFA_def_cfa_offset_sf
      state->cfaRule.offset = RDZParseLEB128AndAdvance(cursor) * cie->dataAlignFactor;
      RDZSDKLogWarn("DW_CFA_def_cfa_offset_sf %d", static_cast<int32_t>(state->cfaRule.offset));
      return true;
    default: return unrecognizedInstruction(instruction);
  }
}

// The rules for one register beyond DW_CFA_offset and DW_CFA_restore: the same value, another
// register, an expression, offsets in their extended, signed and value forms, restore and undefined.
bool runRegisterInstruction(uint8_t instruction, uintptr_t* cursor, const RDZDwarfCIERecord* cie,
                            RDZDwarfState* state) {
  switch (instruction) {
    case 0x08: {
      uint64_t reg = RDZParseULEB128AndAdvance(cursor);
      if (!validRegister(reg)) {
        RDZSDKLogError("Error: Found an invalid DW_CFA_same_value register number");
        return false;
      }
      // A register that keeps its value gets the kind Unused, which is distinct from the Undefined
      // that 0x07 sets.
      state->registers[reg] = {RDZDwarfRegisterUnused, 0};
      RDZSDKLogWarn("DW_CFA_same_value %u", static_cast<uint32_t>(reg));
      return true;
    }
    case 0x09: {
      uint64_t reg = RDZParseULEB128AndAdvance(cursor);
      uint64_t other = RDZParseULEB128AndAdvance(cursor);
      if (!validRegister(reg)) {
        RDZSDKLogError("Error: Found an invalid DW_CFA_register number");
        return false;
      }
      if (!validRegister(other)) {
        RDZSDKLogError("Error: Found an invalid DW_CFA_register value");
        return false;
      }
      // The rule holds the number of the other register, not its contents. That is why both
      // numbers are checked.
      state->registers[reg] = {RDZDwarfRegisterInRegister, other};
      RDZSDKLogWarn("DW_CFA_register %u %u", static_cast<uint32_t>(reg), static_cast<uint32_t>(other));
      return true;
    }
    case 0x10:
    case 0x16: {
      uint64_t reg = RDZParseULEB128AndAdvance(cursor);
      if (!validRegister(reg)) {
        if (instruction == 0x10) {
          RDZSDKLogError("Error: Found an invalid DW_CFA_expression register number");
        } else {
          RDZSDKLogError("Error: Found an invalid DW_CFA_val_expression register number");
        }
        return false;
      }
      // As with the CFA expression, the rule points at the length in front of the opcodes and has
      // to be stored before the cursor moves. 0x10 yields the address where the register was
      // saved, 0x16 the register's value itself.
      state->registers[reg] = {instruction == 0x10 ? RDZDwarfRegisterAtExpression : RDZDwarfRegisterIsExpression,
                               *cursor};
      uint64_t length = RDZParseULEB128AndAdvance(cursor);
      *cursor += length;
      RDZSDKLogWarn("DW_CFA_%sexpression %u", instruction == 0x10 ? "" : "val_", static_cast<uint32_t>(reg));
      return true;
    }
    // The instructions the compilers of ELF images emit beyond the ones above: epilogues restore
    // rules, and offsets come signed.
    case 0x05:    // DW_CFA_offset_extended
    case 0x11:    // DW_CFA_offset_extended_sf
    case 0x14:    // DW_CFA_val_offset
    case 0x15:    // DW_CFA_val_offset_sf
    case 0x2F: {  // DW_CFA_GNU_negative_offset_extended
      uint64_t reg = RDZParseULEB128AndAdvance(cursor);
      // Only the two _sf forms store a signed number. Reading the other three as signed would turn
      // an operand such as 0x40 from 64 into -64.
      int64_t factored = (instruction == 0x11 || instruction == 0x15)
                             ? RDZParseLEB128AndAdvance(cursor)
                             : static_cast<int64_t>(RDZParseULEB128AndAdvance(cursor));
      // This form stores the magnitude of an offset with the opposite sign. An operand of 2
      // becomes -2, and with a data alignment factor of -8 the rule ends at +16, where 0x05 would
      // give -16.
      if (instruction == 0x2F) factored = -factored;
      if (!validRegister(reg)) {
        RDZSDKLogError("Error: Found an invalid DW_CFA_offset register number");
        return false;
      }
      // The val_ forms make CFA plus offset the register's value; the others make it the address
      // the value is loaded from.
      uint32_t kind =
          (instruction == 0x14 || instruction == 0x15) ? RDZDwarfRegisterValueCFAOffset : RDZDwarfRegisterAtCFAOffset;
      // Scaling happens after the sign is settled, so all five forms share this one product.
      state->registers[reg] = {kind, static_cast<uint64_t>(factored * cie->dataAlignFactor)};
      RDZSDKLogWarn("DW_CFA_offset 0x%x %u, %d", static_cast<uint32_t>(instruction), static_cast<uint32_t>(reg),
                    static_cast<int32_t>(factored));
      return true;
    }
    case 0x06:    // DW_CFA_restore_extended
    case 0x07: {  // DW_CFA_undefined
      uint64_t reg = RDZParseULEB128AndAdvance(cursor);
      if (!validRegister(reg)) {
        RDZSDKLogError("Error: Found an invalid DW_CFA_restore register number");
        return false;
      }
      // Restoring copies the rule from initialRegisters, which this code reads but never writes:
      // the caller has to fill it before running a program that restores. Undefined means that the
      // caller's value cannot be recovered.
      state->registers[reg] =
          instruction == 0x06 ? state->initialRegisters[reg] : RDZDwarfRegisterRule{RDZDwarfRegisterUndefined, 0};
      RDZSDKLogWarn("DW_CFA_%s %u", instruction == 0x06 ? "restore_extended" : "undefined", static_cast<uint32_t>(reg));
      return true;
    }
    default: return unrecognizedInstruction(instruction);
  }
}

// DW_CFA_remember_state and DW_CFA_restore_state: the stack of rule sets that epilogues use.
bool runStateStackInstruction(uint8_t instruction, RDZDwarfState* state) {
  switch (instruction) {
    case 0x0A:
      // The stack is a fixed array inside the state, so nothing is allocated while unwinding. A
      // program nested deeper than that fails instead of writing past the array.
      if (state->rememberedCount >= kRDZDwarfRememberedStates) {
        RDZSDKLogError("Error: Too many remembered DWARF states");
        return false;
      }
      // The CFA rule is saved along with the register rules, since an epilogue usually changes
      // both. The location is not part of the saved state, so a later restore does not move it
      // back.
      state->remembered[state->rememberedCount].cfaRule = state->cfaRule;
      memcpy(state->remembered[state->rememberedCount].registers, state->registers, sizeof state->registers);
      state->rememberedCount++;
      RDZSDKLogWarn("DW_CFA_remember_state");
      return true;
    case 0x0B:
      // Without this check the unsigned count would wrap below zero and index far outside the
      // array.
      if (state->rememberedCount == 0) {
        RDZSDKLogError("Error: No remembered DWARF state to restore");
        return false;
      }
      // The count goes down first because it names the next free slot: with two states saved, the
      // newest is at index 1.
      state->rememberedCount--;
      state->cfaRule = state->remembered[state->rememberedCount].cfaRule;
      memcpy(state->registers, state->remembered[state->rememberedCount].registers, sizeof state->registers);
      RDZSDKLogWarn("DW_CFA_restore_state");
      return true;
    default: return unrecognizedInstruction(instruction);
  }
}

// Reads one opcode, moves the cursor past it and passes it to the group that handles it. Each
// handler has to consume exactly its own operands, or the next call would take a leftover operand
// byte for an opcode.
bool runInstruction(uintptr_t* cursor, const RDZDwarfCIERecord* cie, RDZDwarfState* state, int64_t* location) {
  uint8_t op = RDZParseUint8AndAdvance(cursor);
  // The two high bits set make one of the primary instructions, whatever the operand below them.
  if ((op & 0xC0) != 0) return runPrimaryInstruction(op, cursor, cie, state, location);
  switch (op) {
    case 0x01:  // DW_CFA_set_loc
    case 0x02:  // DW_CFA_advance_loc1
    case 0x03:  // DW_CFA_advance_loc2
    case 0x04:  // DW_CFA_advance_loc4
      return runLocationInstruction(op, cursor, cie, location);
    case 0x0C:  // DW_CFA_def_cfa
    case 0x0D:  // DW_CFA_def_cfa_register
    case 0x0E:  // DW_CFA_def_cfa_offset
    case 0x0F:  // DW_CFA_def_cfa_expression
    case 0x12:  // DW_CFA_def_cfa_sf
    case 0x13:  // DW_CFA_def_cfa_offset_sf
      return runCFAInstruction(op, cursor, cie, state);
    case 0x05:  // DW_CFA_offset_extended
    case 0x06:  // DW_CFA_restore_extended
    case 0x07:  // DW_CFA_undefined
    case 0x08:  // DW_CFA_same_value
    case 0x09:  // DW_CFA_register
    case 0x10:  // DW_CFA_expression
    case 0x11:  // DW_CFA_offset_extended_sf
    case 0x14:  // DW_CFA_val_offset
    case 0x15:  // DW_CFA_val_offset_sf
    case 0x16:  // DW_CFA_val_expression
    case 0x2F:  // DW_CFA_GNU_negative_offset_extended
      return runRegisterInstruction(op, cursor, cie, state);
    case 0x0A:  // DW_CFA_remember_state
    case 0x0B:  // DW_CFA_restore_state
      return runStateStackInstruction(op, state);
    // Padding: it has no operand, and only the opcode byte is consumed.
    case 0x00: RDZSDKLogWarn("DW_CFA_nop"); return true;
    case 0x2E:  // DW_CFA_GNU_args_size: says nothing about the caller's registers
      // The value is dropped, but it still has to be read to move the cursor past it.
      RDZParseULEB128AndAdvance(cursor);
      RDZSDKLogWarn("DW_CFA_GNU_args_size");
      return true;
    // It has no operand, so there is nothing to skip.
    case 0x2D:  // DW_CFA_GNU_window_save / return-address signing state: no rule changes here
      RDZSDKLogWarn("DW_CFA_GNU_window_save");
      return true;
    default: return unrecognizedInstruction(op);
  }
}

}  // namespace

// Runs a CIE's or FDE's instructions on state until they end or the location reaches pcOffset,
// counted from the start of the function. The state is changed in place and may be half updated
// when false comes back, so a failed run's rules must not be used.
bool RDZDwarfInstructionsEnumerate(const RDZDwarfInstructions* instructions, const RDZDwarfCIERecord* cie,
                                   RDZDwarfState* state, int64_t pcOffset) {
  if (instructions == nullptr || cie == nullptr || state == nullptr) return false;
  // An empty program, or an offset at or before the function's start, counts as success and leaves
  // the state as it came in.
  if (instructions->start == 0 || instructions->length == 0 || pcOffset <= 0) return true;
  uintptr_t cursor = instructions->start;
  uintptr_t end = instructions->start + instructions->length;
  RDZSDKLogDebug("Running instructions from %p to %p", reinterpret_cast<void*>(cursor), reinterpret_cast<void*>(end));
  int64_t location = 0;
  // The location is tested before each instruction, so rules behind an advance that lands on
  // pcOffset are not applied. With pcOffset 4, an advance of 1 lets the following rules run, while
  // a further advance of 3 ends the loop.
  while (cursor < end && location < pcOffset) {
    // This copy of the opcode serves only the error message below: the cursor has moved on by the
    // time a failure is known. runInstruction reads the byte again for itself.
    uint8_t instruction = 0;
    RDZReadImageMemory(cursor, &instruction, 1);
    if (!runInstruction(&cursor, cie, state, &location)) {
      RDZSDKLogError("Error: Failed to execute dwarf instruction 0x%x", static_cast<uint32_t>(instruction));
      return false;
    }
  }
  return true;
}
