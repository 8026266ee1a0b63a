#pragma once
// The protocol server: the three APC channels (APC1, APC2 and APC5 on ports 5001,
// 5002 and 5005), the receive path from bytes to one request per frame, replies,
// broadcasts on APC2, the heartbeat, and the forecourt it serves.
#include <QObject>
#include <QTimer>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "forecourt/callbacks.h"
#include "forecourt/as_controller.h"
#include "forecourt/forecourt.h"
#include "forecourt/grade_table.h"
#include "net/buffer_budget.h"
#include "net/simple_tcp.h"
#include "protocol/connection_caps.h"
#include "protocol/frame_relay.h"
#include "protocol/refusal_log.h"
#include "protocol/traffic_counters.h"
#include "wire/frame_interceptor.h"
#include "wire/peer.h"
#include "wire/traffic_observer.h"

namespace vantor::wire {
class RequestParams;
}
namespace vantor::protocol {

// A turn of one connection: at most this many frames are handled (and at most
// net::kMaxReadPerTurn bytes read) before the other connections are served.
inline constexpr std::size_t kMaxFramesPerTurn = 64;

// Where the server lives and how it listens.
struct ServerEnvironment {
  forecourt::ForecourtTables* tables = nullptr;  // required; outlives the server
  std::string dataDir;                           // the data folder, ending in "/"
  // Nozzle grade ids of the configured lines 1..20 ([line - 1][nozzle - 1]).
  std::array<std::array<std::uint8_t, 5>, 20> lineNozzles{};
  // Channel n listens on basePort + n; 0 gives every channel an ephemeral port.
  std::uint16_t basePort = 5000;
  // The local IPv4 address the channels listen on; empty: every local address.
  std::string listenAddress;
  int heartbeatIntervalMs = 15000;
  // Where the server counts its frames, connections and sales (not owned; it outlives the
  // server). Null: the server keeps counters of its own.
  TrafficCounters* counters = nullptr;
  // Where the controller's own way is asked for instead of vantor's.
  forecourt::AsController asController;
  ConnectionCaps caps;
  // What all POS connections together may hold in unfinished frames and unsent output.
  std::size_t bufferBudget = net::kDefaultBufferBudget;
  // The state files are written by a thread of their own (see Forecourt::OutputWaitsFor:
  // then an output gate on the channels keeps what tells of a write until it is done);
  // otherwise each write is done before the request that made it is answered.
  bool threadedStateWrites = false;
};

inline constexpr int kChannels[] = {1, 2, 5};
inline constexpr int kBroadcastChannel = 2;
// Received frames kept per channel (the most recent ones): at most this many, and at
// most this many bytes (frames can be 128 KiB long; the latest one is always kept).
inline constexpr std::size_t kMaxStoredFrames = 1000;
inline constexpr std::size_t kMaxStoredFrameBytes = 1u << 20;

class TProtocolServer : public QObject, private forecourt::MessageSink {
  Q_OBJECT

 public:
  // Loads the state files, fills the grade table from gradeDefs (element i becomes
  // grade i + 1, at most 15) and the nozzle grades of points 1..20 from the lines, then
  // opens the channels. A state file that cannot be read or written throws
  // EInOutError. A channel that cannot listen is reported through the application's
  // error handling (see ListenError) and the others still open.
  TProtocolServer(const ServerEnvironment& env, std::uint8_t nlines, forecourt::ServerCallbacks callbacks,
                  const std::vector<forecourt::TGradeDef>& gradeDefs);
  ~TProtocolServer() override;

  // Shuts the channels down (connections closed) and saves "fp.states", waiting for the
  // writes of the state files; what cannot be written is the forecourt's storage problem.
  void CloseAll();

  // The forecourt this server serves: its tables, files and messages.
  forecourt::Forecourt& forecourt() { return forecourt_; }
  const forecourt::Forecourt& forecourt() const { return forecourt_; }

  // Channel service.
  void SendToClient(wire::Peer& peer, const TData& frame) override;
  // Sends a frame that answers `request` after that request's handling has ended (a
  // relayed reply): the interceptor matches it as it matches a reply sent while its
  // request is handled.
  void SendReply(wire::Peer& peer, const TData& frame, std::span<const std::uint8_t> request);
  // Broadcasts a frame to every peer of channel 1, 2 or 5 (through the interceptor while
  // one is set), with its "TX-B:" line.
  void BroadcastToChannel(int channel, const TData& frame);
  // Sends a frame to every peer of a channel now, past the interceptor and without a log
  // line; a peer whose send fails is dropped and reported, the others still get it.
  void SendToChannel(int channel, const TData& frame);
  void BroadCastAdd(const TData& frame, bool oncemore) override;
  // Writes a log line through the log callback; a failing callback is reported to the
  // application's error handling and never reaches the caller.
  void onlog(const std::string& c, const std::string& s) const;
  // Logs a frame under a caption: every frame sent passes here once, and every frame
  // received when the log callbacks hold no requests (see onlogrequest).
  void onlogframe(std::string_view c, forecourt::FrameDump dump, std::span<const std::uint8_t> frame) const;
  // Logs a received frame ("RX") as its handling begins; its entry may be held back
  // until the next entry of the log or onlogrequestend.
  void onlogrequest(std::span<const std::uint8_t> frame) const;
  // The handling of the frame last passed to onlogrequest has ended.
  void onlogrequestend() const;
  void Timer1Timer();
  void Timer2Timer();
  // The data folder's state: logs a problem when it starts and when it ends, and writes
  // what waits every second meanwhile.
  void StorageChanged();

  // The listening server of channel 1, 2 or 5 (null after CloseAll).
  net::TSimpleTCPServer* APCSRV(int channel) const;
  // The port channel n listens on, 0 when it does not listen.
  std::uint16_t ChannelPort(int channel) const;
  // The socket error code with which channel n failed to listen, 0 if it listens.
  int ListenError(int channel) const;
  // The most recent frames received on a channel.
  const std::deque<TData>& msg(int channel) const;
  // What this server has counted (into the environment's counters when it gave some).
  const TrafficCounters& counters() const { return *counters_; }

  const TData& heartbeat() const { return heartbeat_; }
  const TData& logonsuccess() const { return logonsuccess_; }
  std::uint8_t fnlines() const { return fnlines_; }
  std::uint8_t fngrades() const { return fngrades_; }
  int fCountLogon = 0;
  const forecourt::ServerCallbacks& callbacks() const { return callbacks_; }
  forecourt::ForecourtTables& tables() { return *env_.tables; }
  const std::string& dataDir() const { return env_.dataDir; }
  const forecourt::AsController& asController() const { return env_.asController; }

  // Who watches the traffic (null: nobody, the default). Not owned; reset it before the
  // observer goes away.
  void SetObserver(wire::TrafficObserver* observer) {
    observer_ = observer;
    forecourt_.observer = observer;
  }
  wire::TrafficObserver* observer() const { return observer_; }
  // Fault injection: while an interceptor is set, every frame received and sent and
  // every new connection passes through it. Null (the default) for a healthy server.
  void SetInterceptor(wire::FrameInterceptor* interceptor) { interceptor_ = interceptor; }
  wire::FrameInterceptor* interceptor() const { return interceptor_; }
  // Proxy mode: while a relay is set, the frames of the POS go to it instead of the
  // request handlers, and the server sends no heartbeat (see frame_relay.h). Not owned;
  // reset it before the relay goes away.
  void SetRelay(FrameRelay* relay) { relay_ = relay; }
  FrameRelay* relay() const { return relay_; }
  // The channel (1, 2 or 5) of one of this server's listening servers, 0 for another.
  int ChannelOf(const net::TSimpleTCPServer* server) const;
  // The peers of a channel's connections, in the order they connected.
  std::vector<wire::Peer*> Peers(int channel) const;

  // The receive path of one read from a peer (public so that tests, benchmarks and
  // fuzzers can drive it with a peer of their own): every frame of it is handled, as
  // received on the peer's channel.
  void APC1ClientRead(wire::Peer& peer, net::TStream stream);
  // The POS connections of all channels, and what they hold in buffers together.
  int ConnectionCount() const;
  const net::BufferBudget& bufferBudget() const { return budget_; }

 private:
  void FormCreate();
  // One turn of a peer's receive path: at most maxFrames frames, the others left in its
  // unread bytes. Returns whether frames were left for another turn.
  bool ReceiveTurn(wire::Peer& peer, net::TStream stream, std::size_t maxFrames);
  // Whether a new connection on `channel` stays within the caps; logs the refusal if not.
  bool WithinCaps(int channel, const net::TSimpleTCPServer& server, const net::TSimpleTCPClient& client);
  void ProcessFrame(std::span<const std::uint8_t> frame, wire::Peer& peer);
  static int Slot(int channel);

  ServerEnvironment env_;
  // Before the servers, so that it outlives their connections.
  net::BufferBudget budget_;
  RefusalLog refusals_;
  forecourt::ServerCallbacks callbacks_;
  forecourt::Forecourt forecourt_;
  std::uint8_t fnlines_ = 0;
  std::uint8_t fngrades_ = 0;
  TData heartbeat_;
  TData logonsuccess_;
  std::array<std::unique_ptr<net::TSimpleTCPServer>, 3> servers_;
  std::array<std::deque<TData>, 3> msg_;
  std::array<std::size_t, 3> msgBytes_{};  // bytes of the frames in msg_
  std::array<int, 3> listenError_{};
  QTimer Timer1;
  QTimer Timer2;
  // Runs while a state file cannot be written: writes what waits, every second.
  QTimer storageRetry_;
  std::deque<TData> BroadcastQueue;
  bool closed_ = false;
  wire::TrafficObserver* observer_ = nullptr;
  wire::FrameInterceptor* interceptor_ = nullptr;
  FrameRelay* relay_ = nullptr;
  std::unique_ptr<TrafficCounters> ownCounters_;  // only when the environment gave none
  TrafficCounters* counters_ = nullptr;           // never null
};

// The fixed 28-byte body of the logon-success reply.
const TData& LogonSuccessBody();

}  // namespace vantor::protocol
