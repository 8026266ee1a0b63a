#pragma once
// The hook through which a server hands its POS connections to another controller (the
// proxy): while a relay is set, every frame a POS sends is logged, watched, kept and passed
// through the interceptor as always, then given to the relay instead of a request handler,
// and the server sends no heartbeat of its own. The relay sends what comes back with
// TProtocolServer::SendToClient or SendReply, so that the log, the observers and the
// faults see it as they see the server's own replies.
#include <cstdint>
#include <span>

namespace vantor::wire {
class Peer;
}
namespace vantor::protocol {

class FrameRelay {
 public:
  virtual ~FrameRelay() = default;
  // A POS connected to one of the channels (peer.channel()).
  virtual void Opened(wire::Peer& peer) = 0;
  // A whole frame from that POS, SOH to ETX; valid only during the call.
  virtual void Relay(wire::Peer& peer, std::span<const std::uint8_t> frame) = 0;
  // The POS connection has gone; the peer is not used after the call.
  virtual void Closed(wire::Peer& peer) = 0;
};

}  // namespace vantor::protocol
