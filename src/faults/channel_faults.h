#pragma once
// The channel faults at work, applied to the frames and connections of the current
// protocol server: delay, split, corrupt, drop, silent, disconnect, refuse, reject, reply,
// duplicate, reorder, bandwidth, cut, close and halfOpen, and the refusals of an enforced
// offline or error point. While no such fault is listed (and nothing held back is still
// waiting) the server runs without this interceptor and pays nothing for it.
//
// Frames held back (delay, bandwidth) or cut into pieces (split) wait in a queue per
// connection, so whatever is sent to one POS keeps its order: a frame that is not delayed
// itself waits behind one that is.
//
// A fault with a match acts on a frame the match describes. A frame sent to a client
// while its request is handled is that request's reply: the match is then held against
// the request (dir "rx"), so {"name": "AuthorizeRequest", "fp": 3} aims at the reply to
// an authorisation of point 3. Any other frame is matched as itself (dir "tx").
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "faults/fault_registry.h"
#include "matching/match.h"
#include "wire/decoder/frame_decoder.h"
#include "wire/frame_interceptor.h"

namespace vantor::protocol {
class TProtocolServer;
}

namespace vantor::faults {

class ChannelFaults : public QObject, public wire::FrameInterceptor {
 public:
  explicit ChannelFaults(FaultRegistry& registry);
  ~ChannelFaults() override;

  // The server whose channels the faults act on; null while there is none. Frames still
  // waiting for the previous server's connections are forgotten.
  void SetServer(protocol::TProtocolServer* server);
  // The decimal places frames are decoded with when a match names fields.
  void SetDecimals(std::function<wire::DecimalPlaces()> decimals) { decimals_ = std::move(decimals); }

  bool Request(int channel, net::TSimpleTCPClient& client, std::span<const std::uint8_t> frame) override;
  void RequestEnd(int channel, net::TSimpleTCPClient& client) override;
  void Send(int channel, net::TSimpleTCPClient& client, const TData& frame) override;
  void Broadcast(int channel, net::TSimpleTCPServer& server, const TData& frame) override;
  bool Accept(int channel, net::TSimpleTCPClient& client) override;

 private:
  struct Piece {
    TData bytes;
    qint64 due;  // ms on clock_
  };
  struct Outbox {
    QPointer<net::TSimpleTCPClient> conn;
    std::deque<Piece> pieces;
    qint64 lastDue = 0;
    bool armed = false;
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
    QPointer<net::TSimpleTCPClient> client;
    int channel = 0;
    TData frame;
  };

  // Sets or clears the server's interceptor as faults come and go; pauses and resumes
  // reading for half-open connections; sends what reorder faults hold once one is taken
  // off or expires.
  void Update();
  void OnAdded(const Fault& fault);
  static bool Matches(const Fault& fault, int channel, const net::TSimpleTCPClient& client);
  // Listed, switched on, and on this channel and client.
  bool Applies(const Fault& fault, int channel, const net::TSimpleTCPClient& client) const;
  // And, when it has a match, the frame is one it describes.
  bool Aimed(const Fault& fault, Seen& seen);
  bool AnyFaultOn(int channel) const;
  bool HalfOpen(int channel, const net::TSimpleTCPClient& client) const;
  // Tells the registry what the fault did, and to which connection and frame.
  void Report(const Fault& fault, const QString& what, int channel = 0, const net::TSimpleTCPClient* client = nullptr,
              std::span<const std::uint8_t> frame = {});
  Seen Look(int channel, const net::TSimpleTCPClient& client, std::span<const std::uint8_t> frame, matching::Dir dir,
            bool broadcast);
  const wire::DecodedFrame& Decoded(Seen& seen);
  // Answers a request with a body of the fault's choosing instead of handling it.
  void Answer(net::TSimpleTCPClient& client, const TData& body);
  // Applies the faults to one frame for one connection; false when it is not sent.
  bool Deliver(int channel, net::TSimpleTCPClient& client, const TData& frame, bool reply);
  // Sends now, or queues behind what waits for the connection.
  void Transmit(net::TSimpleTCPClient& client, TData bytes, int delayMs, int pieceBytes, int gapMs);
  void Flush(net::TSimpleTCPClient* key);
  void Arm(net::TSimpleTCPClient* key, Outbox& box);
  // Sends bytes on a connection, cutting it when a cut fault's bytes are reached.
  void SendNow(net::TSimpleTCPClient& client, const std::uint8_t* data, std::size_t size);
  // Closes a connection as a close fault says (reset, orderly), or as ever.
  void CloseConnection(int channel, net::TSimpleTCPClient& client);

  FaultRegistry& registry_;
  protocol::TProtocolServer* server_ = nullptr;
  std::function<wire::DecimalPlaces()> decimals_;
  std::map<net::TSimpleTCPClient*, Outbox> outboxes_;
  std::map<int, long long> counters_;                         // frames a corrupt or drop fault has counted
  std::map<std::pair<int, std::string>, long long> cutSent_;  // bytes sent since a cut fault came
  std::map<net::TSimpleTCPClient*, std::pair<QPointer<net::TSimpleTCPClient>, TData>> held_;  // reorder
  bool releaseHeld_ = false;
  std::vector<QPointer<net::TSimpleTCPClient>> closing_;
  std::optional<Current> current_;
  QElapsedTimer clock_;
  std::mt19937 rng_;
};

}  // namespace vantor::faults
