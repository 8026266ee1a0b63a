#include "faults/channel_faults.h"

#include <QTimer>
#include <algorithm>

#include "common/uncaught.h"
#include "net/simple_tcp.h"
#include "wire/frame_codec.h"
#include "protocol/protocol_server.h"

namespace vantor::faults {
namespace {

QString Who(int channel, const net::TSimpleTCPClient& c) {
  return QString("APC%1 %2:%3").arg(channel).arg(QString::fromStdString(c.GetHost())).arg(c.PeerPort());
}

// The checksum field (two nibble characters after SOH and four '0') gets another value.
void CorruptChecksum(TData& frame) {
  if (frame.size() < wire::kFrameOverhead) return;
  const auto value = static_cast<std::uint8_t>(((frame[5] - 0x30) << 4) | ((frame[6] - 0x30) & 0x0F));
  wire::PutNibblePair(frame, 5, static_cast<std::uint8_t>(value ^ 0xFF));
}

// The length field (four nibble characters) claims one byte more than the body has.
void CorruptLength(TData& frame) {
  if (frame.size() < wire::kFrameOverhead) return;
  const auto body = static_cast<std::uint16_t>((frame.size() - wire::kFrameOverhead) / 2);
  wire::PutLengthField(frame, 7, static_cast<std::uint16_t>(body + 1));
}

}  // namespace

ChannelFaults::ChannelFaults(FaultRegistry& registry) : registry_(registry), rng_(std::random_device{}()) {
  clock_.start();
  connect(&registry_, &FaultRegistry::added, this, [this](const Fault& f) { OnAdded(f); });
  connect(&registry_, &FaultRegistry::removed, this, [this](const Fault& f, const QString&) { counters_.erase(f.id); });
  connect(&registry_, &FaultRegistry::changed, this, [this] { Update(); });
}

ChannelFaults::~ChannelFaults() {
  if (server_ && server_->interceptor() == this) server_->SetInterceptor(nullptr);
}

void ChannelFaults::SetServer(protocol::TProtocolServer* server) {
  if (server_ && server_->interceptor() == this) server_->SetInterceptor(nullptr);
  server_ = server;
  outboxes_.clear();
  closing_.clear();
  Update();
}

void ChannelFaults::Update() {
  if (!server_) return;
  const bool busy = registry_.HasChannelFaults() || !outboxes_.empty() || !closing_.empty();
  server_->SetInterceptor(busy ? this : nullptr);
}

bool ChannelFaults::Matches(const Fault& f, int channel, const net::TSimpleTCPClient& c) {
  if (IsPointFault(f.kind)) return false;
  if (f.channel != 0 && f.channel != channel) return false;
  return !f.client || (f.client->address == c.GetHost() && f.client->port == c.PeerPort());
}

bool ChannelFaults::AnyFaultOn(int channel) const {
  return std::any_of(registry_.faults().begin(), registry_.faults().end(), [channel](const Fault& f) {
    return !IsPointFault(f.kind) && (f.channel == 0 || f.channel == channel);
  });
}

void ChannelFaults::Report(const Fault& f, const QString& what) { registry_.ReportAction(f, what); }

void ChannelFaults::OnAdded(const Fault& f) {
  if (f.kind != FaultKind::Disconnect || f.when != DisconnectWhen::Now) return;
  // A one-shot fault: the connections it names close at once, and it is done.
  if (server_) {
    for (int n : protocol::kChannels) {
      net::TSimpleTCPServer* s = server_->APCSRV(n);
      if (!s) continue;
      std::vector<net::TSimpleTCPClient*> targets;
      for (const auto& c : s->Connections())
        if (Matches(f, n, *c)) targets.push_back(c.get());
      for (net::TSimpleTCPClient* c : targets) {
        Report(f, "connection " + Who(n, *c) + " closed");
        s->CloseConnection(c);
      }
    }
  }
  const int id = f.id;
  // Listed first, then ended: every listener sees it come and go.
  QTimer::singleShot(0, &registry_, [reg = &registry_, id] { reg->Remove(id, QStringLiteral("done")); });
}

bool ChannelFaults::Request(int channel, net::TSimpleTCPClient& client) {
  // A connection a disconnect fault has just closed hands on nothing more from its read.
  if (client.Socket() < 0) return false;
  for (const Fault& f : registry_.faults()) {
    if (f.kind == FaultKind::Silent && Matches(f, channel, client)) {
      Report(f, "request from " + Who(channel, client) + " not answered");
      return false;
    }
  }
  for (const Fault& f : registry_.faults()) {
    if (f.kind == FaultKind::Disconnect && f.when == DisconnectWhen::Next && Matches(f, channel, client)) {
      const Fault done = f;
      Report(done, "connection " + Who(channel, client) + " closed on its request");
      closing_.emplace_back(&client);
      if (net::TSimpleTCPServer* s = client.Server()) s->CloseConnection(&client);
      QTimer::singleShot(0, this, [this] {
        closing_.clear();
        Update();
      });
      registry_.Remove(done.id, QStringLiteral("done"));
      return false;
    }
  }
  return true;
}

bool ChannelFaults::Deliver(int channel, net::TSimpleTCPClient& client, const TData& frame, bool reply) {
  const std::vector<Fault>& faults = registry_.faults();
  for (const Fault& f : faults) {
    if (f.kind == FaultKind::Silent && Matches(f, channel, client)) {
      Report(f, QString("%1 to %2 withheld").arg(reply ? "reply" : "broadcast", Who(channel, client)));
      return false;
    }
  }
  TData out;
  const TData* bytes = &frame;
  int delayMs = 0, pieceBytes = 0, gapMs = 0;
  for (const Fault& f : faults) {
    if (!Matches(f, channel, client)) continue;
    switch (f.kind) {
      case FaultKind::Drop:
        if (reply && ++counters_[f.id] % f.every == 0) {
          Report(f, "reply to " + Who(channel, client) + " dropped");
          return false;
        }
        break;
      case FaultKind::Corrupt:
        if (++counters_[f.id] % f.every == 0) {
          if (bytes != &out) out = frame;
          bytes = &out;
          if (f.what == CorruptField::Checksum) CorruptChecksum(out);
          else CorruptLength(out);
          Report(f, QString("%1 of the frame to %2 made wrong: %3")
                        .arg(f.what == CorruptField::Checksum ? "checksum" : "length field", Who(channel, client),
                             QString::fromStdString(wire::HexDump(out))));
        }
        break;
      case FaultKind::Delay:
        if (reply || f.broadcasts) {
          const int d = f.maxMs > f.ms ? std::uniform_int_distribution<int>(f.ms, f.maxMs)(rng_) : f.ms;
          delayMs = std::max(delayMs, d);
          Report(f, QString("%1 to %2 held %3 ms").arg(reply ? "reply" : "broadcast", Who(channel, client)).arg(d));
        }
        break;
      case FaultKind::Split:
        if (frame.size() > static_cast<std::size_t>(f.bytes)) {
          pieceBytes = f.bytes;
          gapMs = f.gapMs;
          Report(f, QString("frame to %1 sent in %2 pieces of %3 bytes, %4 ms apart")
                        .arg(Who(channel, client))
                        .arg((frame.size() + static_cast<std::size_t>(f.bytes) - 1) / static_cast<std::size_t>(f.bytes))
                        .arg(f.bytes)
                        .arg(f.gapMs));
        }
        break;
      default: break;
    }
  }
  // The log shows a reply as it leaves (a corrupted one with its wrong field).
  if (reply) server_->onlogframe("TX:", forecourt::FrameDump::Bytes, *bytes);
  if (bytes == &out)
    Transmit(client, std::move(out), delayMs, pieceBytes, gapMs);
  else
    Transmit(client, frame, delayMs, pieceBytes, gapMs);
  return true;
}

void ChannelFaults::Send(int channel, net::TSimpleTCPClient& client, const TData& frame) {
  if (!AnyFaultOn(channel) && outboxes_.count(&client) == 0) {
    server_->onlogframe("TX:", forecourt::FrameDump::Bytes, frame);
    client.Send(frame.data(), static_cast<int>(frame.size()));
    return;
  }
  Deliver(channel, client, frame, true);
}

void ChannelFaults::Broadcast(int channel, net::TSimpleTCPServer& server, const TData& frame) {
  server_->onlogframe("TX-B:", forecourt::FrameDump::Bytes, frame);
  if (!AnyFaultOn(channel) && outboxes_.empty()) {
    try {
      server.Broadcast(frame.data(), static_cast<int>(frame.size()));
    } catch (const net::ESocketError&) {
      HandleUncaughtException(std::current_exception());
    }
    return;
  }
  std::vector<QPointer<net::TSimpleTCPClient>> targets;
  for (const auto& c : server.Connections()) targets.emplace_back(c.get());
  for (const auto& c : targets)
    if (c && c->Socket() >= 0) Deliver(channel, *c, frame, false);
}

bool ChannelFaults::Accept(int channel, net::TSimpleTCPClient& client) {
  for (const Fault& f : registry_.faults()) {
    if (f.kind == FaultKind::Refuse && Matches(f, channel, client)) {
      Report(f, "connection from " + Who(channel, client) + " refused");
      return false;
    }
  }
  return true;
}

void ChannelFaults::SendNow(net::TSimpleTCPClient& client, const std::uint8_t* data, std::size_t size) {
  try {
    client.Send(data, static_cast<int>(size));
  } catch (const net::ESocketError&) {
    // A POS that has gone away is dropped and reported; the others are served on.
    HandleUncaughtException(std::current_exception());
  }
}

void ChannelFaults::Transmit(net::TSimpleTCPClient& client, TData bytes, int delayMs, int pieceBytes, int gapMs) {
  auto found = outboxes_.find(&client);
  // A queue left by a connection that has gone (and whose address is used again) is stale.
  if (found != outboxes_.end() && found->second.conn.data() != &client) {
    outboxes_.erase(found);
    found = outboxes_.end();
  }
  if (delayMs == 0 && pieceBytes == 0 && found == outboxes_.end()) {
    SendNow(client, bytes.data(), bytes.size());
    return;
  }
  Outbox& box = found != outboxes_.end() ? found->second : outboxes_[&client];
  box.conn = &client;
  qint64 due = std::max(clock_.elapsed() + delayMs, box.lastDue);
  const std::size_t step = pieceBytes > 0 ? static_cast<std::size_t>(pieceBytes) : bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    if (at > 0) due += gapMs;
    const std::size_t n = std::min(step, bytes.size() - at);
    box.pieces.push_back(Piece{TData(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + n)),
                               due});
  }
  box.lastDue = due;
  Arm(&client, box);
  Update();
}

void ChannelFaults::Arm(net::TSimpleTCPClient* key, Outbox& box) {
  if (box.armed || box.pieces.empty()) return;
  box.armed = true;
  const qint64 wait = std::max<qint64>(0, box.pieces.front().due - clock_.elapsed());
  // A precise timer: a held frame never leaves before its time.
  QTimer::singleShot(static_cast<int>(wait), Qt::PreciseTimer, this, [this, key] { Flush(key); });
}

void ChannelFaults::Flush(net::TSimpleTCPClient* key) {
  const auto found = outboxes_.find(key);
  if (found == outboxes_.end()) return;
  Outbox& box = found->second;
  box.armed = false;
  while (box.conn && !box.pieces.empty() && box.pieces.front().due <= clock_.elapsed()) {
    const Piece piece = std::move(box.pieces.front());
    box.pieces.pop_front();
    SendNow(*box.conn, piece.bytes.data(), piece.bytes.size());
  }
  if (!box.conn || box.conn->Socket() < 0 || box.pieces.empty()) {
    outboxes_.erase(found);
    Update();
    return;
  }
  Arm(key, box);
}

}  // namespace vantor::faults
