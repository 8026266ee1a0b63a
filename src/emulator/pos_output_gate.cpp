/*
 * Holds a connection's output for a write of the log or of the state files and releases it once
 * that write is reported. BeforeSend tests both reasons for each frame, and EndRequest adds the
 * connections a handling sent to before its write began. GateMarks remember the log round, the
 * write and the request a connection was last listed for, so repeated frames add no second hold.
 */
#include "emulator/pos_output_gate.h"

#include "common/uncaught.h"
#include "emulator/traffic_log_writer.h"
#include "forecourt/forecourt.h"

namespace vantor::emulator {

void PosOutputGate::SetForecourt(forecourt::Forecourt* forecourt) {
  forecourt_ = forecourt;
  // The writes of another forecourt are numbered anew.
  auto held = std::move(forFiles_);
  forFiles_.clear();
  for (const auto& [write, connection] : held) Release(connection);
}

void PosOutputGate::BeginRequest() {
  inRequest_ = true;
  ++request_;
  sent_.clear();
  if (forecourt_) forecourt_->BeginHandling();
}

void PosOutputGate::EndRequest() {
  if (const std::uint64_t write = forecourt_ ? forecourt_->OutputWaitsFor() : 0; write != 0)
    for (const Held& connection : sent_)
      if (connection) HoldForFiles(*connection, write);
  inRequest_ = false;
  sent_.clear();
  if (forecourt_) forecourt_->BeginHandling();
}

void PosOutputGate::BeforeSend(net::TSimpleTCPClient& connection) {
  if (holdsForLog_ && log_.Holding() && connection.GateMarks[0] != logRound_) {
    connection.GateMarks[0] = logRound_;
    connection.HoldOutput();
    forLog_.emplace_back(&connection);
  }
  if (inRequest_ && connection.GateMarks[2] != request_) {
    connection.GateMarks[2] = request_;
    sent_.emplace_back(&connection);
  }
  if (const std::uint64_t write = forecourt_ ? forecourt_->OutputWaitsFor() : 0; write != 0)
    HoldForFiles(connection, write);
}

void PosOutputGate::HoldForFiles(net::TSimpleTCPClient& connection, std::uint64_t write) {
  // A connection marked 7 needs no hold for write 5 or 7; write 8 adds a hold and an entry of its
  // own, released separately.
  if (connection.GateMarks[1] >= write) return;
  connection.GateMarks[1] = write;
  connection.HoldOutput();
  forFiles_.emplace_back(write, &connection);
}

void PosOutputGate::Release(const Held& connection) {
  if (!connection) return;
  // A connection that cannot take what waited is dropped and reported; the others go on.
  GuardEvent([&] { connection->ReleaseOutput(); });
}

void PosOutputGate::LogWritten() {
  // The round moves on before anything is released, so a connection sent a new frame meanwhile can
  // be listed again.
  ++logRound_;
  std::vector<Held> held;
  held.swap(forLog_);
  for (const Held& connection : held) Release(connection);
  // The list's room is kept from turn to turn.
  held.clear();
  if (forLog_.empty()) forLog_.swap(held);
}

void PosOutputGate::FilesWritten(std::uint64_t upTo) {
  while (!forFiles_.empty() && forFiles_.front().first <= upTo) {
    const Held connection = forFiles_.front().second;
    // Taken off before the release, which may itself change the queue.
    forFiles_.pop_front();
    Release(connection);
  }
}

}  // namespace vantor::emulator
