// The process's load list: every SDK library registers its classes and runs its start-up hooks
// here, once, before anything asks the object runtime for a class by name.
#pragma once

void corvantisLoadClasses();

// The process's settings for the memory allocator and SQLite, made first in main (and by a program that
// runs the SDKs as the application does) before anything allocates much or opens a store.
void corvantisConfigureProcess();
// The allocator's part of them alone: the heap set up as the application's (a benchmark's reference
// runs on the same heap as the application it is measured against).
void corvantisConfigureHeap();
