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
