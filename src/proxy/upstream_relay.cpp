#include "proxy/upstream_relay.h"

#include <QPointer>
#include <utility>

#include "common/uncaught.h"
#include "net/simple_tcp.h"
#include "protocol/protocol_server.h"
#include "wire/frame_codec.h"
#include "wire/frame_reader.h"
#include "wire/peer.h"

namespace vantor::proxy {
namespace {

// Body byte i of a frame, -1 when the frame is too short or the byte is no nibble pair.
int BodyByte(std::span<const std::uint8_t> frame, std::size_t i) {
  const std::size_t at = wire::kBodyOffset + 2 * i;
  if (frame.size() < at + 3) return -1;  // the pair and the ETX after it
  return wire::DecodeNibblePair(frame[at], frame[at + 1]);
}

// Whether `reply` answers `request`: its code byte is the request's code + 0x80, or it is
// the rejection reply (code 0x80) naming the request's code.
bool Answers(std::span<const std::uint8_t> reply, std::span<const std::uint8_t> request) {
  const int code = BodyByte(request, 1);
  const int replyCode = BodyByte(reply, 1);
  if (code < 0 || replyCode < 0 || wire::FrameFault(reply) != nullptr) return false;
  if (replyCode == 0x80) return BodyByte(reply, 3) == code;
  return replyCode == code + 0x80;
}

}  // namespace

struct UpstreamRelay::Link {
  QPointer<wire::Peer> peer;
  // Owned by the link, freed with deleteLater: the link may end inside one of its events.
  net::TSimpleTCPClient* upstream = nullptr;
  QTimer connectTimer;
  bool connected = false;
  // What the POS sent before the upstream connection was made.
  TData early;
  // The upstream's bytes carried from one read to the next (the beginning of a frame).
  std::vector<std::uint8_t> carried;
  // The requests relayed whose replies have not come back, oldest first.
  std::deque<TData> awaited;
};

UpstreamRelay::UpstreamRelay(protocol::TProtocolServer& server, std::string address, std::uint16_t basePort,
                             int connectTimeoutMs)
    : server_(server), address_(std::move(address)), basePort_(basePort), connectTimeoutMs_(connectTimeoutMs) {}

UpstreamRelay::~UpstreamRelay() {
  // No event of a link runs now: its connection goes at once (the event loop may be over).
  for (auto& [peer, link] : links_) {
    link->upstream->SetMonitorActive(false);
    link->upstream->Disconnect();
    delete link->upstream;
  }
}

UpstreamRelay::Link* UpstreamRelay::Find(const wire::Peer* peer) const {
  const auto it = links_.find(peer);
  return it == links_.end() ? nullptr : it->second.get();
}

void UpstreamRelay::Opened(wire::Peer& peer) {
  const wire::Peer* key = &peer;
  auto link = std::make_unique<Link>();
  link->peer = &peer;
  auto* upstream = new net::TSimpleTCPClient();
  link->upstream = upstream;
  upstream->Name = "upstream APC" + std::to_string(peer.channel());
  upstream->SetHost(address_);
  upstream->SetPort(static_cast<std::uint16_t>(basePort_ + peer.channel()));
  upstream->OnConnected = [this, key](QObject*) { Connected(key); };
  upstream->OnRead = [this, key](QObject*, net::TStream bytes) { FromUpstream(key, bytes); };
  upstream->OnConnectionLost = [this, key](QObject*) { Fail(key, "the controller closed the connection"); };
  upstream->OnError = [this, key](QObject*, int, int code, const std::string& text) {
    Fail(key, "error " + std::to_string(code) + " (" + text + ")");
  };
  link->connectTimer.setSingleShot(true);
  // The connect has its whole time: a coarse timer could end it up to 5% early.
  link->connectTimer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&link->connectTimer, &QTimer::timeout, this, [this, key] {
    GuardEvent([this, key] {
      Fail(key, "the controller did not answer the connect within " + std::to_string(connectTimeoutMs_ / 1000) + " s");
    });
  });
  link->connectTimer.start(connectTimeoutMs_);
  links_[key] = std::move(link);
  // A connect that fails at once is reported through OnError, which ends the link.
  upstream->Connect();
}

void UpstreamRelay::Connected(const wire::Peer* key) {
  Link* link = Find(key);
  if (link == nullptr) return;
  link->connectTimer.stop();
  link->connected = true;
  if (link->early.empty()) return;
  const TData early = std::move(link->early);
  link->early.clear();
  link->early.shrink_to_fit();
  link->upstream->Send(early.data(), static_cast<int>(early.size()));
}

void UpstreamRelay::Relay(wire::Peer& peer, std::span<const std::uint8_t> frame) {
  Link* link = Find(&peer);
  if (link == nullptr) return;
  if (frame.size() > wire::kBodyOffset && BodyByte(frame, 1) >= 0) {
    if (link->awaited.size() == kMaxAwaitedReplies) link->awaited.pop_front();
    link->awaited.emplace_back(frame.begin(), frame.end());
  }
  if (!link->connected) {
    // Waits for the connect, within the bound of any connection's output queue.
    if (link->early.size() + frame.size() > net::kMaxOutputQueue) {
      Fail(&peer, "the POS sent more than the connection's output queue holds before the controller answered");
      return;
    }
    link->early.insert(link->early.end(), frame.begin(), frame.end());
    return;
  }
  // The upstream's output queue has the bound of any connection's: past it the link ends,
  // named for what happened (the transport would tell it as a lost connection).
  if (link->upstream->PendingOutput() + frame.size() > net::kMaxOutputQueue) {
    Fail(&peer,
         "the controller does not read: " + std::to_string(link->upstream->PendingOutput()) + " bytes wait for it");
    return;
  }
  // A send that fails ends the link through OnError.
  link->upstream->Send(frame.data(), static_cast<int>(frame.size()));
}

void UpstreamRelay::FromUpstream(const wire::Peer* key, std::span<const std::uint8_t> bytes) {
  Link* link = Find(key);
  if (link == nullptr) return;
  std::vector<std::uint8_t> carried = std::move(link->carried);
  const std::size_t dropped = wire::ReadFrames(carried, bytes, [&](std::span<const std::uint8_t> frame) {
    // The link may end while one of the frames is delivered (a POS that cannot take it).
    if (Link* still = Find(key); still != nullptr && still->peer && !still->peer->Gone()) Deliver(*still, frame);
  });
  if (Link* still = Find(key)) {
    still->carried = std::move(carried);
    if (dropped > 0 && still->peer)
      server_.onlog("error frame too long", "upstream APC" + std::to_string(still->peer->channel()) + ": " +
                                                std::to_string(dropped) + " bytes without ETX dropped");
  }
}

void UpstreamRelay::Deliver(Link& link, std::span<const std::uint8_t> frame) {
  wire::Peer& peer = *link.peer;
  const TData out(frame.begin(), frame.end());
  for (auto it = link.awaited.begin(); it != link.awaited.end(); ++it) {
    if (!Answers(frame, *it)) continue;
    const TData request = std::move(*it);
    link.awaited.erase(it);
    server_.SendReply(peer, out, request);
    return;
  }
  server_.SendToClient(peer, out);
}

void UpstreamRelay::Fail(const wire::Peer* key, const std::string& why) {
  Link* link = Find(key);
  if (link == nullptr) return;
  QPointer<wire::Peer> peer = link->peer;
  if (peer) {
    server_.onlog("upstream closed", "APC" + std::to_string(peer->channel()) + ": connection from " + peer->host() +
                                         " closed: " + address_ + ": " + why);
  }
  Drop(key);
  if (peer && !peer->Gone()) {
    // What the controller sent last still reaches the POS.
    if (peer->PendingOutput() > 0)
      peer->ShutdownOutput();
    else
      peer->Close();
  }
}

void UpstreamRelay::Drop(const wire::Peer* key) {
  const auto it = links_.find(key);
  if (it == links_.end()) return;
  std::unique_ptr<Link> link = std::move(it->second);
  links_.erase(it);
  link->connectTimer.stop();
  net::TSimpleTCPClient* upstream = link->upstream;
  // Its callbacks find no link from here on (one of them may be running now).
  upstream->SetMonitorActive(false);
  upstream->Disconnect();
  upstream->deleteLater();
}

void UpstreamRelay::Closed(wire::Peer& peer) { Drop(&peer); }

}  // namespace vantor::proxy
