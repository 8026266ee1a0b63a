#pragma once
// A reserve of descriptors for the moment the process has none left.
//
// A few descriptors are held open on /dev/null. When an open or an accept fails for want
// of a descriptor (EMFILE, ENFILE), one of them is closed to make room and the call is
// tried again; the spare is opened again as soon as the descriptor so taken is closed.
// So a file that a sale needs is always opened, however many connections a client has
// opened, and a listening socket can still take a waiting connection and close it
// instead of leaving it in the queue (as Redis and nginx do).
//
// The reserve is empty until FillDescriptorReserve is called (the program does at start);
// with it empty, every call behaves as the plain system call. Safe from any thread (the
// state files are written by a thread of their own).
#include <sys/types.h>

namespace vantor {

// Holds `count` spares: opens them as far as the process has room, or closes those past
// the count.
void FillDescriptorReserve(int count);
// The spares held now, and how many are wanted.
int SpareDescriptors();
int WantedSpareDescriptors();
// Closes one spare; false when none is held.
bool ReleaseSpareDescriptor();
// Opens the spares that were closed, as far as the process has room again. Cheap when
// none is missing.
void RefillDescriptorReserve();
// Whether an errno says the process or the system is out of descriptors.
bool OutOfDescriptors(int err);

// ::open, retried once from the reserve when the process is out of descriptors.
int OpenWithReserve(const char* path, int flags, mode_t mode = 0);

}  // namespace vantor
