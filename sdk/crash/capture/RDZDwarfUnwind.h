// DWARF call-frame information: CIE and FDE parsing, CFA instructions, the expression machine and
// the cursor readers they share. Crash-time code: stack state only, every stack read fault-free.
#pragma once

#include <cstdint>

#include "sdk/crash/capture/RDZThreadContext.h"

constexpr uint32_t kRDZDwarfRegisterCount = 32;
// The CFA "register" that says the CFA comes from an expression.
constexpr uint64_t kRDZDwarfCFAExpressionRegister = 32;
constexpr uint32_t kRDZDwarfExpressionStackSize = 100;

struct RDZDwarfInstructions {
  uintptr_t start;
  uint64_t length;
};

struct RDZDwarfCIERecord {
  uint64_t length;
  uint8_t version;
  uintptr_t augmentation;  // the C string in the record
  uint8_t pointerEncoding;
  uint8_t lsdaEncoding;
  uint8_t personalityEncoding;
  uintptr_t personalityFunction;
  uint64_t codeAlignFactor;
  int64_t dataAlignFactor;
  uint64_t returnAddressRegister;
  bool signalFrame;
  RDZDwarfInstructions instructions;
};

struct RDZDwarfFDERecord {
  uint64_t length;
  uint64_t cieOffset;
  uintptr_t startAddress;
  uint64_t rangeSize;
  RDZDwarfInstructions instructions;
};

struct RDZDwarfCFIRecord {
  RDZDwarfCIERecord cie;
  RDZDwarfFDERecord fde;
};

enum RDZDwarfRegisterLocation : uint32_t {
  RDZDwarfRegisterUnused = 0,
  RDZDwarfRegisterAtCFAOffset = 1,
  RDZDwarfRegisterValueCFAOffset = 2,
  RDZDwarfRegisterInRegister = 3,
  RDZDwarfRegisterAtExpression = 4,
  RDZDwarfRegisterIsExpression = 5,
  RDZDwarfRegisterUndefined = 6,  // DW_CFA_undefined: not recoverable (the return address of the outermost frame)
};

struct RDZDwarfRegisterRule {
  uint32_t location;
  uint64_t value;
};

struct RDZDwarfCFARule {
  uint64_t registerNum;
  int64_t offset;
  uintptr_t expression;
};

// How many rows DW_CFA_remember_state can stack.
constexpr uint32_t kRDZDwarfRememberedStates = 4;

struct RDZDwarfRow {
  RDZDwarfCFARule cfaRule;
  RDZDwarfRegisterRule registers[kRDZDwarfRegisterCount];
};

struct RDZDwarfState {
  RDZDwarfCFARule cfaRule;
  RDZDwarfRegisterRule registers[kRDZDwarfRegisterCount];
  // The rules after the CIE's instructions, for DW_CFA_restore; and the rows DW_CFA_remember_state kept.
  RDZDwarfRegisterRule initialRegisters[kRDZDwarfRegisterCount];
  RDZDwarfRow remembered[kRDZDwarfRememberedStates];
  uint32_t rememberedCount;
};

// Cursor readers: each reads at *cursor and advances it. LEB128 values use at most 8 bytes.
uint8_t RDZParseUint8AndAdvance(uintptr_t* cursor);
uint16_t RDZParseUint16AndAdvance(uintptr_t* cursor);
uint32_t RDZParseUint32AndAdvance(uintptr_t* cursor);
uint64_t RDZParseUint64AndAdvance(uintptr_t* cursor);
uint64_t RDZParseULEB128AndAdvance(uintptr_t* cursor);
int64_t RDZParseLEB128AndAdvance(uintptr_t* cursor);
const char* RDZParseStringAndAdvance(uintptr_t* cursor);
// A 32-bit length; 0xFFFFFFFF announces a 64-bit one that follows.
uint64_t RDZParseRecordLengthAndAdvance(uintptr_t* cursor);
// All ones on failure; 0 for the omit encoding 0xFF.
uintptr_t RDZParseAddressWithEncodingAndAdvance(uintptr_t* cursor, uint8_t encoding);

bool RDZDwarfParseCIERecord(RDZDwarfCIERecord* cie, uintptr_t address);
bool RDZDwarfParseCFIFromFDERecord(RDZDwarfCFIRecord* record, uintptr_t fdeAddress);

// Register access by DWARF number: 0..28 x0..x28, 29 fp, 30 lr (setting it sets pc too), 31 sp.
// While registers are computed from a record whose return-address column is 16 on an x86-64 host
// (the images this machine runs), the x86-64 numbering applies instead: 0 rax, 1 rdx, 2 rcx, 3 rbx,
// 4 rsi, 5 rdi, 6 rbp (fp), 7 rsp (sp), 8..15 r8..r15, 16 the return address (pc); the registers
// sit in the thread state as thread_state_from_user_context puts them.
bool RDZDwarfGetRegister(const RDZThreadContext* registers, uint64_t number, uint64_t* value);
bool RDZDwarfSetRegister(RDZThreadContext* registers, uint64_t number, uint64_t value);

bool RDZDwarfInstructionsEnumerate(const RDZDwarfInstructions* instructions, const RDZDwarfCIERecord* cie,
                                   RDZDwarfState* state, int64_t pcOffset);
bool RDZDwarfUnwindComputeRegisters(const RDZDwarfCFIRecord* record, RDZThreadContext* registers);
// True when the last RDZDwarfUnwindComputeRegisters on this thread failed because the record says
// the return address is undefined: the outermost frame of the thread, where the walk ends.
bool RDZDwarfReachedOutermostFrame();
// expression points at the ULEB128 length that starts a DWARF expression block.
bool RDZDwarfEvalulateExpression(uintptr_t expression, const RDZThreadContext* registers, uint64_t initialValue,
                                 uint64_t* result);
