// The end of the process for the dispatch layer.
//
//   int main() { ...; DispatchDrainAllAndStop(); return status; }
//
// Called by the process entry on the main thread before it returns: pending deadlines are dropped
// (a timer never fires past the process's end) except deferred work that must not be lost
// (DispatchQueue::asyncAfterOrAtExit), which runs now; every queued block runs (the main thread
// pumps the main queue meanwhile, so a block may still sync onto it), then the worker threads are
// parked for good (ThreadPark.h): they end with the process, without each freeing its stacks.
// Afterwards no other thread runs while static objects are destroyed: blocks dispatched then are
// kept and never run, deadlines are dropped.
//
// A layer whose work can hold the drain back (a network transfer waiting on a slow peer) registers
// a handler with DispatchAddProcessEndHandler: the handlers run first, on the calling thread, and
// each bounds its layer's work so that the drain ends soon.
//
// whenIdle, when given, runs on the calling thread once everything queued has run, before the
// workers stop; what it queues in turn runs too. The process lets go of state there that the
// queued work still uses (the SDK apps, whose work in flight would otherwise find them gone).
#pragma once

#include <functional>

//
// A layer that holds something back while the process runs (repeats of a log line counted for a
// later report) registers a handler with DispatchAddProcessDrainedHandler: those run on the calling
// thread once everything queued has run, before the deferred writes held to run last (so that what
// they report joins those writes), and again once everything else has run (after whenIdle's work
// too), before the workers stop.
void DispatchDrainAllAndStop(const std::function<void()>& whenIdle = {});
// Runs the main queue (when called on the main thread) until neither it nor the worker pool has
// anything queued or running, stopping nothing: for a process that waits for its own background
// work before it goes on (a benchmark before its clock starts). False when seconds of real time
// (WorkerPool::kForever: no bound) ended the wait first. A deadline still to come is not work.
bool DispatchRunUntilIdle(double seconds);
void DispatchAddProcessEndHandler(std::function<void()> handler);
// True once DispatchDrainAllAndStop has begun (before its handlers run): work that would wait on
// something outside the process (another process's lock) stops waiting from then on.
bool DispatchHasProcessEndBegun();
void DispatchAddProcessDrainedHandler(std::function<void()> handler);
