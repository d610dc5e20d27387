// The DWARF expression machine of call-frame records: a fixed stack, every memory read fault-free.
#include "sdk/crash/capture/RDZDwarfUnwind.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUtilities.h"

namespace {

// State of one expression run. RDZDwarfEvalulateExpression sets it up on its own stack, and
// runOpcode advances the cursor and works on the value stack until the cursor reaches end. depth
// is the number of values held and so the index of the next free slot.
struct ExpressionMachine {
  uint64_t stack[kRDZDwarfExpressionStackSize];
  uint32_t depth;
  uintptr_t cursor;
  uintptr_t end;
  const RDZThreadContext* registers;
};

bool push(ExpressionMachine* m, uint64_t value) {
  // A full stack fails the push, and with it the whole expression.
  if (m->depth >= kRDZDwarfExpressionStackSize) return false;
  m->stack[m->depth++] = value;
  return true;
}

// An empty stack yields 0, so a missing operand never reads outside the array.
uint64_t pop(ExpressionMachine* m) { return m->depth == 0 ? 0 : m->stack[--m->depth]; }

bool runOpcode(ExpressionMachine* m) {
  uint8_t op = RDZParseUint8AndAdvance(&m->cursor);
  // Opcodes 0x30 to 0x4F push the small constants 0 to 31: 0x38 pushes 8.
  if (op >= 0x30 && op <= 0x4F) return push(m, op - 0x30u);
  // Opcodes 0x70 to 0x8F push a register plus a signed offset. The bytes 0x77 0x08 push register 7
  // plus 8; a negative offset works through unsigned wrap-around.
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
      // a is the old top. Pushing it first leaves b on top, which swaps the two.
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
      // The size becomes the length of the read below, so a larger one would overrun the
      // eight-byte value.
      if (size != 1 && size != 2 && size != 4 && size != 8) {
        RDZSDKLogError("Error: unrecognized DW_OP_deref_size argument %x", static_cast<uint32_t>(size));
        return false;
      }
      // value starts at 0, so on a little-endian machine a narrower read is zero-extended.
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

// Runs the length-prefixed expression at this address and stores the top of the stack in result,
// which is written only on success.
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
  // The stack is still empty here, so the push's result needs no check.
  push(&machine, initialValue);
  RDZSDKLogDebug("starting at %p with initial value %p", reinterpret_cast<void*>(machine.cursor),
                 reinterpret_cast<void*>(initialValue));
  while (machine.cursor < machine.end) {
    if (!runOpcode(&machine)) {
      RDZSDKLogError("Error: failed to execute DWARF machine opcode");
      return false;
    }
  }
  // An operand that runs over the end leaves the cursor beyond it, and the result is refused.
  if (machine.cursor != machine.end) {
    RDZSDKLogError("Error: DWARF expression hasn't completed execution");
    RDZSDKLogError("Error: failed to get DWARF expression result");
    return false;
  }
  *result = pop(&machine);
  RDZSDKLogDebug("successfully computed expression result");
  return true;
}
