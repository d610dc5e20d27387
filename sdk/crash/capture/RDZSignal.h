// Fatal-signal capture on an alternate stack, handing the signal on to the handlers installed before.
#pragma once

#include <signal.h>

#include "sdk/crash/capture/RDZContext.h"

// The handled signals in table order (also the index of the saved previous actions).
extern const int kRDZFatalSignals[kRDZSignalCount];

void RDZSignalNameLookup(int signal, const char** name, const char** codeName);
void RDZSignalInitialize(RDZSignalReadContext* context);
void RDZSignalInstallAltStack(RDZSignalReadContext* context);
void RDZSignalCheckHandlers();
void RDZSignalHandler(int signal, siginfo_t* info, void* userContext);
void RDZSignalSafeRemoveHandlers(bool includingAbort);
bool RDZSignalSafeInstallPreexistingHandlers(RDZSignalReadContext* context, int signal, siginfo_t* info,
                                             void* userContext);
// Ends the process with the signal by its default action, at once, from the calling thread: the
// other threads stay where they are, and a fault is not run again. Returns only when the signal could
// not end the process.
void RDZSignalEndProcessWith(int signal);
