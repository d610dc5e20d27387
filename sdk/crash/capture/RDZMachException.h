// The Mach exception server: a port registered for the fatal exception types, served on its own
// thread with a preallocated stack, recording the exception and the process before answering.
#pragma once

#include <cstdint>

#include "platform/kernel/MachPort.h"
#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/capture/RDZFile.h"

constexpr exception_mask_t kRDZMachExceptionMask =
    EXC_MASK_BAD_ACCESS | EXC_MASK_BAD_INSTRUCTION | EXC_MASK_ARITHMETIC | EXC_MASK_BREAKPOINT | EXC_MASK_GUARD;
constexpr exception_behavior_t kRDZMachExceptionBehavior = EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES;
constexpr uint32_t kRDZMachExceptionReceiveBufferSize = 92;

// The request as the server reads it.
struct RDZMachExceptionMessage {
  mach_msg_header_t head;
  uint32_t body;
  mach_msg_port_descriptor_t thread;
  mach_msg_port_descriptor_t task;
  NDR_record_t ndr;
  exception_type_t exception;
  uint32_t codeCnt;
  mach_exception_data_type_t code[2];
  uint8_t trailer[kRDZMachExceptionReceiveBufferSize - sizeof(mach_exception_raise_request_t)];
} __attribute__((packed, aligned(4)));

void RDZMachExceptionNameLookup(exception_type_t exception, mach_exception_data_type_t code, const char** name,
                                const char** codeName);
void RDZMachExceptionInit(RDZMachExceptionReadContext* context);
bool RDZMachExceptionRegister(RDZMachExceptionReadContext* context);
bool RDZMachExceptionThreadStart(RDZMachExceptionReadContext* context);
bool RDZMachExceptionUnregister(RDZMachOriginalPorts* originalPorts, exception_mask_t mask);
void* RDZMachExceptionServer(void* argument);
bool RDZMachExceptionReadMessage(RDZMachExceptionReadContext* context, RDZMachExceptionMessage* message);
void RDZMachExceptionDispatchMessage(RDZMachExceptionReadContext* context, RDZMachExceptionMessage* message);
bool RDZMachExceptionRecord(RDZMachExceptionReadContext* context, const RDZMachExceptionMessage* message);
// Answers the request; false when the reply could not be sent.
bool RDZMachExceptionReply(const RDZMachExceptionMessage* message, kern_return_t result);
void RDZMachExceptionCheckHandlers();
