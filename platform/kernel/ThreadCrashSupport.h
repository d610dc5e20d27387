// What every thread needs for crash capture: an alternate signal stack of its own (so a stack
// overflow can still run a signal handler) and a slot naming the dispatch queue whose work it runs
// (read at crash time through thread_identifier_info). Every thread of the process is prepared
// as it starts, whoever creates it: this layer defines the process's pthread_create (in front of
// the C library's, as it does dlopen), which std::thread and every library use; the platform
// layer's own threads also call ThreadCrashSupportPrepareCurrentThread, and the main thread is
// prepared before main runs.
#pragma once

// Installs a fresh alternate signal stack (with a guard page below it) on the calling thread unless
// it already has one, and registers the thread's queue slot. Idempotent; released when the thread ends.
void ThreadCrashSupportPrepareCurrentThread();

// Sets the label of the queue whose work the calling thread runs now (null when none) and returns
// the previous one. The text must stay alive while it is set.
const char* ThreadCrashSupportSetQueueLabel(const char* label);

// The address of the thread's queue slot (a const char* holding the current label), or 0 when the
// thread never registered one. Lock-free; safe in a signal handler.
unsigned long long ThreadCrashSupportQueueSlotAddress(unsigned thread);
