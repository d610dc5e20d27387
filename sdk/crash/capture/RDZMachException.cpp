// The Mach exception server thread: registration, the message loop, recording and the reply.
#include "sdk/crash/capture/RDZMachException.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#include "sdk/crash/capture/RDZProcess.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZSignal.h"
#include "sdk/crash/capture/RDZUtilities.h"

namespace {

// Longer than the platform accepts as a thread name, so RDZMachExceptionServer falls back to its
// tail, which is "ExceptionServer".
const char kServerThreadName[] = "com.zoderi.zodevozo.rodovadiruz.MachExceptionServer";

// Writes one "mach_exception" section from the request. The "original_ports" value is still the
// count stored at registration, because RDZMachExceptionUnregister runs earlier but leaves that
// count alone.
void writeSection(RDZFile* file, const RDZMachExceptionReadContext* context, const RDZMachExceptionMessage* message) {
  const char* name = nullptr;
  const char* codeName = nullptr;
  // The first code is read only when the message says it carries one; otherwise 0 is looked up,
  // which has no code name.
  RDZMachExceptionNameLookup(message->exception, message->codeCnt > 0 ? message->code[0] : 0, &name, &codeName);
  RDZFileWriteSectionStart(file, "mach_exception");
  RDZFileWriteHashStart(file);
  RDZFileWriteHashEntryUint64(file, "exception", static_cast<uint32_t>(message->exception));
  RDZFileWriteHashKey(file, "codes");
  RDZFileWriteArrayStart(file);
  // The count comes from the message while the struct holds two codes, so both limits are needed:
  // a count of 5 still writes two entries.
  for (uint32_t i = 0; i < message->codeCnt && i < 2; ++i)
    RDZFileWriteArrayEntryUint64(file, static_cast<uint64_t>(message->code[i]));
  RDZFileWriteArrayEnd(file);
  RDZFileWriteHashEntryString(file, "name", name);
  RDZFileWriteHashEntryString(file, "code_name", codeName);
  RDZFileWriteHashEntryUint64(file, "original_ports", context->originalPorts.count);
  RDZFileWriteHashEntryUint64(file, "time", static_cast<uint64_t>(time(nullptr)));
  RDZFileWriteHashEnd(file);
  RDZFileWriteSectionEnd(file);
}

}  // namespace

// Both outputs are written whatever the input, with null for what is not listed, and either
// pointer may be null. Codes are named only for EXC_BAD_ACCESS: code 1 gives KERN_INVALID_ADDRESS,
// while code 13 gives the exception's name and a null code name.
void RDZMachExceptionNameLookup(exception_type_t exception, mach_exception_data_type_t code, const char** name,
                                const char** codeName) {
  const char* n = nullptr;
  const char* c = nullptr;
  switch (exception) {
    case EXC_BAD_ACCESS:
      n = "EXC_BAD_ACCESS";
      if (code == 1) c = "KERN_INVALID_ADDRESS";
      if (code == 2) c = "KERN_PROTECTION_FAILURE";
      break;
    case EXC_BAD_INSTRUCTION: n = "EXC_BAD_INSTRUCTION"; break;
    case EXC_ARITHMETIC: n = "EXC_ARITHMETIC"; break;
    case EXC_BREAKPOINT: n = "EXC_BREAKPOINT"; break;
    case EXC_GUARD: n = "EXC_GUARD"; break;
    default: break;
  }
  if (name != nullptr) *name = n;
  if (codeName != nullptr) *codeName = c;
}

// The old record is removed first, so that a file found later comes from this run; failing to
// remove it is logged and does not stop the setup.
void RDZMachExceptionInit(RDZMachExceptionReadContext* context) {
  if (context == nullptr) return;
  if (!RDZUnlinkIfExists(context->path)) RDZSDKLogError("Unable to reset the mach exception file %s", strerror(errno));
  if (!RDZMachExceptionRegister(context)) {
    RDZSDKLogError("Unable to register mach exception handler");
    return;
  }
  if (!RDZMachExceptionThreadStart(context)) {
    RDZSDKLogError("Unable to start thread");
    // Without a thread to read the port, a faulting thread would wait for an answer that never
    // comes, so the earlier handlers are put back.
    RDZMachExceptionUnregister(&context->originalPorts, context->mask);
  }
}

// Creates the port, gives it a send right and swaps it in for the masked exceptions. The swap
// hands back the previous handlers in the same call, and they are kept in the context for
// RDZMachExceptionUnregister.
bool RDZMachExceptionRegister(RDZMachExceptionReadContext* context) {
  task_t task = mach_task_self();
  mach_port_name_t port = 0;
  kern_return_t result = mach_port_allocate(task, MACH_PORT_RIGHT_RECEIVE, &port);
  if (result != KERN_SUCCESS) {
    RDZSDKLogError("Error: mach_port_allocate failed %d", result);
    return false;
  }
  // The receive right alone is not enough: the kernel needs a send right to deliver exceptions,
  // and it is made here under the same port name.
  result = mach_port_insert_right(task, port, port, MACH_MSG_TYPE_MAKE_SEND);
  if (result != KERN_SUCCESS) {
    RDZSDKLogError("Error: mach_port_insert_right failed %d", result);
    mach_port_deallocate(task, port);
    return false;
  }
  context->port = port;
  context->mask = kRDZMachExceptionMask;
  RDZMachOriginalPorts& original = context->originalPorts;
  // The count works both ways: it goes in as the room in the arrays and comes back as the number
  // of entries filled.
  original.count = kRDZMaxExceptionPorts;
  result = task_swap_exception_ports(task, context->mask, port, kRDZMachExceptionBehavior, THREAD_STATE_NONE,
                                     original.masks, &original.count, original.ports,
                                     reinterpret_cast<exception_behavior_t*>(original.behaviors),
                                     reinterpret_cast<thread_state_flavor_t*>(original.flavors));
  if (result != KERN_SUCCESS) {
    RDZSDKLogError("Error: task_swap_exception_ports %d", result);
    // The count still held the arrays' capacity, which would pass for that many saved handlers.
    original.count = 0;
    return false;
  }
  for (uint32_t i = 0; i < original.count; ++i) {
    RDZSDKLogInfo("original 0x%x 0x%x 0x%x 0x%x", original.ports[i], original.masks[i],
                  static_cast<uint32_t>(original.behaviors[i]), static_cast<uint32_t>(original.flavors[i]));
  }
  return true;
}

// Starts the server detached, since nothing joins it, on the stack set aside in the read-only
// context. The pthread calls return their error instead of setting errno, hence strerror(error)
// throughout.
bool RDZMachExceptionThreadStart(RDZMachExceptionReadContext* context) {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) {
    RDZSDKLogError("pthread_attr_init %s", strerror(error));
    return false;
  }
  bool ok = false;
  error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (error != 0) {
    RDZSDKLogError("pthread_attr_setdetachstate %s", strerror(error));
  } else if (rdzContext.readonly == nullptr || rdzContext.readonly->machStack == nullptr ||
             (error = pthread_attr_setstack(&attributes, rdzContext.readonly->machStack, kRDZStackSize)) != 0) {
    // The error is still 0 when the context or its stack is missing, so EINVAL is logged for that
    // case.
    RDZSDKLogError("pthread_attr_setstack %s", strerror(error != 0 ? error : EINVAL));
  } else {
    pthread_t thread;
    error = pthread_create(&thread, &attributes, RDZMachExceptionServer, context);
    if (error != 0) {
      RDZSDKLogError("pthread_create %s", strerror(error));
    } else {
      context->thread = static_cast<uint64_t>(thread);
      ok = true;
    }
  }
  pthread_attr_destroy(&attributes);
  return ok;
}

// Puts back each saved handler and strikes its bits from the mask, then clears what is left. If
// the mask covers bad access and arithmetic and the one saved entry covers bad access, only
// arithmetic is set to the null port. A failed restore is logged, and the result reflects the last
// call alone.
bool RDZMachExceptionUnregister(RDZMachOriginalPorts* originalPorts, exception_mask_t mask) {
  task_t task = mach_task_self();
  for (uint32_t i = 0; i < originalPorts->count; ++i) {
    kern_return_t result = task_set_exception_ports(task, originalPorts->masks[i], originalPorts->ports[i],
                                                    originalPorts->behaviors[i], originalPorts->flavors[i]);
    if (result != KERN_SUCCESS) RDZSDKLogError("unable to restore original port: %d", result);
    mask &= ~originalPorts->masks[i];
  }
  kern_return_t result =
      task_set_exception_ports(task, mask, MACH_PORT_NULL, kRDZMachExceptionBehavior, THREAD_STATE_NONE);
  if (result != KERN_SUCCESS) {
    RDZSDKLogError("unable to unset unregistered mask: 0x%x", mask);
    return false;
  }
  return true;
}

// Serves one message at a time until a receive or a reply fails; the context must outlive the
// thread.
void* RDZMachExceptionServer(void* argument) {
  auto* context = static_cast<RDZMachExceptionReadContext*>(argument);
  // The platform keeps at most 15 characters of a thread name.
  if (pthread_setname_np(pthread_self(), kServerThreadName) != 0) {
    // The size counts the terminator, so the last 16 bytes are 15 characters and their closing
    // zero.
    char shortName[16];
    memcpy(shortName, kServerThreadName + sizeof kServerThreadName - 16, 16);
    pthread_setname_np(pthread_self(), shortName);
  }
  for (;;) {
    RDZMachExceptionMessage message;
    if (!RDZMachExceptionReadMessage(context, &message)) break;
    RDZMachExceptionDispatchMessage(context, &message);
    if (message.head.msgh_id == 0) break;  // the reply failed
  }
  RDZSDKLogError("Mach exception server thread exiting");
  return nullptr;
}

// Blocks without a timeout until a message arrives. With MACH_RCV_LARGE a message too big for the
// struct is reported as an error and left queued, which ends the server loop like any other
// failure.
bool RDZMachExceptionReadMessage(RDZMachExceptionReadContext* context, RDZMachExceptionMessage* message) {
  memset(message, 0, sizeof *message);
  mach_msg_return_t result = mach_msg(&message->head, MACH_RCV_MSG | MACH_RCV_LARGE, 0, sizeof *message, context->port,
                                      MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL);
  if (result != MACH_MSG_SUCCESS) {
    RDZSDKLogError("Error receiving mach_msg (%d)", result);
    return false;
  }
  RDZSDKLogInfo("Accepted mach exception message");
  RDZSDKLogInfo("Mach exception: 0x%x, count: %d, code: 0x%llx 0x%llx", static_cast<uint32_t>(message->exception),
                static_cast<int>(message->codeCnt), message->code[0], message->code[1]);
  return true;
}

// Handlers are withdrawn before recording: a fault inside the recording would otherwise be sent to
// this same busy thread and wait forever. The answer stays KERN_FAILURE unless every step
// succeeds. In Mach, success resumes the faulting thread, which faults again and now meets the
// restored handlers; failure passes the exception on.
void RDZMachExceptionDispatchMessage(RDZMachExceptionReadContext* context, RDZMachExceptionMessage* message) {
  kern_return_t answer = KERN_FAILURE;
  // An exception from another task is refused before any handler of this process is touched.
  if (message->task.name != mach_task_self()) {
    RDZSDKLogError("Mach exception task mis-match, returning failure");
  } else {
    RDZSDKLogInfo("Unregistering handler");
    if (!RDZMachExceptionUnregister(&context->originalPorts, context->mask)) {
      RDZSDKLogError("Failed to unregister");
    } else {
      RDZSDKLogInfo("Restoring original signal handlers");
      if (rdzContext.readonly == nullptr ||
          !RDZSignalSafeInstallPreexistingHandlers(&rdzContext.readonly->signal, -1, nullptr, nullptr)) {
        RDZSDKLogError("Failed to restore signal handlers");
      } else {
        RDZSDKLogInfo("Recording mach exception");
        if (RDZMachExceptionRecord(context, message)) {
          answer = KERN_SUCCESS;
        } else {
          RDZSDKLogError("Failed to record mach exception");
        }
      }
    }
  }
  // An id of 0 is the signal to RDZMachExceptionServer that the reply failed. It is set only after
  // the reply has derived its own id from the request's.
  if (!RDZMachExceptionReply(message, answer)) message->head.msgh_id = 0;
}

// Returns false only when the record file cannot be opened, which turns into a KERN_FAILURE
// answer.
bool RDZMachExceptionRecord(RDZMachExceptionReadContext* context, const RDZMachExceptionMessage* message) {
  if (RDZContextMarkAndCheckIfCrashed()) {
    RDZSDKLogError("Error: aborting mach exception handler because crash has already occurred");
    // Ends the process at once, without running exit handlers, so a second crash cannot write over
    // the first one's record.
    _exit(1);
  }
  // The marker first: a process killed while recording still tells the next launch it crashed.
  RDZCreateCrashedMarkerFile();
  RDZContextReleaseRecordSpace(false);
  RDZFile file;
  if (!RDZFileInitWithPath(&file, context->path, false)) {
    RDZSDKLogError("Unable to open mach exception file");
    return false;
  }
  writeSection(&file, context, message);
  RDZHandler(&file, message->thread.name, nullptr);
  RDZContextCloseRecord(&file, context->path);
  return true;
}

bool RDZMachExceptionReply(const RDZMachExceptionMessage* message, kern_return_t result) {
  mach_exception_raise_reply_t reply;
  memset(&reply, 0, sizeof reply);
  reply.Head.msgh_bits = message->head.msgh_bits & MACH_MSGH_BITS_REMOTE_MASK;
  reply.Head.msgh_remote_port = message->head.msgh_local_port;
  reply.Head.msgh_local_port = MACH_PORT_NULL;
  // Mach's interface convention numbers a reply 100 above its request, so 2405 is answered with
  // 2505; the kernel would not accept another id as the answer.
  reply.Head.msgh_id = message->head.msgh_id + 100;
  reply.NDR = NDR_record;
  reply.RetCode = result;
  RDZSDKLogInfo("Sending exception reply");
  mach_msg_return_t sent =
      mach_msg(&reply.Head, MACH_SEND_MSG, sizeof reply, 0, MACH_PORT_NULL, MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL);
  if (sent != MACH_MSG_SUCCESS) {
    RDZSDKLogError("mach_msg reply failed (%d)", sent);
    return false;
  }
  RDZSDKLogInfo("Exception reply delivered");
  return true;
}

void RDZMachExceptionCheckHandlers() {
  if (rdzContext.readonly != nullptr && rdzContext.readonly->debuggerAttached) return;
}
