#pragma once
// The output gate of the POS channels (net::OutputGate): what is sent to a POS waits until
// what it tells of is recorded.
//  - The traffic log: while entries of the turn wait for their one write
//    (traffic_log_writer.h), every connection that is sent a frame is held until that
//    write, so the entry of a frame is in the file before the POS can see the frame.
//  - The state files: a frame sent while what the forecourt is doing waits for a write of
//    its state files (a booked sale, a cleared one, new prices: see
//    Forecourt::OutputWaitsFor) is held until the write is on disk, so a POS is never told
//    of a sale, a clear or a price before a crash would find it in the files. What a
//    request's handling sent before it wrote (a clear's reply goes out before the clear)
//    waits too: when the handling ends with a write under way, every connection it sent
//    something is held until that write (its frames still wait for the log then). Only
//    the connections sent such frames wait (the one whose request did it, the listeners
//    of the broadcasts it made); the others are served meanwhile.
// A connection's frames keep their order: what follows a held frame waits behind it.
//
// The control API's connections pass a gate of their own that holds for the state files
// only (forLog false: the API's answers are not in the traffic log): the answer to a
// request that booked a sale (a dispense) leaves once the sale is on disk, as a POS's
// message does.
#include <QPointer>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "net/simple_tcp.h"

namespace vantor::forecourt {
class Forecourt;
}

namespace vantor::emulator {

class TrafficLogWriter;

class PosOutputGate final : public net::OutputGate {
 public:
  PosOutputGate(const TrafficLogWriter& log, bool forLog) : log_(log), holdsForLog_(forLog) {}
  PosOutputGate(const PosOutputGate&) = delete;
  PosOutputGate& operator=(const PosOutputGate&) = delete;

  // The forecourt whose writes frames wait for (null: none); what waited for the one
  // before is let go.
  void SetForecourt(forecourt::Forecourt* forecourt);

  // A request's handling begins and ends (the protocol server's log callbacks say so).
  void BeginRequest();
  void EndRequest();

  void BeforeSend(net::TSimpleTCPClient& connection) override;
  // The log's waiting entries have been written: what waited for them goes.
  void LogWritten();
  // The forecourt's writes up to this one are done: what waited for them goes.
  void FilesWritten(std::uint64_t upTo);
  // Connections held now, for either reason (a connection held for both counts twice).
  std::size_t Holding() const { return forLog_.size() + forFiles_.size(); }

 private:
  using Held = QPointer<net::TSimpleTCPClient>;
  static void Release(const Held& connection);
  // Holds a connection until the forecourt's write `write` is done.
  void HoldForFiles(net::TSimpleTCPClient& connection, std::uint64_t write);

  const TrafficLogWriter& log_;
  const bool holdsForLog_;  // holds for the traffic log's write too
  forecourt::Forecourt* forecourt_ = nullptr;
  std::uint64_t logRound_ = 1;  // which of the log's writes the connections held now wait for
  std::vector<Held> forLog_;
  std::deque<std::pair<std::uint64_t, Held>> forFiles_;  // by the write waited for, oldest first
  bool inRequest_ = false;
  std::uint64_t request_ = 1;  // which request the connections in `sent_` were sent frames by
  std::vector<Held> sent_;
};

}  // namespace vantor::emulator
