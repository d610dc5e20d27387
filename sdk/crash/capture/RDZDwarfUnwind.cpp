// DWARF call-frame information: records, CFA instructions and expressions, over stack-only state.
#include "sdk/crash/capture/RDZDwarfUnwind.h"

#include <cstring>

#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUtilities.h"

namespace {

constexpr uintptr_t kInvalidAddress = ~static_cast<uintptr_t>(0);

// Tables of a damaged image may point anywhere: an unreadable value reads as 0, which ends the
// parse (a zero length, an invalid pointer) instead of faulting.
template <typename T> T readAndAdvance(uintptr_t* cursor) {
  T value{};
  if (!RDZReadImageMemory(*cursor, &value, sizeof value)) value = T{};
  *cursor += sizeof value;
  return value;
}

bool validRegister(uint64_t number) { return number < kRDZDwarfRegisterCount; }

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
    default: return number >= 8 && number <= 15 ? static_cast<int>(number) - 2 : -4;
  }
}

uint64_t stackPointerNumber() { return tX86Numbering ? 7 : 31; }

// Whether the last register computation on this thread met an undefined return address.
thread_local bool tReachedOutermostFrame = false;

}  // namespace

uint8_t RDZParseUint8AndAdvance(uintptr_t* cursor) { return readAndAdvance<uint8_t>(cursor); }
uint16_t RDZParseUint16AndAdvance(uintptr_t* cursor) { return readAndAdvance<uint16_t>(cursor); }
uint32_t RDZParseUint32AndAdvance(uintptr_t* cursor) { return readAndAdvance<uint32_t>(cursor); }
uint64_t RDZParseUint64AndAdvance(uintptr_t* cursor) { return readAndAdvance<uint64_t>(cursor); }

uint64_t RDZParseULEB128AndAdvance(uintptr_t* cursor) {
  uint64_t result = 0;
  unsigned shift = 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t byte = RDZParseUint8AndAdvance(cursor);
    result |= static_cast<uint64_t>(byte & 0x7F) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) break;
  }
  return result;
}

int64_t RDZParseLEB128AndAdvance(uintptr_t* cursor) {
  uint64_t result = 0;
  unsigned shift = 0;
  uint8_t byte = 0;
  for (int i = 0; i < 8; ++i) {
    byte = RDZParseUint8AndAdvance(cursor);
    result |= static_cast<uint64_t>(byte & 0x7F) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) break;
  }
  if (shift < 64 && (byte & 0x40) != 0) result |= ~static_cast<uint64_t>(0) << shift;
  return static_cast<int64_t>(result);
}

const char* RDZParseStringAndAdvance(uintptr_t* cursor) {
  static const char kEmpty[] = "";
  const char* string = nullptr;
  // Augmentation strings are a few characters; a longer or unreadable one is taken as empty.
  if (!RDZReadString(*cursor, &string, 64) || string == nullptr || strnlen(string, 64) == 64) {
    *cursor += 1;
    return kEmpty;
  }
  *cursor += strlen(string) + 1;
  return string;
}

uint64_t RDZParseRecordLengthAndAdvance(uintptr_t* cursor) {
  uint64_t length = RDZParseUint32AndAdvance(cursor);
  if (length == 0xFFFFFFFF) length = RDZParseUint64AndAdvance(cursor);
  return length;
}

uintptr_t RDZParseAddressWithEncodingAndAdvance(uintptr_t* cursor, uint8_t encoding) {
  if (encoding == 0xFF) return 0;
  uintptr_t fieldAddress = *cursor;
  uint64_t value = 0;
  switch (encoding & 0x0F) {
    case 0x00:
    case 0x04:
    case 0x0C: value = RDZParseUint64AndAdvance(cursor); break;
    case 0x01: value = RDZParseULEB128AndAdvance(cursor); break;
    case 0x02: value = RDZParseUint16AndAdvance(cursor); break;
    case 0x03: value = RDZParseUint32AndAdvance(cursor); break;
    case 0x09: value = static_cast<uint64_t>(RDZParseLEB128AndAdvance(cursor)); break;
    case 0x0A:
      value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(RDZParseUint16AndAdvance(cursor))));
      break;
    case 0x0B:
      value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(RDZParseUint32AndAdvance(cursor))));
      break;
    default: RDZSDKLogError("Unhandled: encoding 0x%02x", static_cast<uint32_t>(encoding)); return kInvalidAddress;
  }
  switch (encoding & 0x70) {
    case 0x00: break;
    case 0x10: value += fieldAddress; break;
    default:
      RDZSDKLogError("Unhandled: relative encoding 0x%02x", static_cast<uint32_t>(encoding));
      return kInvalidAddress;
  }
  if ((encoding & 0x80) != 0) {
    uint64_t indirect = 0;
    if (!RDZReadMemory(static_cast<uintptr_t>(value), &indirect, sizeof indirect) || indirect == 0)
      return kInvalidAddress;
    value = indirect;
  }
  return static_cast<uintptr_t>(value);
}

bool RDZDwarfParseCIERecord(RDZDwarfCIERecord* cie, uintptr_t address) {
  if (cie == nullptr || address < kRDZMinimumValidAddress) return false;
  memset(cie, 0, sizeof *cie);
  uintptr_t cursor = address;
  cie->length = RDZParseRecordLengthAndAdvance(&cursor);
  if (cie->length == 0) {
    RDZSDKLogError("Error: CIE length invalid");
    return false;
  }
  uintptr_t end = cursor + cie->length;
  if (RDZParseUint32AndAdvance(&cursor) != 0) RDZSDKLogError("Error: CIE flag not found");
  cie->version = RDZParseUint8AndAdvance(&cursor);
  bool versionOK = cie->version == 1 || cie->version == 3;
  if (!versionOK) RDZSDKLogError("Error: CIE version %u unsupported", static_cast<uint32_t>(cie->version));
  cie->pointerEncoding = 0;  // absolute unless "R" says otherwise
  cie->lsdaEncoding = 0xFF;
  cie->personalityEncoding = 0xFF;
  cie->augmentation = cursor;
  const char* augmentation = RDZParseStringAndAdvance(&cursor);
  cie->codeAlignFactor = RDZParseULEB128AndAdvance(&cursor);
  cie->dataAlignFactor = RDZParseLEB128AndAdvance(&cursor);
  if (!versionOK) return false;
  cie->returnAddressRegister =
      cie->version == 1 ? RDZParseUint8AndAdvance(&cursor) : RDZParseULEB128AndAdvance(&cursor);
  if (augmentation[0] != '\0') {
    if (augmentation[0] != 'z') {
      RDZSDKLogError("Error: Unimplemented: augmentation string %s", augmentation);
      return false;
    }
    uint64_t dataLength = RDZParseULEB128AndAdvance(&cursor);
    uintptr_t dataEnd = cursor + dataLength;
    for (const char* c = augmentation + 1; *c != '\0'; ++c) {
      switch (*c) {
        case 'L': cie->lsdaEncoding = RDZParseUint8AndAdvance(&cursor); break;
        case 'P':
          cie->personalityEncoding = RDZParseUint8AndAdvance(&cursor);
          cie->personalityFunction = RDZParseAddressWithEncodingAndAdvance(&cursor, cie->personalityEncoding);
          if (cie->personalityFunction == kInvalidAddress) {
            RDZSDKLogError("Error: Found an invalid start address");
            return false;
          }
          break;
        case 'R': cie->pointerEncoding = RDZParseUint8AndAdvance(&cursor); break;
        case 'S': cie->signalFrame = true; break;
        default: RDZSDKLogError("Error: Unhandled augmentation string entry %c", static_cast<int>(*c)); return false;
      }
      if (cursor > dataEnd) return false;
    }
    cursor = dataEnd;
  }
  if (cursor > end) return false;
  cie->instructions.start = cursor;
  cie->instructions.length = end - cursor;
  return true;
}

bool RDZDwarfParseCFIFromFDERecord(RDZDwarfCFIRecord* record, uintptr_t fdeAddress) {
  if (record == nullptr || fdeAddress < kRDZMinimumValidAddress) return false;
  memset(record, 0, sizeof *record);
  RDZDwarfFDERecord& fde = record->fde;
  uintptr_t cursor = fdeAddress;
  fde.length = RDZParseRecordLengthAndAdvance(&cursor);
  if (fde.length == 0) {
    RDZSDKLogError("Error: FDE has zero length");
    return false;
  }
  uintptr_t end = cursor + fde.length;
  uintptr_t ciePointerField = cursor;
  fde.cieOffset = RDZParseUint32AndAdvance(&cursor);
  if (fde.cieOffset == 0) {
    RDZSDKLogError("Error: CIE offset invalid");
    return false;
  }
  if (!RDZDwarfParseCIERecord(&record->cie, ciePointerField - fde.cieOffset)) {
    RDZSDKLogError("Error: Unable to parse CIE record");
    return false;
  }
  if (record->cie.length == 0 || (record->cie.version != 1 && record->cie.version != 3)) {
    RDZSDKLogError("Error: CIE invalid");
    return false;
  }
  fde.startAddress = RDZParseAddressWithEncodingAndAdvance(&cursor, record->cie.pointerEncoding);
  if (fde.startAddress == kInvalidAddress || fde.startAddress == kInvalidAddress - 1) {
    RDZSDKLogError("Error: Found an invalid start address");
    return false;
  }
  fde.rangeSize = RDZParseAddressWithEncodingAndAdvance(&cursor, record->cie.pointerEncoding & 0x0F);
  if (fde.rangeSize == kInvalidAddress || fde.rangeSize == kInvalidAddress - 1) {
    RDZSDKLogError("Error: Found an invalid address range");
    return false;
  }
  const char* augmentation = reinterpret_cast<const char*>(record->cie.augmentation);
  if (augmentation[0] == 'z') {
    uint64_t skip = RDZParseULEB128AndAdvance(&cursor);
    cursor += skip;
  }
  if (cursor > end) return false;
  fde.instructions.start = cursor;
  fde.instructions.length = end - cursor;
  return true;
}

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

// An instruction this unwinder does not run ends the walk.
bool unrecognizedInstruction(uint8_t instruction) {
  RDZSDKLogError("Error: Unrecognized DWARF instruction 0x%x", static_cast<uint32_t>(instruction));
  return false;
}

// The three instructions that carry their operand in the low six bits of the opcode:
// DW_CFA_advance_loc, DW_CFA_offset and DW_CFA_restore.
bool runPrimaryInstruction(uint8_t instruction, uintptr_t* cursor, const RDZDwarfCIERecord* cie, RDZDwarfState* state,
                           int64_t* location) {
  uint8_t operand = instruction & 0x3F;
  switch (instruction & 0xC0) {
    case 0x40: {
      int64_t delta = static_cast<int64_t>(operand * cie->codeAlignFactor);
      *location += delta;
      RDZSDKLogWarn("DW_CFA_advance_loc %d", static_cast<int32_t>(delta));
      return true;
    }
    case 0x80: {
      uint64_t offset = RDZParseULEB128AndAdvance(cursor);
      if (!validRegister(operand)) {
        RDZSDKLogError("Error: Found an invalid DW_CFA_offset register number");
        return false;
      }
      state->registers[operand] = {RDZDwarfRegisterAtCFAOffset,
                                   static_cast<uint64_t>(static_cast<int64_t>(offset) * cie->dataAlignFactor)};
      RDZSDKLogWarn("DW_CFA_offset %u, %d", static_cast<uint32_t>(operand), static_cast<int32_t>(offset));
      return true;
    }
    case 0xC0:
      state->registers[operand] = state->initialRegisters[operand];
      RDZSDKLogWarn("DW_CFA_restore %u", static_cast<uint32_t>(operand));
      return true;
    default: return unrecognizedInstruction(instruction);
  }
}

// DW_CFA_set_loc and DW_CFA_advance_loc1/2/4: where in the function the next rules apply.
bool runLocationInstruction(uint8_t instruction, uintptr_t* cursor, const RDZDwarfCIERecord* cie, int64_t* location) {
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
      uint64_t offset = RDZParseULEB128AndAdvance(cursor);
      if (!validRegister(reg)) {
        RDZSDKLogError("Error: Found an invalid DW_CFA_def_cfa register number");
        return false;
      }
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
      state->cfaRule.registerNum = reg;
      RDZSDKLogWarn("DW_CFA_def_cfa_register %u", static_cast<uint32_t>(reg));
      return true;
    }
    case 0x0E:
      state->cfaRule.offset = static_cast<int64_t>(RDZParseULEB128AndAdvance(cursor));
      RDZSDKLogWarn("DW_CFA_def_cfa_offset %d", static_cast<int32_t>(state->cfaRule.offset));
      return true;
    case 0x0F: {
      state->cfaRule.registerNum = kRDZDwarfCFAExpressionRegister;
      state->cfaRule.expression = *cursor;
      uint64_t length = RDZParseULEB128AndAdvance(cursor);
      *cursor += length;
      RDZSDKLogWarn("DW_CFA_def_cfa_expression %u", static_cast<uint32_t>(length));
      return true;
    }
    case 0x12: {  // DW_CFA_def_cfa_sf
      uint64_t reg = RDZParseULEB128AndAdvance(cursor);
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
      int64_t factored = (instruction == 0x11 || instruction == 0x15)
                             ? RDZParseLEB128AndAdvance(cursor)
                             : static_cast<int64_t>(RDZParseULEB128AndAdvance(cursor));
      if (instruction == 0x2F) factored = -factored;
      if (!validRegister(reg)) {
        RDZSDKLogError("Error: Found an invalid DW_CFA_offset register number");
        return false;
      }
      uint32_t kind =
          (instruction == 0x14 || instruction == 0x15) ? RDZDwarfRegisterValueCFAOffset : RDZDwarfRegisterAtCFAOffset;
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
      if (state->rememberedCount >= kRDZDwarfRememberedStates) {
        RDZSDKLogError("Error: Too many remembered DWARF states");
        return false;
      }
      state->remembered[state->rememberedCount].cfaRule = state->cfaRule;
      memcpy(state->remembered[state->rememberedCount].registers, state->registers, sizeof state->registers);
      state->rememberedCount++;
      RDZSDKLogWarn("DW_CFA_remember_state");
      return true;
    case 0x0B:
      if (state->rememberedCount == 0) {
        RDZSDKLogError("Error: No remembered DWARF state to restore");
        return false;
      }
      state->rememberedCount--;
      state->cfaRule = state->remembered[state->rememberedCount].cfaRule;
      memcpy(state->registers, state->remembered[state->rememberedCount].registers, sizeof state->registers);
      RDZSDKLogWarn("DW_CFA_restore_state");
      return true;
    default: return unrecognizedInstruction(instruction);
  }
}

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
    case 0x00: RDZSDKLogWarn("DW_CFA_nop"); return true;
    case 0x2E:  // DW_CFA_GNU_args_size: says nothing about the caller's registers
      RDZParseULEB128AndAdvance(cursor);
      RDZSDKLogWarn("DW_CFA_GNU_args_size");
      return true;
    case 0x2D:  // DW_CFA_GNU_window_save / return-address signing state: no rule changes here
      RDZSDKLogWarn("DW_CFA_GNU_window_save");
      return true;
    default: return unrecognizedInstruction(op);
  }
}

}  // namespace

bool RDZDwarfInstructionsEnumerate(const RDZDwarfInstructions* instructions, const RDZDwarfCIERecord* cie,
                                   RDZDwarfState* state, int64_t pcOffset) {
  if (instructions == nullptr || cie == nullptr || state == nullptr) return false;
  if (instructions->start == 0 || instructions->length == 0 || pcOffset <= 0) return true;
  uintptr_t cursor = instructions->start;
  uintptr_t end = instructions->start + instructions->length;
  RDZSDKLogDebug("Running instructions from %p to %p", reinterpret_cast<void*>(cursor), reinterpret_cast<void*>(end));
  int64_t location = 0;
  while (cursor < end && location < pcOffset) {
    uint8_t instruction = 0;
    RDZReadImageMemory(cursor, &instruction, 1);
    if (!runInstruction(&cursor, cie, state, &location)) {
      RDZSDKLogError("Error: Failed to execute dwarf instruction 0x%x", static_cast<uint32_t>(instruction));
      return false;
    }
  }
  return true;
}

namespace {

struct ExpressionMachine {
  uint64_t stack[kRDZDwarfExpressionStackSize];
  uint32_t depth;
  uintptr_t cursor;
  uintptr_t end;
  const RDZThreadContext* registers;
};

bool push(ExpressionMachine* m, uint64_t value) {
  if (m->depth >= kRDZDwarfExpressionStackSize) return false;
  m->stack[m->depth++] = value;
  return true;
}

uint64_t pop(ExpressionMachine* m) { return m->depth == 0 ? 0 : m->stack[--m->depth]; }

bool runOpcode(ExpressionMachine* m) {
  uint8_t op = RDZParseUint8AndAdvance(&m->cursor);
  if (op >= 0x30 && op <= 0x4F) return push(m, op - 0x30u);
  if (op >= 0x70 && op <= 0x8F) {
    uint64_t value = 0;
    if (!RDZDwarfGetRegister(m->registers, op - 0x70u, &value)) return false;
    return push(m, value + static_cast<uint64_t>(RDZParseLEB128AndAdvance(&m->cursor)));
  }
  switch (op) {
    case 0x06: {
      uint64_t address = pop(m), value = 0;
      if (!RDZReadMemory(static_cast<uintptr_t>(address), &value, sizeof value)) {
        RDZSDKLogError("Error: DW_OP_deref failed to read memory");
        return false;
      }
      return push(m, value);
    }
    case 0x12: {
      uint64_t value = pop(m);
      return push(m, value) && push(m, value);
    }
    case 0x16: {
      uint64_t a = pop(m), b = pop(m);
      return push(m, a) && push(m, b);
    }
    case 0x1A: return push(m, pop(m) & pop(m));
    case 0x22: return push(m, pop(m) + pop(m));
    case 0x23: return push(m, pop(m) + RDZParseULEB128AndAdvance(&m->cursor));
    case 0x2E: {
      uint64_t a = pop(m), b = pop(m);
      return push(m, a != b ? 1 : 0);
    }
    case 0x94: {
      uint8_t size = RDZParseUint8AndAdvance(&m->cursor);
      if (size != 1 && size != 2 && size != 4 && size != 8) {
        RDZSDKLogError("Error: unrecognized DW_OP_deref_size argument %x", static_cast<uint32_t>(size));
        return false;
      }
      uint64_t address = pop(m), value = 0;
      if (!RDZReadMemory(static_cast<uintptr_t>(address), &value, size)) {
        RDZSDKLogError("Error: DW_OP_deref failed to read memory");
        return false;
      }
      return push(m, value);
    }
    default:
      RDZSDKLogError("Error: Unrecognized DWARF expression opcode 0x%x", static_cast<uint32_t>(op));
      return false;
  }
}

}  // namespace

bool RDZDwarfEvalulateExpression(uintptr_t expression, const RDZThreadContext* registers, uint64_t initialValue,
                                 uint64_t* result) {
  if (expression < kRDZMinimumValidAddress || registers == nullptr || result == nullptr) {
    RDZSDKLogError("Error: unable to init DWARF expression machine");
    return false;
  }
  ExpressionMachine machine;
  machine.depth = 0;
  machine.registers = registers;
  machine.cursor = expression;
  uint64_t length = RDZParseULEB128AndAdvance(&machine.cursor);
  if (length == 0) {
    RDZSDKLogError("Error: DWARF expression length is zero");
    RDZSDKLogError("Error: unable to prepare for execution");
    return false;
  }
  machine.end = machine.cursor + length;
  push(&machine, initialValue);
  RDZSDKLogDebug("starting at %p with initial value %p", reinterpret_cast<void*>(machine.cursor),
                 reinterpret_cast<void*>(initialValue));
  while (machine.cursor < machine.end) {
    if (!runOpcode(&machine)) {
      RDZSDKLogError("Error: failed to execute DWARF machine opcode");
      return false;
    }
  }
  if (machine.cursor != machine.end) {
    RDZSDKLogError("Error: DWARF expression hasn't completed execution");
    RDZSDKLogError("Error: failed to get DWARF expression result");
    return false;
  }
  *result = pop(&machine);
  RDZSDKLogDebug("successfully computed expression result");
  return true;
}

namespace {

bool savedValue(const RDZDwarfRegisterRule& rule, uint64_t cfa, const RDZThreadContext* registers, uint64_t* value) {
  switch (rule.location) {
    case RDZDwarfRegisterAtCFAOffset:
      if (!RDZReadMemory(static_cast<uintptr_t>(cfa + rule.value), value, sizeof *value)) {
        RDZSDKLogError("Error: Unable to read CFA value");
        return false;
      }
      return true;
    case RDZDwarfRegisterValueCFAOffset: *value = cfa + rule.value; return true;
    case RDZDwarfRegisterInRegister: return RDZDwarfGetRegister(registers, rule.value, value);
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

bool assignRegisters(const RDZDwarfState* state, uint64_t cfa, uint64_t returnRegister, RDZThreadContext* registers) {
  RDZThreadContext updated = *registers;
  if (returnRegister < kRDZDwarfRegisterCount &&
      state->registers[returnRegister].location == RDZDwarfRegisterUndefined) {
    // The outermost frame (thread entry): there is no caller.
    RDZSDKLogInfo("Return address undefined: end of the stack");
    tReachedOutermostFrame = true;
    return false;
  }
  for (uint32_t i = 0; i < kRDZDwarfRegisterCount; ++i) {
    if (state->registers[i].location == RDZDwarfRegisterUnused ||
        state->registers[i].location == RDZDwarfRegisterUndefined) {
      continue;
    }
    uint64_t value = 0;
    if (!savedValue(state->registers[i], cfa, registers, &value) || !RDZDwarfSetRegister(&updated, i, value)) {
      RDZSDKLogError("Error: Unable to restore register value");
      return false;
    }
  }
  if (!RDZDwarfSetRegister(&updated, stackPointerNumber(), cfa)) {
    RDZSDKLogError("Error: Unable to restore SP value");
    return false;
  }
  if (RDZThreadContextGetSP(&updated) == RDZThreadContextGetSP(registers)) {
    RDZSDKLogError("Error: Stack pointer hasn't changed");
    return false;
  }
  uint64_t before = 0, after = 0;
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

bool computeRegisters(const RDZDwarfCFIRecord* record, RDZThreadContext* registers) {
  RDZDwarfState state;
  memset(&state, 0, sizeof state);
  if (!RDZDwarfInstructionsEnumerate(&record->cie.instructions, &record->cie, &state, INT64_MAX)) {
    RDZSDKLogError("Error: Unable to run CIE instructions");
    return false;
  }
  memcpy(state.initialRegisters, state.registers, sizeof state.registers);
  state.rememberedCount = 0;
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
  tReachedOutermostFrame = false;
#if defined(__x86_64__)
  tX86Numbering = record->cie.returnAddressRegister == 16;
#endif
  bool result = computeRegisters(record, registers);
  tX86Numbering = previous;
  return result;
}

bool RDZDwarfReachedOutermostFrame() { return tReachedOutermostFrame; }
