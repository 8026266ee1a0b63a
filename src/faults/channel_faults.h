#pragma once
// The channel faults at work: delay, split, corrupt, drop, silent, disconnect and refuse,
// applied to the frames and connections of the current protocol server. While no channel
// fault is active (and nothing held back is still waiting) the server runs without this
// interceptor and pays nothing for it.
//
// Frames held back (delay) or cut into pieces (split) wait in a queue per connection, so
// whatever is sent to one POS keeps its order: a frame that is not delayed itself waits
// behind one that is.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "faults/fault_registry.h"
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

  bool Request(int channel, net::TSimpleTCPClient& client) override;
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

  // Sets or clears the server's interceptor as faults come and go.
  void Update();
  void OnAdded(const Fault& fault);
  static bool Matches(const Fault& fault, int channel, const net::TSimpleTCPClient& client);
  bool AnyFaultOn(int channel) const;
  void Report(const Fault& fault, const QString& what);
  // Applies the faults to one frame for one connection; false when it is not sent.
  bool Deliver(int channel, net::TSimpleTCPClient& client, const TData& frame, bool reply);
  // Sends now, or queues behind what waits for the connection.
  void Transmit(net::TSimpleTCPClient& client, TData bytes, int delayMs, int pieceBytes, int gapMs);
  void Flush(net::TSimpleTCPClient* key);
  void Arm(net::TSimpleTCPClient* key, Outbox& box);
  static void SendNow(net::TSimpleTCPClient& client, const std::uint8_t* data, std::size_t size);

  FaultRegistry& registry_;
  protocol::TProtocolServer* server_ = nullptr;
  std::map<net::TSimpleTCPClient*, Outbox> outboxes_;
  std::map<int, long long> counters_;  // frames a corrupt or drop fault has counted
  std::vector<QPointer<net::TSimpleTCPClient>> closing_;
  QElapsedTimer clock_;
  std::mt19937 rng_;
};

}  // namespace vantor::faults
