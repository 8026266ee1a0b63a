#pragma once
// Memory the program has freed is given back to the system. The C library keeps freed
// memory for the next allocations; after a burst (megabytes queued for slow readers, then
// their connections gone) most of it stays resident unless it is given back.

namespace vantor {

// Gives back to the system the free memory of the C library's heap (glibc's malloc_trim);
// does nothing where the library has no such call. Costs a walk over the heap: for after a
// burst, not for every event.
void GiveBackFreeMemory();

}  // namespace vantor
