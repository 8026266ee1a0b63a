#pragma once
// The channel faults at work on the frames and connections of the emulator's protocol
// server: the requests coming toward the controller, the replies and broadcasts going to
// the POS, new connections and closing ones. What each fault does is its kind's (kind.h);
// this runs the kinds' acts at each stage, on the links of the server's connections,
// and carries out what they ask (frames held, cut in pieces, repeated or kept back, links
// closed). While no fault acts on the channels (and nothing held back is still waiting)
// the server runs without this interceptor and pays nothing for it.
//
// Frames held back (delay, bandwidth) or cut into pieces (split) wait in a queue per
// connection, so whatever is sent to one POS keeps its order: a frame that is not delayed
// itself waits behind one that is. Every wait is measured on the registry's clock and is
// never shorter than asked (fault_clock.h): a piece leaves no sooner than its frame's delay
// after the frame was handed over, and no sooner than the gap after the piece before it
// on the connection left.
//
// What the faults keep for a connection (its queue, when its last piece left, a cut's
// counts, a frame a reorder holds) lives on the connection (link_state.h) and ends with
// it; so do the waits of a close.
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
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "faults/fault_clock.h"
#include "faults/fault_registry.h"
#include "faults/link.h"
#include "wire/decoder/frame_decoder.h"
#include "wire/frame_interceptor.h"

namespace vantor::protocol {
class TProtocolServer;
}

namespace vantor::faults {

class LinkState;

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
  void SendReply(int channel, wire::Peer& client, const TData& frame, std::span<const std::uint8_t> request) override;
  void Broadcast(int channel, const TData& frame) override;
  bool Accept(int channel, wire::Peer& client) override;

  // How many connections the faults keep something for (a queue, when its last piece
  // left, a cut's counts, a held frame); each is forgotten as its connection goes.
  std::size_t ConnectionsKept() const { return kept_.size(); }

 private:
  class Connection;  // one of the server's connections as a link (connection_link.h)
  using Nanos = std::chrono::nanoseconds;
  // The request being handled, whose replies the frames sent to its client are.
  struct Current {
    QPointer<wire::Peer> client;
    TData frame;
  };

  // Sets or clears the server's interceptor as faults come and go; pauses and resumes
  // reading for muted connections; sends what reorder faults hold once one lets go.
  void Update();
  void SwitchedOn(const Fault& fault);
  // Listed, switched on, and on this channel and client (a point fault: anywhere).
  bool Applies(const Fault& fault, int channel, const wire::Peer& client) const;
  bool AnyFaultOn(int channel) const;
  bool Muted(int channel, const wire::Peer& client) const;
  // The faults that apply to a link now (connection_link.h).
  struct Applying;
  Applying ApplyingTo(const Connection& link) const;
  // Applies the faults to one frame for one connection; false when it is not sent.
  bool Deliver(int channel, wire::Peer& client, const TData& frame, bool reply);
  // Sends now, or queues behind what waits for the connection.
  void Transmit(wire::Peer& client, TData bytes, Nanos delay, int pieceBytes, Nanos gap);
  // Sends bytes on a connection as the faults that meter it allow.
  void SendNow(wire::Peer& client, const std::uint8_t* data, std::size_t size);
  // When the next piece of a queue may leave.
  Nanos Due(const LinkState& state) const;
  // Sends every piece whose time has come, then sets the timer for the next one.
  void FlushDue();
  void ArmFlush();
  // Whether pieces wait in the faults' queue for the connection; whether anything waits
  // there or is held.
  static bool Queued(const wire::Peer& client);
  static bool Waiting(const LinkState& state);
  // What the faults keep for a connection, made on first use.
  LinkState& StateOf(wire::Peer& client);
  void Forget(LinkState& state);
  void ForgetAll();
  // Waits up to `within` on the clock for `ready` (empty: for the time only), then calls
  // `done(ready)`; the wait ends with the connection.
  void Wait(wire::Peer& client, Nanos within, std::function<bool()> ready, std::function<void(bool)> done);

  FaultRegistry& registry_;
  protocol::TProtocolServer* server_ = nullptr;
  std::function<wire::DecimalPlaces()> decimals_;
  std::vector<LinkState*> kept_;
  bool releaseHeld_ = false;
  std::vector<QPointer<wire::Peer>> closing_;
  std::optional<Current> current_;
  QTimer flushTimer_;
  std::mt19937 rng_;
};

}  // namespace vantor::faults
