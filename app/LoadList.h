// The process's load list: every SDK library registers its classes and runs its start-up hooks
// here, once, before anything asks the object runtime for a class by name.
#pragma once

void corvantisLoadClasses();

// The process's settings for the memory allocator and SQLite, made first in main (and by a program that
// runs the SDKs as the application does) before anything allocates much or opens a store.
void corvantisConfigureProcess();
