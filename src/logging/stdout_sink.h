#pragma once
// A copy of log lines for a descriptor that someone else reads: standard output, where a
// container's log, a CI job's service log or a terminal takes them. It must never hold
// the event loop up for long nor end the program, whatever the reader does:
//  - lines wait in memory (up to maxPending bytes) and go out as the descriptor takes
//    them, whole lines at a time, each write at most PIPE_BUF bytes after poll said the
//    descriptor is writable, so that a write to a pipe or socket does not block;
//  - past maxPending, new lines are dropped and counted (a reader that has fallen behind
//    gets the lines again once it catches up);
//  - a reader that has gone (EPIPE, a descriptor that is not open) ends the copy: every
//    line from then on is dropped and counted. SIGPIPE is held off while this writes, so
//    a closed pipe never kills the program.
// Used from one thread; nothing is locked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::logging {

class StdoutSink {
 public:
  static constexpr std::size_t kDefaultMaxPending = 1u << 20;

  explicit StdoutSink(int fd, std::size_t maxPending = kDefaultMaxPending);

  // Appends whole lines (text ending in '\n'). They wait until Flush.
  void Add(std::string_view lines);
  // Writes what the descriptor takes now, without waiting; true when nothing is left.
  bool Flush();
  // Flush, waiting up to timeoutMs in all for the reader to take the rest (at closing,
  // when no event loop waits); what is left then is dropped.
  void Drain(int timeoutMs);

  int fd() const { return fd_; }
  bool Waiting() const { return head_ < pending_.size(); }
  // The reader has gone: nothing more is written.
  bool Closed() const { return closed_; }
  // Lines dropped so far (the reader behind by maxPending bytes, or gone).
  std::uint64_t DroppedLines() const { return dropped_; }

 private:
  void Drop(std::string_view lines);
  void Close();

  int fd_;
  std::size_t maxPending_;
  bool regular_ = false;  // a regular file: writable at any time, whole blocks at once
  bool closed_ = false;
  std::string pending_;
  std::size_t head_ = 0;  // bytes of pending_ written already
  std::uint64_t dropped_ = 0;
};

}  // namespace vantor::logging
