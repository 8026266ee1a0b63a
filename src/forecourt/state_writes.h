#pragma once
// The forecourt's writes of its state files (the ring, its counter and side file, the
// points' states, the running fuellings, the prices), handed to the data folder's writer
// (common/state_writer.h) one batch per turn of the event loop: every write a turn makes
// (its sales, clears, saves) goes into one batch, handed over when the turn is over
// (group commit). So the disk is asked once for all a turn wrote, and what a turn sends
// that tells of one of its writes waits for one batch: the number Add returns is the
// batch's, known before it is handed over.
//
// Without a thread each write is handed over at once, and done before Add returns.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/state_writer.h"
#include "common/turn_end.h"

namespace vantor::forecourt {

class StateWrites {
 public:
  StateWrites(bool threaded, std::function<void(const WriterReport&)> onReport);
  // What this turn gathered is handed over; the writer writes what waits before it goes.
  ~StateWrites();
  StateWrites(const StateWrites&) = delete;
  StateWrites& operator=(const StateWrites&) = delete;

  // Adds writes to this turn's batch; returns the batch's number.
  std::uint64_t Add(std::vector<FileWrite> writes);
  // The batch the next write added goes into.
  std::uint64_t next() const { return writer_.submitted() + 1; }
  // Hands this turn's batch over now.
  void Commit();

  // The writer's own, after what this turn gathered is handed over.
  void Retry();
  void Drain();
  std::string WriteNow(std::vector<FileWrite> batch);
  void DropWaiting();
  void Pause(bool paused) { writer_.Pause(paused); }

 private:
  StateWriter writer_;
  std::vector<FileWrite> open_;  // this turn's batch, not handed over yet
  TurnEnd commit_{[this] { Commit(); }};
};

}  // namespace vantor::forecourt
