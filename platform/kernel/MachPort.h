// Stand-ins for Mach ports, messages and task exception ports, over pipes inside this process.
// A port's queue is a pipe, so sending and receiving are single write and read calls, safe on a
// crash thread. The kernel's side of an exception (the raise request to the registered port and
// the wait for its reply) is exception_deliver; Linux turns faults into signals, so on this
// platform only callers of exception_deliver reach an exception server.
#pragma once

#include <cstdint>

#include "platform/kernel/MachTask.h"

using mach_port_name_t = uint32_t;
using mach_msg_return_t = kern_return_t;
using exception_type_t = int32_t;
using exception_mask_t = uint32_t;
using exception_behavior_t = int32_t;
using thread_state_flavor_t = int32_t;
using mach_exception_data_type_t = int64_t;

constexpr mach_port_t MACH_PORT_NULL = 0;
constexpr uint32_t MACH_PORT_RIGHT_RECEIVE = 1;
constexpr uint32_t MACH_MSG_TYPE_MAKE_SEND = 20;
constexpr uint32_t MACH_MSG_TYPE_COPY_SEND = 19;
constexpr uint32_t MACH_MSG_TYPE_MAKE_SEND_ONCE = 21;
constexpr uint32_t MACH_MSGH_BITS_REMOTE_MASK = 0x1F;

constexpr exception_type_t EXC_BAD_ACCESS = 1;
constexpr exception_type_t EXC_BAD_INSTRUCTION = 2;
constexpr exception_type_t EXC_ARITHMETIC = 3;
constexpr exception_type_t EXC_BREAKPOINT = 6;
constexpr exception_type_t EXC_GUARD = 12;
constexpr uint32_t EXC_TYPES_COUNT = 14;
constexpr exception_mask_t EXC_MASK_BAD_ACCESS = 1u << EXC_BAD_ACCESS;
constexpr exception_mask_t EXC_MASK_BAD_INSTRUCTION = 1u << EXC_BAD_INSTRUCTION;
constexpr exception_mask_t EXC_MASK_ARITHMETIC = 1u << EXC_ARITHMETIC;
constexpr exception_mask_t EXC_MASK_BREAKPOINT = 1u << EXC_BREAKPOINT;
constexpr exception_mask_t EXC_MASK_GUARD = 1u << EXC_GUARD;
constexpr exception_behavior_t EXCEPTION_DEFAULT = 1;
constexpr exception_behavior_t MACH_EXCEPTION_CODES = static_cast<exception_behavior_t>(0x80000000u);
constexpr thread_state_flavor_t THREAD_STATE_NONE = 5;

constexpr int32_t MACH_SEND_MSG = 0x1;
constexpr int32_t MACH_RCV_MSG = 0x2;
constexpr int32_t MACH_RCV_LARGE = 0x4;
constexpr uint32_t MACH_MSG_TIMEOUT_NONE = 0;
constexpr mach_msg_return_t MACH_MSG_SUCCESS = 0;
constexpr mach_msg_return_t MACH_SEND_TOO_LARGE = 0x1000000A;
constexpr mach_msg_return_t MACH_RCV_INVALID_NAME = 0x10004002;
constexpr mach_msg_return_t MACH_RCV_TOO_LARGE = 0x10004004;
constexpr mach_msg_return_t MACH_RCV_PORT_DIED = 0x10004009;
// The id of the 64-bit-code exception raise request; its reply's id is 100 more.
constexpr int32_t kMachExceptionRaiseId = 2405;

struct mach_msg_header_t {
  uint32_t msgh_bits;
  uint32_t msgh_size;
  mach_port_t msgh_remote_port;
  mach_port_t msgh_local_port;
  mach_port_name_t msgh_voucher_port;
  int32_t msgh_id;
};

struct NDR_record_t {
  uint8_t mig_vers, if_vers, reserved1, mig_encoding, int_rep, char_rep, float_rep, reserved2;
};
extern const NDR_record_t NDR_record;

struct mach_msg_port_descriptor_t {
  mach_port_t name;
  uint32_t pad1;
  uint16_t pad2;
  uint8_t disposition;
  uint8_t type;
};

#pragma pack(push, 4)
struct mach_exception_raise_request_t {
  mach_msg_header_t Head;
  uint32_t msgh_body;  // descriptor count
  mach_msg_port_descriptor_t thread;
  mach_msg_port_descriptor_t task;
  NDR_record_t NDR;
  exception_type_t exception;
  uint32_t codeCnt;
  mach_exception_data_type_t code[2];
};

struct mach_exception_raise_reply_t {
  mach_msg_header_t Head;
  NDR_record_t NDR;
  kern_return_t RetCode;
};
#pragma pack(pop)

kern_return_t mach_port_allocate(task_t task, uint32_t right, mach_port_name_t* name);
kern_return_t mach_port_insert_right(task_t task, mach_port_name_t name, mach_port_t poly, uint32_t type);
kern_return_t mach_port_deallocate(task_t task, mach_port_name_t name);

// Sets the task's exception port for every type in mask; the previous settings come back grouped
// by equal (port, behavior, flavor), at most *count entries.
kern_return_t task_swap_exception_ports(task_t task, exception_mask_t mask, mach_port_t port,
                                        exception_behavior_t behavior, thread_state_flavor_t flavor,
                                        exception_mask_t* masks, uint32_t* count, mach_port_t* ports,
                                        exception_behavior_t* behaviors, thread_state_flavor_t* flavors);
kern_return_t task_set_exception_ports(task_t task, exception_mask_t mask, mach_port_t port,
                                       exception_behavior_t behavior, thread_state_flavor_t flavor);

// Sends (MACH_SEND_MSG: send_size bytes to msgh_remote_port) and/or receives (MACH_RCV_MSG: one
// message from rcv_name into a buffer of rcv_size bytes; blocks without a time-out).
mach_msg_return_t mach_msg(mach_msg_header_t* msg, int32_t option, uint32_t send_size, uint32_t rcv_size,
                           mach_port_name_t rcv_name, uint32_t timeout, mach_port_name_t notify);

// The kernel's side of an exception of thread: the raise request to the port registered for its
// type and the wait for the reply. Answers the reply's return code, or KERN_FAILURE when no port
// is registered for the type.
kern_return_t exception_deliver(thread_act_t thread, exception_type_t exception,
                                const mach_exception_data_type_t* codes, uint32_t codeCount);
