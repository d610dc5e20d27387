// The one nesting bound of the measurement messages and of the event-editing programs they carry.
#pragma once

// Deepest nesting of the statements of an event-editing program (an operand inside an operand).
// The script runtime converts and runs programs to this depth (kZMPMaximumEntityDepth), and the
// decoder accepts the messages that hold them, so that a program loads whenever it can run.
constexpr int kZMPBMaxProgramNesting = 500;
// Records a Program message holds above its statements: the program, its activities and an
// activity, whose data entities are statements.
constexpr int kZMPBProgramWrapperDepth = 3;
// Deepest nesting of records that a decode, copy or encode of any message accepts. Events and
// downloaded programs nest themselves (array parameters, statement operands); deeper input
// fails cleanly.
constexpr int kZMPBMaxNestingDepth = kZMPBMaxProgramNesting + kZMPBProgramWrapperDepth;
