// Mach ports as pipes, messages as single writes, and the task's exception-port table.
#include "platform/kernel/MachPort.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Keeps a fixed table of ports, each a pipe found by a name computed from its slot, and passes
// messages through it as a length followed by that many bytes. mach_msg handles both directions
// and resolves names through portNamed, so a name works only between mach_port_allocate and
// mach_port_deallocate. A second table holds the port registered for each exception type.
// exception_deliver joins the two: it looks up the registered port, sends it a request that names
// a fresh reply port, and blocks there until a server on another thread answers.
const NDR_record_t NDR_record = {0, 0, 0, 0, 1, 0, 0, 0};

namespace {

constexpr uint32_t kPortCount = 64;
// Port names start above the small numbers, like the kernel's.
constexpr mach_port_name_t kFirstPortName = 0x1003;

// inUse is the claim on the slot; the descriptors are -1 while no pipe belongs to it. The port
// holds both ends of its pipe, so reading an empty queue blocks instead of seeing end of file.
struct Port {
  std::atomic<bool> inUse{false};
  bool sendRight = false;
  int readFd = -1;
  int writeFd = -1;
};
Port ports[kPortCount];

// exception_deliver uses only the port; behavior and flavor are stored so that a swap can hand
// them back.
struct ExceptionPortEntry {
  mach_port_t port;
  exception_behavior_t behavior;
  thread_state_flavor_t flavor;
};
// Index 0 unused; one entry per exception type.
ExceptionPortEntry exceptionPorts[EXC_TYPES_COUNT + 1];

// The slot is the name less kFirstPortName: 0x1005 gives slot 2. MACH_PORT_NULL is below the
// range, so it comes back as nullptr like a name that is not allocated.
Port* portNamed(mach_port_name_t name) {
  if (name < kFirstPortName || name >= kFirstPortName + kPortCount) return nullptr;
  Port* port = &ports[name - kFirstPortName];
  return port->inUse.load() ? port : nullptr;
}

// A pipe may return fewer bytes than asked, so the loop goes on from where the last read ended; a
// signal before any byte came just repeats the read.
bool readFully(int fd, void* buffer, size_t size) {
  auto* at = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

kern_return_t mach_port_allocate(task_t task, uint32_t right, mach_port_name_t* name) {
  if (name == nullptr || right != MACH_PORT_RIGHT_RECEIVE) return KERN_INVALID_ARGUMENT;
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  for (uint32_t i = 0; i < kPortCount; ++i) {
    bool expected = false;
    // The exchange lets one thread win a free slot; a loser moves on to the next.
    if (!ports[i].inUse.compare_exchange_strong(expected, true)) continue;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      ports[i].inUse.store(false);
      return KERN_RESOURCE_SHORTAGE;
    }
    ports[i].readFd = fds[0];
    ports[i].writeFd = fds[1];
    ports[i].sendRight = false;
    *name = kFirstPortName + i;
    return KERN_SUCCESS;
  }
  return KERN_RESOURCE_SHORTAGE;
}

kern_return_t mach_port_insert_right(task_t task, mach_port_name_t name, mach_port_t poly, uint32_t type) {
  Port* port = portNamed(name);
  if (task != mach_task_self() || port == nullptr || poly != name) return KERN_INVALID_ARGUMENT;
  if (type != MACH_MSG_TYPE_MAKE_SEND) return KERN_INVALID_ARGUMENT;
  port->sendRight = true;
  return KERN_SUCCESS;
}

// The exception table is not touched here, so a registered port should be swapped out first: the
// next allocation may reuse the same name.
kern_return_t mach_port_deallocate(task_t task, mach_port_name_t name) {
  Port* port = portNamed(name);
  if (task != mach_task_self() || port == nullptr) return KERN_INVALID_ARGUMENT;
  close(port->readFd);
  close(port->writeFd);
  port->readFd = port->writeFd = -1;
  port->sendRight = false;
  // Cleared last, since from here another thread may claim the slot and store its own descriptors.
  port->inUse.store(false);
  return KERN_SUCCESS;
}

kern_return_t task_swap_exception_ports(task_t task, exception_mask_t mask, mach_port_t port,
                                        exception_behavior_t behavior, thread_state_flavor_t flavor,
                                        exception_mask_t* masks, uint32_t* count, mach_port_t* oldPorts,
                                        exception_behavior_t* behaviors, thread_state_flavor_t* flavors) {
  if (task != mach_task_self() || count == nullptr) return KERN_INVALID_ARGUMENT;
  // Checked before the table changes; MACH_PORT_NULL is accepted and clears the registration.
  if (port != MACH_PORT_NULL && portNamed(port) == nullptr) return KERN_INVALID_ARGUMENT;
  uint32_t capacity = *count, used = 0;
  for (uint32_t type = 1; type <= EXC_TYPES_COUNT; ++type) {
    if ((mask & (1u << type)) == 0) continue;
    const ExceptionPortEntry& old = exceptionPorts[type];
    // Looks for an entry already reported with the same old setting. With mask 0xA (types 1 and 3)
    // and equal old settings, type 1 opens entry 0 with mask 0x2, type 3 joins it, and the result
    // is one entry with mask 0xA.
    uint32_t slot = 0;
    while (slot < used &&
           !(oldPorts[slot] == old.port && behaviors[slot] == old.behavior && flavors[slot] == old.flavor)) {
      ++slot;
    }
    if (slot == used) {
      // With the arrays full, a type that fits no entry is skipped whole and keeps its old
      // registration.
      if (used == capacity) continue;
      masks[used] = 0;
      oldPorts[used] = old.port;
      behaviors[used] = old.behavior;
      flavors[used] = old.flavor;
      ++used;
    }
    masks[slot] |= 1u << type;
    exceptionPorts[type] = {port, behavior, flavor};
  }
  *count = used;
  return KERN_SUCCESS;
}

kern_return_t task_set_exception_ports(task_t task, exception_mask_t mask, mach_port_t port,
                                       exception_behavior_t behavior, thread_state_flavor_t flavor) {
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  if (port != MACH_PORT_NULL && portNamed(port) == nullptr) return KERN_INVALID_ARGUMENT;
  for (uint32_t type = 1; type <= EXC_TYPES_COUNT; ++type) {
    if ((mask & (1u << type)) != 0) exceptionPorts[type] = {port, behavior, flavor};
  }
  return KERN_SUCCESS;
}

mach_msg_return_t mach_msg(mach_msg_header_t* msg, int32_t option, uint32_t send_size, uint32_t rcv_size,
                           mach_port_name_t rcv_name, uint32_t timeout, mach_port_name_t notify) {
  (void)timeout;
  (void)notify;
  if (msg == nullptr) return KERN_INVALID_ARGUMENT;
  if ((option & MACH_SEND_MSG) != 0) {
    Port* port = portNamed(msg->msgh_remote_port);
    if (port == nullptr) return MACH_SEND_INVALID_DEST;
    // One write of the size and the bytes, so that concurrent senders never interleave.
    char frame[1024];
    // The length prefix takes 4 of the 1024 bytes, so the largest message is 1020. The frame must
    // stay within PIPE_BUF (4096 on Linux), up to which a pipe write is atomic.
    if (send_size < sizeof(mach_msg_header_t) || send_size + sizeof(uint32_t) > sizeof frame)
      return MACH_SEND_TOO_LARGE;
    // Set before the copy, so that the receiver's header carries the size too.
    msg->msgh_size = send_size;
    memcpy(frame, &send_size, sizeof send_size);
    memcpy(frame + sizeof send_size, msg, send_size);
    ssize_t written;
    do { written = write(port->writeFd, frame, sizeof send_size + send_size); } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(sizeof send_size + send_size)) return MACH_SEND_INVALID_DEST;
  }
  // With both options set, the receive follows a successful send and overwrites the same msg
  // buffer.
  if ((option & MACH_RCV_MSG) != 0) {
    Port* port = portNamed(rcv_name);
    if (port == nullptr) return MACH_RCV_INVALID_NAME;
    uint32_t size = 0;
    if (!readFully(port->readFd, &size, sizeof size)) return MACH_RCV_PORT_DIED;
    // Read whole into a local buffer before rcv_size is checked, so that a message too large for
    // the caller still leaves the pipe at the next length prefix.
    char body[1024];
    if (size > sizeof body || !readFully(port->readFd, body, size)) return MACH_RCV_PORT_DIED;
    if (size > rcv_size) return MACH_RCV_TOO_LARGE;  // the message is dropped
    memcpy(msg, body, size);
  }
  return MACH_MSG_SUCCESS;
}

kern_return_t exception_deliver(thread_act_t thread, exception_type_t exception,
                                const mach_exception_data_type_t* codes, uint32_t codeCount) {
  if (exception < 1 || exception > static_cast<exception_type_t>(EXC_TYPES_COUNT)) return KERN_INVALID_ARGUMENT;
  ExceptionPortEntry entry = exceptionPorts[exception];
  if (entry.port == MACH_PORT_NULL) return KERN_FAILURE;
  mach_port_name_t reply = 0;
  if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &reply) != KERN_SUCCESS) return KERN_FAILURE;
  mach_exception_raise_request_t request;
  memset(&request, 0, sizeof request);
  // The low byte describes the remote port, the next one the local port: 19 | (21 << 8) is 0x1513,
  // and MACH_MSGH_BITS_REMOTE_MASK gives 19 back.
  request.Head.msgh_bits = MACH_MSG_TYPE_COPY_SEND | (MACH_MSG_TYPE_MAKE_SEND_ONCE << 8);
  request.Head.msgh_remote_port = entry.port;
  request.Head.msgh_local_port = reply;
  request.Head.msgh_id = kMachExceptionRaiseId;
  request.msgh_body = 2;
  request.thread.name = thread;
  request.task.name = mach_task_self();
  request.NDR = NDR_record;
  request.exception = exception;
  // The request has room for two codes and is sent at full size; unused ones stay zero from the
  // memset.
  request.codeCnt = codeCount > 2 ? 2 : codeCount;
  for (uint32_t i = 0; i < request.codeCnt; ++i) request.code[i] = codes[i];
  kern_return_t result = mach_msg(&request.Head, MACH_SEND_MSG, sizeof request, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
  if (result == MACH_MSG_SUCCESS) {
    mach_exception_raise_reply_t answer{};
    result = mach_msg(&answer.Head, MACH_RCV_MSG, 0, sizeof answer, reply, 0, MACH_PORT_NULL);
    if (result == MACH_MSG_SUCCESS) result = answer.RetCode;
  }
  // Reached after a failed send or receive as well, so the reply port's slot and pipe are given
  // back; mach_msg's own error code is then the result.
  mach_port_deallocate(mach_task_self(), reply);
  return result;
}
