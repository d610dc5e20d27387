// The end of the process for the dispatch layer.
//
//   int main() { ...; DispatchDrainAllAndStop(); return status; }
//
// Called by the process entry on the main thread before it returns: pending deadlines are dropped
// (a timer never fires past the process's end) except deferred work that must not be lost
// (DispatchQueue::asyncAfterOrAtExit), which runs now; every queued block runs (the main thread
// pumps the main queue meanwhile, so a block may still sync onto it), then the worker threads are
// joined.
// Afterwards no other thread runs while static objects are destroyed: blocks dispatched then are
// kept and never run, deadlines are dropped.
#pragma once

void DispatchDrainAllAndStop();
