#pragma once
// Bytes that must reach a file even when the process dies of a fatal signal before they
// are written the usual way. A writer that holds lines back (TLogToFile::HoldTwoLines)
// sets them aside in a slot; should SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT end the
// process meanwhile, the handler writes the bytes of every slot to its descriptor and
// then lets the signal take its course as if the handler had not been there (the earlier
// disposition: as a rule the default, which ends the process with a core dump).
//
// Everything the handler touches is in place before a slot is set: the slots are a fixed
// table of lock-free atomics, the bytes stay where their owner keeps them until it
// clears the slot, and the handler runs on an alternate stack of its own, so a stack
// overflow reaches it too. It calls nothing but write, sigaction and raise, which are
// async-signal-safe. SIGKILL cannot be caught: bytes set aside when it comes are lost.
#include <cstddef>

namespace vantor::logging {

class FatalSignalSlot {
 public:
  FatalSignalSlot() = default;
  ~FatalSignalSlot();  // clears the slot and gives it back to the table
  FatalSignalSlot(const FatalSignalSlot&) = delete;
  FatalSignalSlot& operator=(const FatalSignalSlot&) = delete;

  // From now until Clear (or the next Set), a fatal signal writes size bytes from data to
  // the descriptor fd; the bytes must stay unchanged where they are until then. The first
  // Set of a slot takes one of the table's entries and, the first time in the process,
  // installs the handler. Returns false, and sets nothing aside, when the table is full.
  bool Set(int fd, const char* data, std::size_t size);
  // The bytes are no longer the handler's to write (written the usual way, or dropped).
  void Clear();

 private:
  int index_ = -1;  // entry of the table, -1 until the first Set
};

}  // namespace vantor::logging
