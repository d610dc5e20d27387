// The process's load list: every SDK library registers its classes and runs its start-up hooks
// here, once, before anything asks the object runtime for a class by name.
#pragma once

void corvantisLoadClasses();
