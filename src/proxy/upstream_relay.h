#pragma once
// Proxy mode: every POS connection of a server's channels is relayed to the same port of
// another controller (the upstream), frame for frame in both directions. Each POS
// connection opens one upstream connection when it connects and closes it when it goes;
// an upstream that does not answer its connect in time, or that closes, closes the POS
// connection. The frames from the POS reach the relay through the server's receive path
// (logged, watched, kept, faults applied); those from the upstream are cut with the wire
// layer's frame reader and sent with the server's SendToClient (a reply to a request
// this link relayed with SendReply), so that the log, the observers and the faults see
// both directions as they see the server's own traffic.
//
// Nothing here blocks: the upstream is an IPv4 address (a host name is resolved once,
// before the program starts), connects are non-blocking, and every queue is bounded.
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "common/types.h"
#include "protocol/frame_relay.h"

namespace vantor::net {
class TSimpleTCPClient;
}
namespace vantor::protocol {
class TProtocolServer;
}
namespace vantor::proxy {

// How long an upstream connection may take to be made before its POS connection is closed.
inline constexpr int kUpstreamConnectTimeoutMs = 5000;
// Requests of one link whose replies are awaited, kept to match a reply with the request it
// answers (the oldest are forgotten past it: their replies pass unmatched).
inline constexpr std::size_t kMaxAwaitedReplies = 64;

class UpstreamRelay final : public QObject, public protocol::FrameRelay {
  Q_OBJECT

 public:
  // address: the upstream's IPv4 address; channel n connects to its port basePort + n.
  UpstreamRelay(protocol::TProtocolServer& server, std::string address, std::uint16_t basePort,
                int connectTimeoutMs = kUpstreamConnectTimeoutMs);
  ~UpstreamRelay() override;
  UpstreamRelay(const UpstreamRelay&) = delete;
  UpstreamRelay& operator=(const UpstreamRelay&) = delete;

  void Opened(wire::Peer& peer) override;
  void Relay(wire::Peer& peer, std::span<const std::uint8_t> frame) override;
  void Closed(wire::Peer& peer) override;

  // The POS connections relayed now.
  std::size_t LinkCount() const { return links_.size(); }

 private:
  struct Link;
  Link* Find(const wire::Peer* peer) const;
  void Connected(const wire::Peer* key);
  void FromUpstream(const wire::Peer* key, std::span<const std::uint8_t> bytes);
  void Deliver(Link& link, std::span<const std::uint8_t> frame);
  // Ends a link for a reason: the reason is logged, the POS connection closed.
  void Fail(const wire::Peer* key, const std::string& why);
  // Forgets a link and lets its upstream connection go (freed once the current event is over).
  void Drop(const wire::Peer* key);

  protocol::TProtocolServer& server_;
  std::string address_;
  std::uint16_t basePort_;
  int connectTimeoutMs_;
  std::unordered_map<const wire::Peer*, std::unique_ptr<Link>> links_;
};

}  // namespace vantor::proxy
