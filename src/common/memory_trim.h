#pragma once
// Gives the memory that the allocator holds free back to the system. After a burst (a
// thousand connections each holding a frame's beginning, a client whose queue filled)
// the freed blocks lie scattered in the heap, and the allocator keeps them: the resident
// size would stay at the burst's height. glibc's malloc_trim releases every free page,
// wherever it lies. It walks the heap, so it is called after large frees, not often.
namespace vantor {

void ReturnFreeMemory();

}  // namespace vantor
