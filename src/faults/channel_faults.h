#pragma once
// The channel faults at work, applied to the frames and connections of the current
// protocol server: delay, split, corrupt, drop, silent, disconnect, refuse, reject, reply,
// duplicate, reorder, bandwidth, cut, close and halfOpen, and the refusals of an enforced
// offline or error point. While no such fault is listed (and nothing held back is still
// waiting) the server runs without this interceptor and pays nothing for it.
//
// Frames held back (delay, bandwidth) or cut into pieces (split) wait in a queue per
// connection, so whatever is sent to one POS keeps its order: a frame that is not delayed
// itself waits behind one that is. Every wait is measured on the registry's clock and is
// never shorter than asked (fault_clock.h): a piece leaves no sooner than its frame's delay
// after the frame was handed over, and no sooner than the gap after the piece before it
// on the connection left.
//
// What the faults keep for a connection (its queue, when its last piece left, the bytes a
// cut fault has counted, a frame a reorder fault holds, the waits of a close) ends with
// the connection.
//
// A fault with a match acts on a frame the match describes. A frame sent to a client
// while its request is handled is that request's reply: the match is then held against
// the request (dir "rx"), so {"name": "AuthorizeRequest", "fp": 3} aims at the reply to
// an authorisation of point 3. Any other frame is matched as itself (dir "tx").
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "faults/fault_clock.h"
#include "faults/fault_registry.h"
#include "matching/match.h"
#include "wire/decoder/frame_decoder.h"
#include "wire/frame_interceptor.h"
#include "wire/peer.h"

namespace vantor::protocol {
class TProtocolServer;
}

namespace vantor::faults {

class ChannelFaults : public QObject, public wire::FrameInterceptor {
  Q_OBJECT

 public:
  explicit ChannelFaults(FaultRegistry& registry);
  ~ChannelFaults() override;

  // The server whose channels the faults act on; null while there is none. Frames still
  // waiting for the previous server's connections are forgotten.
  void SetServer(protocol::TProtocolServer* server);
  // The decimal places frames are decoded with when a match names fields.
  void SetDecimals(std::function<wire::DecimalPlaces()> decimals) { decimals_ = std::move(decimals); }

  bool Request(int channel, wire::Peer& client, std::span<const std::uint8_t> frame) override;
  void RequestEnd(int channel, wire::Peer& client) override;
  void Send(int channel, wire::Peer& client, const TData& frame) override;
  void Broadcast(int channel, const TData& frame) override;
  bool Accept(int channel, wire::Peer& client) override;

  // How many connections the faults keep something for (a queue, when its last piece
  // left, a cut's counts, a held frame); each is forgotten as its connection goes.
  std::size_t ConnectionsKept() const { return links_.size(); }

 private:
  using Nanos = std::chrono::nanoseconds;
  struct Piece {
    TData bytes;
    Nanos due;  // not before this, on the clock
    Nanos gap;  // nor sooner than this after the piece before it left
  };
  struct Outbox {
    QPointer<wire::Peer> conn;
    std::deque<Piece> pieces;
  };
  // What the faults know of a connection besides its queue, for as long as it lives.
  struct Link {
    std::optional<Nanos> lastPiece;    // when a piece of its queue last left
    std::map<int, long long> cutSent;  // bytes sent since each cut fault came, by fault id
  };
  // A frame as the faults look at it: decoded once, and only when a match asks.
  struct Seen {
    const TData* bytes = nullptr;
    std::span<const std::uint8_t> span;
    matching::Subject subject;
    std::optional<wire::DecodedFrame> decoded;
    std::string client;
  };
  // The request being handled, whose replies the frames sent to its client are.
  struct Current {
    QPointer<wire::Peer> client;
    int channel = 0;
    TData frame;
  };

  // Sets or clears the server's interceptor as faults come and go; pauses and resumes
  // reading for half-open connections; sends what reorder faults hold once one is taken
  // off or expires.
  void Update();
  void OnAdded(const Fault& fault);
  static bool Matches(const Fault& fault, int channel, const wire::Peer& client);
  // Listed, switched on, and on this channel and client.
  bool Applies(const Fault& fault, int channel, const wire::Peer& client) const;
  // And, when it has a match, the frame is one it describes.
  bool Aimed(const Fault& fault, Seen& seen);
  bool AnyFaultOn(int channel) const;
  bool HalfOpen(int channel, const wire::Peer& client) const;
  // Tells the registry what the fault did, and to which connection and frame.
  void Report(const Fault& fault, const QString& what, int channel = 0, const wire::Peer* client = nullptr,
              std::span<const std::uint8_t> frame = {});
  Seen Look(int channel, const wire::Peer& client, std::span<const std::uint8_t> frame, matching::Dir dir,
            bool broadcast);
  const wire::DecodedFrame& Decoded(Seen& seen);
  // Answers a request with a body of the fault's choosing instead of handling it.
  void Answer(wire::Peer& client, const TData& body);
  // Applies the faults to one frame for one connection; false when it is not sent.
  bool Deliver(int channel, wire::Peer& client, const TData& frame, bool reply);
  // Sends now, or queues behind what waits for the connection.
  void Transmit(wire::Peer& client, TData bytes, Nanos delay, int pieceBytes, Nanos gap);
  // When the next piece of a queue may leave.
  Nanos Due(wire::Peer* key, const Piece& piece) const;
  // Sends every piece whose time has come, then sets the timer for the next one.
  void FlushDue();
  void ArmFlush();
  // The connection's link, watched so that it (and all else kept for the connection)
  // goes when the connection does.
  Link& LinkOf(wire::Peer& client);
  void Forget(wire::Peer* key);
  // Waits up to `within` on the clock for `ready` (empty: for the time only), then calls
  // `done(ready)`; the wait ends with the connection.
  void Wait(wire::Peer& client, Nanos within, std::function<bool()> ready, std::function<void(bool)> done);
  // Sends bytes on a connection, cutting it when a cut fault's bytes are reached.
  void SendNow(wire::Peer& client, const std::uint8_t* data, std::size_t size);
  // Closes a connection as a close fault says (reset, orderly), or as ever.
  void CloseConnection(int channel, wire::Peer& client);

  FaultRegistry& registry_;
  protocol::TProtocolServer* server_ = nullptr;
  std::function<wire::DecimalPlaces()> decimals_;
  std::map<wire::Peer*, Outbox> outboxes_;
  std::map<wire::Peer*, Link> links_;
  std::map<int, long long> counters_;                                   // frames a corrupt or drop fault has counted
  std::map<wire::Peer*, std::pair<QPointer<wire::Peer>, TData>> held_;  // reorder
  bool releaseHeld_ = false;
  std::vector<QPointer<wire::Peer>> closing_;
  std::optional<Current> current_;
  QTimer flushTimer_;
  std::mt19937 rng_;
};

}  // namespace vantor::faults
