#include "protocol/protocol_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "common/uncaught.h"
#include "protocol/requests/dispatcher.h"
#include "protocol/socket_peer.h"
#include "wire/frame_codec.h"
#include "wire/frame_reader.h"
#include "wire/request_params.h"

namespace vantor::protocol {
namespace {

// Frames shorter than this carry fewer than the three header bytes of a body (the
// heartbeat, for example): they are logged and kept, but reach no handler.
constexpr std::size_t kMinRequestFrame = 19;

// Body byte i of a frame the codec has found well laid out.
int BodyByte(std::span<const std::uint8_t> frame, std::size_t i) {
  return wire::DecodeNibblePair(frame[wire::kBodyOffset + 2 * i], frame[wire::kBodyOffset + 2 * i + 1]);
}

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How often what waits for the data folder is tried again.
constexpr int kStorageRetryMs = 1000;

// An input buffer left empty after a turn gives back what a long frame made it take.
constexpr std::size_t kKeptInputCapacity = 4096;

}  // namespace

const TData& LogonSuccessBody() {
  static const TData body{0x01, 0x81, 0x00, 0x03, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41,
                          0x03, 0x81, 0x10, 0x20, 0x06, 0x08, 0x25, 0x01, 0x02, 0x02, 0x03, 0x59, 0x73, 0xA0};
  return body;
}

TProtocolServer::TProtocolServer(const ServerEnvironment& env, std::uint8_t nlines,
                                 forecourt::ServerCallbacks callbacks,
                                 const std::vector<forecourt::TGradeDef>& gradeDefs)
    : env_(env),
      budget_(env.bufferBudget),
      callbacks_(std::move(callbacks)),
      forecourt_(*env.tables, env.dataDir, *this, env.threadedStateWrites) {
  if (!env_.counters) ownCounters_ = std::make_unique<TrafficCounters>();
  counters_ = env_.counters ? env_.counters : ownCounters_.get();
  forecourt_.salesBooked = &counters_->sales;
  forecourt_.onStorageChanged = [this] { StorageChanged(); };
  storageRetry_.setInterval(kStorageRetryMs);
  QObject::connect(&storageRetry_, &QTimer::timeout, this,
                   [this] { GuardEvent([this] { forecourt_.RetryStorage(); }); });
  fCountLogon = 0;
  forecourt_.LoadStateFiles();
  fnlines_ = nlines;
  forecourt_.fnlines = nlines;
  forecourt_.fstop = callbacks_.stop;

  auto& grades = env_.tables->gradeTable.entries();
  grades.fill(forecourt::EmptyGradeDef());
  const std::size_t count = std::min<std::size_t>(gradeDefs.size(), forecourt::kGradeCount);
  fngrades_ = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < count; ++i) {
    grades[i] = forecourt::MakeGradeDef(gradeDefs[i].name(), gradeDefs[i].price);
  }
  for (int k = 1; k <= forecourt::kConfigurableFps; ++k)
    forecourt_.Find(k)->nozzleGrades = env_.lineNozzles[static_cast<std::size_t>(k - 1)];

  FormCreate();
  if (!forecourt_.StorageOk()) StorageChanged();
}

void TProtocolServer::StorageChanged() {
  if (forecourt_.StorageOk()) {
    storageRetry_.stop();
    onlog("storage", "the data folder takes the state files again: everything waiting is written");
    return;
  }
  if (!storageRetry_.isActive()) storageRetry_.start();
  onlog("error storage", "the data folder cannot take the state files: " + forecourt_.StorageProblem() +
                             "; what waits is kept in memory and written when it can be; authorisations are "
                             "refused meanwhile");
}

TProtocolServer::~TProtocolServer() {
  Timer1.stop();
  Timer2.stop();
  for (auto& s : servers_) s.reset();
}

int TProtocolServer::Slot(int channel) {
  switch (channel) {
    case 1: return 0;
    case 2: return 1;
    case 5: return 2;
    default: return -1;
  }
}

void TProtocolServer::FormCreate() {
  heartbeat_ = wire::EncodeFrame({});
  logonsuccess_ = wire::EncodeFrame(LogonSuccessBody());
  budget_.OnShed = [this](net::TSimpleTCPServer* server, net::TSimpleTCPClient* client, std::size_t bytes) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "APC%d: connection from %s:%u closed: it held %zu bytes, the most of all, when the POS connections "
                  "together held more than %zu",
                  ChannelOf(server), client->GetHost().c_str(), static_cast<unsigned>(client->PeerPort()), bytes,
                  budget_.bound());
    onlog("connection dropped", line);
  };

  for (int n : kChannels) {
    const int slot = Slot(n);
    auto server = std::make_unique<net::TSimpleTCPServer>();
    server->Name = "APC" + std::to_string(n);
    server->SetPort(env_.basePort == 0 ? 0 : static_cast<std::uint16_t>(env_.basePort + n));
    server->SetListenAddress(env_.listenAddress);
    server->SetBufferBudget(&budget_);
    server->OnClientRead = [this](QObject*, net::TSimpleTCPClient* client, net::TStream stream) {
      if (ReceiveTurn(SocketPeer::Of(*client), stream, kMaxFramesPerTurn)) client->ContinueLater();
    };
    server->OnRefused = [this, n](QObject*, const std::string& host, std::uint16_t port, const char* why) {
      if (auto line = refusals_.Refused(n, host, port, why, SteadyMs())) onlog("connection refused", *line);
    };
    server->OnClientConnected = [this, n, slot](QObject*, net::TSimpleTCPClient* client) {
      ++counters_->accepted[static_cast<std::size_t>(slot)];
      if (observer_) observer_->OnClient(n, SocketPeer::Of(*client), true);
      if (relay_) relay_->Opened(SocketPeer::Of(*client));
    };
    server->OnConnectionRemoved = [this, n](QObject*, net::TSimpleTCPClient* client) {
      if (relay_) relay_->Closed(SocketPeer::Of(*client));
      if (observer_) observer_->OnClient(n, SocketPeer::Of(*client), false);
    };
    server->OnAccept = [this, n](QObject* sender, net::TSimpleTCPClient* client, bool& accept) {
      if (!client) return;
      accept = WithinCaps(n, *static_cast<net::TSimpleTCPServer*>(sender), *client);
      if (!accept) return;
      // Every connection the channel keeps carries its peer from here on.
      SocketPeer& peer = SocketPeer::Attach(*client, n);
      if (interceptor_) accept = interceptor_->Accept(n, peer);
    };
    servers_[static_cast<std::size_t>(slot)] = std::move(server);
    try {
      servers_[static_cast<std::size_t>(slot)]->SetActive(true);
    } catch (const net::ESocketError& e) {
      // The channel stays closed; the others still open.
      listenError_[static_cast<std::size_t>(slot)] = e.code();
      HandleUncaughtException(std::current_exception());
    }
  }

  QObject::connect(&Timer1, &QTimer::timeout, this, [this] { GuardEvent([this] { Timer1Timer(); }); });
  Timer1.start(env_.heartbeatIntervalMs);
  // The queue timer only runs while frames wait for their second broadcast.
  Timer2.setInterval(1);
  QObject::connect(&Timer2, &QTimer::timeout, this, [this] { GuardEvent([this] { Timer2Timer(); }); });
}

net::TSimpleTCPServer* TProtocolServer::APCSRV(int channel) const {
  const int slot = Slot(channel);
  return slot < 0 ? nullptr : servers_[static_cast<std::size_t>(slot)].get();
}

std::uint16_t TProtocolServer::ChannelPort(int channel) const {
  const net::TSimpleTCPServer* s = APCSRV(channel);
  return s && s->GetActive() ? s->BoundPort() : 0;
}

int TProtocolServer::ChannelOf(const net::TSimpleTCPServer* server) const {
  if (server == nullptr) return 0;
  for (int n : kChannels)
    if (servers_[static_cast<std::size_t>(Slot(n))].get() == server) return n;
  return 0;
}

std::vector<wire::Peer*> TProtocolServer::Peers(int channel) const {
  std::vector<wire::Peer*> out;
  if (const net::TSimpleTCPServer* s = APCSRV(channel)) {
    out.reserve(static_cast<std::size_t>(s->Connections().Count()));
    for (const auto& c : s->Connections()) out.push_back(&SocketPeer::Of(*c));
  }
  return out;
}

int TProtocolServer::ListenError(int channel) const {
  const int slot = Slot(channel);
  return slot < 0 ? 0 : listenError_[static_cast<std::size_t>(slot)];
}

const std::deque<TData>& TProtocolServer::msg(int channel) const {
  static const std::deque<TData> kNone;
  const int slot = Slot(channel);
  return slot < 0 ? kNone : msg_[static_cast<std::size_t>(slot)];
}

void TProtocolServer::CloseAll() {
  Timer1.stop();
  for (int n : kChannels) {
    const auto slot = static_cast<std::size_t>(Slot(n));
    if (servers_[slot]) {
      servers_[slot]->SetActive(false);
      servers_[slot].reset();
    }
    msg_[slot].clear();
    msgBytes_[slot] = 0;
  }
  closed_ = true;
  // A failure to write is a storage problem of the forecourt, for the caller to tell.
  forecourt_.SaveFpStatesOrKeep();
  forecourt_.WaitForWrites();
}

int TProtocolServer::ConnectionCount() const {
  int count = 0;
  for (const auto& s : servers_)
    if (s) count += s->Connections().Count();
  return count;
}

bool TProtocolServer::WithinCaps(int channel, const net::TSimpleTCPServer& server,
                                 const net::TSimpleTCPClient& client) {
  std::string why;
  if (server.Connections().Count() >= env_.caps.perChannel)
    why = "max number of clients reached (" + std::to_string(env_.caps.perChannel) + " on APC" +
          std::to_string(channel) + ")";
  else if (ConnectionCount() >= env_.caps.total)
    why = "max number of clients reached (" + std::to_string(env_.caps.total) + " on the three channels)";
  else
    return true;
  if (auto line = refusals_.Refused(channel, client.GetHost(), client.PeerPort(), why, SteadyMs()))
    onlog("connection refused", *line);
  return false;
}

void TProtocolServer::APC1ClientRead(wire::Peer& peer, net::TStream stream) {
  ReceiveTurn(peer, stream, std::numeric_limits<std::size_t>::max());
}

bool TProtocolServer::ReceiveTurn(wire::Peer& peer, net::TStream stream, std::size_t maxFrames) {
  const int channel = peer.channel();
  if (Slot(channel) < 0) return false;
  // The peer's unread bytes carry the beginning of a frame from one read to the next, so
  // a frame that arrives in pieces is handled whole, and the frames a turn had no room
  // for. A peer dropped while one of its frames was handled (a reply that could not be
  // sent, a fault that closed it) is gone for the POS: the rest of its read is not
  // handled. The object itself lives until this event is over.
  // A peer whose input a request holds (a logon waiting out its second) keeps its next
  // frames until that request is answered.
  std::vector<std::uint8_t>& unread = peer.Unread();
  const wire::FrameTurn turn = wire::ReadSomeFrames(
      unread, stream,
      [&](std::span<const std::uint8_t> frame) {
        if (peer.InputHeld()) return false;
        if (!peer.Gone()) ProcessFrame(frame, peer);
        return true;
      },
      maxFrames);
  if (peer.Gone()) return false;
  if (!turn.more && unread.empty() && unread.capacity() > kKeptInputCapacity) std::vector<std::uint8_t>().swap(unread);
  if (const std::size_t dropped = turn.dropped; dropped > 0) {
    char line[160];
    std::snprintf(line, sizeof line, "APC%d: %zu bytes from %s without ETX dropped", channel, dropped,
                  peer.host().c_str());
    onlog("error frame too long", line);
  }
  return turn.more;
}

void TProtocolServer::ProcessFrame(std::span<const std::uint8_t> frame, wire::Peer& peer) {
  const int channel = peer.channel();
  // The frame's entry may wait while it is handled, to reach the log in one write with
  // the first entry after it (its reply's, as a rule; always before the POS can see the
  // reply). Whichever way the handling ends, it is written by then.
  onlogrequest(frame);
  const struct RequestEnd {
    const TProtocolServer& server;
    ~RequestEnd() { server.onlogrequestend(); }
  } requestEnd{*this};
  if (observer_) observer_->OnFrame(channel, &peer, wire::FrameDirection::Received, frame);
  const auto slot = static_cast<std::size_t>(Slot(channel));
  counters_->CountFrame(static_cast<int>(slot), CountedDirection::Received, frame);
  auto& list = msg_[slot];
  list.emplace_back(frame.begin(), frame.end());
  msgBytes_[slot] += frame.size();
  while (list.size() > kMaxStoredFrames || (msgBytes_[slot] > kMaxStoredFrameBytes && list.size() > 1)) {
    msgBytes_[slot] -= list.front().size();
    list.pop_front();
  }
  if (relay_ && frame.size() < kMinRequestFrame) {
    relay_->Relay(peer, frame);
    return;
  }
  if (frame.size() < kMinRequestFrame) return;
  wire::FrameInterceptor* interceptor = interceptor_;
  if (interceptor) [[unlikely]] {
    if (!interceptor->Request(channel, peer, frame)) return;
  }
  // The interceptor hears of the end however the handling ends (it may have been taken
  // off meanwhile, when the last fault ended).
  const struct InterceptedEnd {
    TProtocolServer& server;
    wire::FrameInterceptor* interceptor;
    int channel;
    wire::Peer& peer;
    ~InterceptedEnd() {
      if (interceptor && server.interceptor_ == interceptor) interceptor->RequestEnd(channel, peer);
    }
  } interceptedEnd{*this, interceptor, channel, peer};
  if (relay_) {
    relay_->Relay(peer, frame);
    return;
  }

  int apc = 0, code = 0, subcode = 0;
  try {
    // The codec's one rule: a character where a nibble belongs that is not one makes the
    // frame malformed, and a malformed frame is not handled (as the decoder, the journal
    // and the checks name it).
    if (const char* fault = wire::FrameFault(frame)) throw EConvertError(std::string("malformed frame: ") + fault);
    apc = BodyByte(frame, 0);
    code = BodyByte(frame, 1);
    subcode = BodyByte(frame, 2);
    // Parameters: the nibble characters of body bytes 3 and on, up to the ETX.
    const wire::RequestParams params(frame.subspan(18, frame.size() - 19));
    requests::Dispatch(*this, apc, code, subcode, params, peer);
  } catch (const std::exception& e) {
    char caption[96];
    std::snprintf(caption, sizeof caption, "error add message apc %d, code, %d, subcode %d", apc, code, subcode);
    onlog(caption, wire::FrameText(frame));
    onlog("exception", e.what());
  }
}

void TProtocolServer::SendToClient(wire::Peer& peer, const TData& frame) {
  const int channel = peer.channel();
  counters_->CountFrame(Slot(channel), CountedDirection::Sent, frame);
  if (interceptor_) [[unlikely]] {
    if (observer_) observer_->OnFrame(channel, &peer, wire::FrameDirection::Sent, frame);
    interceptor_->Send(channel, peer, frame);
    return;
  }
  // Logged first: the line is in the file before the POS can see the reply, so a crash
  // right after a reply never loses the line that records it (nor that of its request,
  // which is written with it).
  onlogframe("TX:", forecourt::FrameDump::Bytes, frame);
  peer.Send(frame);
  if (observer_) observer_->OnFrame(channel, &peer, wire::FrameDirection::Sent, frame);
}

void TProtocolServer::SendReply(wire::Peer& peer, const TData& frame, std::span<const std::uint8_t> request) {
  if (!interceptor_) {
    SendToClient(peer, frame);
    return;
  }
  const int channel = peer.channel();
  counters_->CountFrame(Slot(channel), CountedDirection::Sent, frame);
  if (observer_) observer_->OnFrame(channel, &peer, wire::FrameDirection::Sent, frame);
  interceptor_->SendReply(channel, peer, frame, request);
}

void TProtocolServer::BroadcastToChannel(int channel, const TData& frame) {
  net::TSimpleTCPServer* server = APCSRV(channel);
  if (server) counters_->CountFrame(Slot(channel), CountedDirection::Broadcast, frame);
  if (interceptor_ && server) [[unlikely]] {
    if (observer_) observer_->OnFrame(channel, nullptr, wire::FrameDirection::Sent, frame);
    interceptor_->Broadcast(channel, frame);
    return;
  }
  onlogframe("TX-B:", forecourt::FrameDump::Bytes, frame);
  if (!server) return;
  SendToChannel(channel, frame);
  // Observers hear of it once the POS clients have it, so none of them delays a POS.
  if (observer_) observer_->OnFrame(channel, nullptr, wire::FrameDirection::Sent, frame);
}

void TProtocolServer::SendToChannel(int channel, const TData& frame) {
  net::TSimpleTCPServer* server = APCSRV(channel);
  if (!server) return;
  try {
    server->Broadcast(frame.data(), static_cast<int>(frame.size()));
  } catch (const net::ESocketError&) {
    // A client that has gone away is dropped and reported; whatever caused the
    // broadcast (a status change, a stored sale) goes on.
    HandleUncaughtException(std::current_exception());
  }
}

void TProtocolServer::BroadCastAdd(const TData& frame, bool oncemore) {
  BroadcastToChannel(kBroadcastChannel, frame);
  if (oncemore) {
    BroadcastQueue.push_back(frame);
    if (!closed_) Timer2.start();
  }
}

void TProtocolServer::Timer1Timer() {
  // A relayed controller sends its own heartbeats.
  if (relay_) return;
  for (int n : kChannels) {
    net::TSimpleTCPServer* s = APCSRV(n);
    if (s && s->Connections().Count() > 0) BroadcastToChannel(n, heartbeat_);
  }
}

void TProtocolServer::Timer2Timer() {
  if (BroadcastQueue.empty()) {
    Timer2.stop();
    return;
  }
  const TData frame = std::move(BroadcastQueue.front());
  BroadcastQueue.pop_front();
  if (BroadcastQueue.empty()) Timer2.stop();
  BroadcastToChannel(kBroadcastChannel, frame);
}

void TProtocolServer::onlog(const std::string& c, const std::string& s) const {
  if (!callbacks_.logfunc) return;
  // A traffic log that cannot be written (no descriptor left, a full disk) must not cost
  // a POS its reply or a broadcast: the failure is reported and the work goes on.
  try {
    callbacks_.logfunc(c, s);
  } catch (...) {
    HandleUncaughtException(std::current_exception());
  }
}

void TProtocolServer::onlogrequest(std::span<const std::uint8_t> frame) const {
  if (!callbacks_.logrequest) {
    onlogframe("RX", forecourt::FrameDump::FrameText, frame);
    return;
  }
  try {
    callbacks_.logrequest("RX", forecourt::FrameDump::FrameText, frame);
  } catch (...) {
    HandleUncaughtException(std::current_exception());
  }
}

void TProtocolServer::onlogrequestend() const {
  if (!callbacks_.logrequestend) return;
  try {
    callbacks_.logrequestend();
  } catch (...) {
    HandleUncaughtException(std::current_exception());
  }
}

void TProtocolServer::onlogframe(std::string_view c, forecourt::FrameDump dump,
                                 std::span<const std::uint8_t> frame) const {
  // The log builds a frame's line in place; a log without that callback takes the line
  // as text.
  if (!callbacks_.logframe) {
    if (callbacks_.logfunc)
      onlog(std::string(c), dump == forecourt::FrameDump::Bytes ? wire::HexDump(frame) : wire::FrameTextHexDump(frame));
    return;
  }
  try {
    callbacks_.logframe(c, dump, frame);
  } catch (...) {
    HandleUncaughtException(std::current_exception());
  }
}

}  // namespace vantor::protocol
