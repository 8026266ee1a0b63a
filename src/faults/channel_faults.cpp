#include "faults/channel_faults.h"

#include <QTimer>
#include <algorithm>
#include <utility>

#include "common/uncaught.h"
#include "net/simple_tcp.h"
#include "protocol/protocol_server.h"
#include "protocol/requests/dispatcher.h"
#include "wire/frame_codec.h"
#include "wire/message_codes.h"

namespace vantor::faults {
namespace {

using namespace std::chrono_literals;

// How long an orderly close waits for what is queued to go, and then for the POS to close
// its side, before closing anyway.
constexpr auto kOrderlyClose = 5s;
// How often a close looks whether what is queued has gone.
constexpr auto kQueuePoll = 10ms;

QString Who(int channel, const wire::Peer& c) {
  return QString("APC%1 %2:%3").arg(channel).arg(QString::fromStdString(c.host())).arg(c.port());
}

std::string ClientOf(const wire::Peer& c) { return c.address(); }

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

// A request's body byte (APC 0, code 1, subcode 2) from its nibble characters.
int BodyByte(std::span<const std::uint8_t> frame, std::size_t index) {
  const std::size_t at = 12 + 2 * index;
  if (frame.size() < at + 2) return 0;
  return ((frame[at] - 0x30) << 4) | ((frame[at + 1] - 0x30) & 0x0F);
}

bool IsAuthorisation(std::string_view name) { return name == "AuthorizeRequest" || name == "PrepayRequest"; }

}  // namespace

ChannelFaults::ChannelFaults(FaultRegistry& registry) : registry_(registry), rng_(std::random_device{}()) {
  connect(&registry_, &FaultRegistry::added, this, [this](const Fault& f) { OnAdded(f); });
  connect(&registry_, &FaultRegistry::started, this, [this](const Fault& f) { OnAdded(f); });
  connect(&registry_, &FaultRegistry::removed, this, [this](const Fault& f, const QString& reason) {
    counters_.erase(f.id);
    // A reorder fault that is done leaves its held frame to follow the next one; one
    // removed or expired sends it at once.
    if (f.kind == FaultKind::Reorder && reason != QLatin1String("done")) releaseHeld_ = true;
    for (auto& [key, link] : links_) link.cutSent.erase(f.id);
  });
  connect(&registry_, &FaultRegistry::changed, this, [this] { Update(); });
  // The clock was looked at (a test that moves it says so): so is what waits on it.
  connect(&registry_, &FaultRegistry::ticked, this, [this] {
    FlushDue();
    for (ClockWait* wait : findChildren<ClockWait*>(Qt::FindDirectChildrenOnly)) wait->Look();
  });
  flushTimer_.setSingleShot(true);
  flushTimer_.setTimerType(Qt::PreciseTimer);
  connect(&flushTimer_, &QTimer::timeout, this, [this] { GuardEvent([this] { FlushDue(); }); });
}

ChannelFaults::~ChannelFaults() {
  if (server_ && server_->interceptor() == this) server_->SetInterceptor(nullptr);
}

void ChannelFaults::SetServer(protocol::TProtocolServer* server) {
  if (server_ && server_->interceptor() == this) server_->SetInterceptor(nullptr);
  server_ = server;
  outboxes_.clear();
  links_.clear();
  closing_.clear();
  held_.clear();
  current_.reset();
  flushTimer_.stop();
  Update();
}

void ChannelFaults::Update() {
  if (!server_) return;
  // Frames a reorder fault held go out once it is taken off or expires.
  if (std::exchange(releaseHeld_, false) && !held_.empty()) {
    auto held = std::move(held_);
    held_.clear();
    for (auto& [key, entry] : held)
      if (entry.first && !entry.first->Gone()) {
        server_->onlogframe("TX:", forecourt::FrameDump::Bytes, entry.second);
        Transmit(*entry.first, std::move(entry.second), 0ns, 0, 0ns);
      }
  }
  // Half-open connections read nothing; the others read again.
  for (int n : protocol::kChannels)
    for (wire::Peer* c : server_->Peers(n)) {
      const bool pause = HalfOpen(n, *c);
      if (c->ReadingPaused() != pause) c->PauseReading(pause);
    }
  const bool enforced =
      std::any_of(registry_.faults().begin(), registry_.faults().end(), [](const Fault& f) { return f.enforce; });
  const bool busy =
      registry_.HasChannelFaults() || enforced || !outboxes_.empty() || !closing_.empty() || !held_.empty();
  server_->SetInterceptor(busy ? this : nullptr);
  if (!busy) current_.reset();
}

bool ChannelFaults::Matches(const Fault& f, int channel, const wire::Peer& c) {
  if (IsPointFault(f.kind)) return false;
  if (f.channel != 0 && f.channel != channel) return false;
  return !f.client || (f.client->address == c.host() && f.client->port == c.port());
}

bool ChannelFaults::Applies(const Fault& f, int channel, const wire::Peer& c) const {
  return Matches(f, channel, c) && registry_.On(f);
}

bool ChannelFaults::AnyFaultOn(int channel) const {
  return std::any_of(registry_.faults().begin(), registry_.faults().end(), [channel](const Fault& f) {
    return !IsPointFault(f.kind) && (f.channel == 0 || f.channel == channel);
  });
}

bool ChannelFaults::HalfOpen(int channel, const wire::Peer& c) const {
  return std::any_of(registry_.faults().begin(), registry_.faults().end(),
                     [&](const Fault& f) { return f.kind == FaultKind::HalfOpen && Applies(f, channel, c); });
}

void ChannelFaults::Report(const Fault& f, const QString& what, int channel, const wire::Peer* client,
                           std::span<const std::uint8_t> frame) {
  ActedOn on;
  on.channel = channel;
  if (client) on.client = ClientOf(*client);
  if (!frame.empty()) {
    const wire::DecodedFrame d =
        wire::DecodeFrame(frame, decimals_ ? decimals_() : wire::DecimalPlaces{}, wire::Summary::Left);
    on.frame = d.name;
    on.fp = d.fp;
  }
  registry_.ReportAction(f, what, on);
}

ChannelFaults::Seen ChannelFaults::Look(int channel, const wire::Peer& client, std::span<const std::uint8_t> frame,
                                        matching::Dir dir, bool broadcast) {
  Seen s;
  s.span = frame;
  s.client = broadcast ? std::string() : ClientOf(client);
  s.subject.dir = dir;
  s.subject.broadcast = broadcast;
  s.subject.channel = channel;
  return s;
}

const wire::DecodedFrame& ChannelFaults::Decoded(Seen& seen) {
  if (!seen.decoded) {
    seen.decoded = wire::DecodeFrame(seen.span, decimals_ ? decimals_() : wire::DecimalPlaces{}, wire::Summary::Left);
    seen.subject.name = seen.decoded->name;
    seen.subject.fp = seen.decoded->fp;
  }
  return *seen.decoded;
}

bool ChannelFaults::Aimed(const Fault& f, Seen& seen) {
  if (!f.match) return true;
  const wire::DecodedFrame& d = Decoded(seen);
  seen.subject.client = seen.client;
  return matching::MatchesFrame(*f.match, seen.subject, d);
}

void ChannelFaults::OnAdded(const Fault& f) {
  Update();
  if (f.kind != FaultKind::Disconnect || f.when != DisconnectWhen::Now || !registry_.On(f)) return;
  // A one-shot fault: the connections it names close at once, and it is done.
  if (server_) {
    for (int n : protocol::kChannels) {
      std::vector<wire::Peer*> targets;
      for (wire::Peer* c : server_->Peers(n))
        if (Matches(f, n, *c)) targets.push_back(c);
      for (wire::Peer* c : targets) {
        Report(f, "connection " + Who(n, *c) + " closed", n, c);
        CloseConnection(n, *c);
      }
    }
  }
  const int id = f.id;
  // Listed first, then ended: every listener sees it come and go.
  QTimer::singleShot(0, &registry_, [reg = &registry_, id] { reg->Remove(id, QStringLiteral("done")); });
}

void ChannelFaults::Answer(wire::Peer& client, const TData& body) {
  server_->SendToClient(client, wire::EncodeFrame(body));
}

bool ChannelFaults::Request(int channel, wire::Peer& client, std::span<const std::uint8_t> frame) {
  // A connection a disconnect fault has just closed hands on nothing more from its read.
  if (client.Gone()) return false;
  Seen seen = Look(channel, client, frame, matching::Dir::Rx, false);
  for (const Fault& f : registry_.faults()) {
    if (f.kind == FaultKind::Silent && Applies(f, channel, client) && Aimed(f, seen) && registry_.Draw(f)) {
      Report(f, "request from " + Who(channel, client) + " not answered", channel, &client, frame);
      return false;
    }
  }
  current_ = Current{&client, channel, TData(frame.begin(), frame.end())};
  const auto request = [&] {
    return QString("%1 from %2").arg(QString::fromStdString(Decoded(seen).name), Who(channel, client));
  };
  for (const Fault& f : registry_.faults()) {
    if (!registry_.On(f)) continue;
    // An enforced offline or error point refuses every authorisation.
    if (f.enforce && IsAuthorisation(Decoded(seen).name) && Decoded(seen).fp == f.fp) {
      Report(
          f,
          request() + " refused with the rejection reply: the point is " + QString::fromUtf8(KindName(f.kind).data()),
          channel, &client, frame);
      Answer(client, protocol::requests::RejectBody(BodyByte(frame, 0), BodyByte(frame, 1), BodyByte(frame, 2)));
      current_.reset();
      return false;
    }
    if ((f.kind != FaultKind::Reject && f.kind != FaultKind::Reply) || !Matches(f, channel, client) ||
        !Aimed(f, seen) || !registry_.Draw(f))
      continue;
    const TData body = f.kind == FaultKind::Reject
                           ? protocol::requests::RejectBody(BodyByte(frame, 0), BodyByte(frame, 1), BodyByte(frame, 2))
                           : TData(f.body.begin(), f.body.end());
    Report(f,
           request() + (f.kind == FaultKind::Reject ? " answered with the rejection reply, not handled"
                                                    : " answered with the given body, not handled: " +
                                                          QString::fromStdString(wire::HexDump(body))),
           channel, &client, frame);
    Answer(client, body);
    current_.reset();
    return false;
  }
  for (const Fault& f : registry_.faults()) {
    if (f.kind == FaultKind::Disconnect && f.when == DisconnectWhen::Next && Applies(f, channel, client) &&
        Aimed(f, seen) && registry_.Draw(f)) {
      const Fault done = f;
      Report(done, "connection " + Who(channel, client) + " closed on its request", channel, &client, frame);
      closing_.emplace_back(&client);
      CloseConnection(channel, client);
      QTimer::singleShot(0, this, [this] {
        closing_.clear();
        Update();
      });
      registry_.Remove(done.id, QStringLiteral("done"));
      current_.reset();
      return false;
    }
  }
  return true;
}

void ChannelFaults::RequestEnd(int, wire::Peer&) { current_.reset(); }

bool ChannelFaults::Deliver(int channel, wire::Peer& client, const TData& frame, bool reply) {
  const std::vector<Fault>& faults = registry_.faults();
  // A reply is matched as the request it answers; any other frame as itself.
  const bool answers = reply && current_ && current_->client == &client;
  Seen seen = answers ? Look(channel, client, current_->frame, matching::Dir::Rx, false)
                      : Look(channel, client, frame, matching::Dir::Tx, !reply);
  if (!reply) seen.client.clear();
  const QString what = reply ? "reply" : "broadcast";
  for (const Fault& f : faults) {
    if (f.kind == FaultKind::HalfOpen && Applies(f, channel, client)) {
      Report(f, QString("%1 to %2 not sent: the connection is half open").arg(what, Who(channel, client)), channel,
             &client, frame);
      return false;
    }
    if (f.kind == FaultKind::Silent && Applies(f, channel, client) && Aimed(f, seen) && registry_.Draw(f)) {
      Report(f, QString("%1 to %2 withheld").arg(what, Who(channel, client)), channel, &client, frame);
      return false;
    }
  }
  TData out;
  const TData* bytes = &frame;
  Nanos delay{0}, gap{0};
  int pieceBytes = 0, copies = 1;
  bool hold = false;
  for (const Fault& f : faults) {
    if (!Applies(f, channel, client)) continue;
    switch (f.kind) {
      case FaultKind::Drop:
        if (reply && Aimed(f, seen) && ++counters_[f.id] % f.every == 0 && registry_.Draw(f)) {
          Report(f, "reply to " + Who(channel, client) + " dropped", channel, &client, frame);
          return false;
        }
        break;
      case FaultKind::Corrupt:
        if (Aimed(f, seen) && ++counters_[f.id] % f.every == 0 && registry_.Draw(f)) {
          if (bytes != &out) out = frame;
          bytes = &out;
          if (f.what == CorruptField::Checksum)
            CorruptChecksum(out);
          else
            CorruptLength(out);
          Report(f,
                 QString("%1 of the frame to %2 made wrong: %3")
                     .arg(f.what == CorruptField::Checksum ? "checksum" : "length field", Who(channel, client),
                          QString::fromStdString(wire::HexDump(out))),
                 channel, &client, frame);
        }
        break;
      case FaultKind::Delay:
        if ((reply || f.broadcasts) && Aimed(f, seen) && registry_.Draw(f)) {
          const int d = f.maxMs > f.ms ? std::uniform_int_distribution<int>(f.ms, f.maxMs)(rng_) : f.ms;
          delay = std::max<Nanos>(delay, std::chrono::milliseconds(d));
          Report(f, QString("%1 to %2 held %3 ms").arg(what, Who(channel, client)).arg(d), channel, &client, frame);
        }
        break;
      case FaultKind::Split:
        if (frame.size() > static_cast<std::size_t>(f.bytes) && Aimed(f, seen) && registry_.Draw(f)) {
          pieceBytes = pieceBytes > 0 ? std::min(pieceBytes, f.bytes) : f.bytes;
          gap = std::max<Nanos>(gap, std::chrono::milliseconds(f.gapMs));
          Report(f,
                 QString("frame to %1 sent in %2 pieces of %3 bytes, %4 ms apart")
                     .arg(Who(channel, client))
                     .arg((frame.size() + static_cast<std::size_t>(f.bytes) - 1) / static_cast<std::size_t>(f.bytes))
                     .arg(f.bytes)
                     .arg(f.gapMs),
                 channel, &client, frame);
        }
        break;
      case FaultKind::Bandwidth: {
        // Pieces of a tenth of the rate, each as long after the one before as the rate
        // allows (rounded up): frames trickle out, never faster than bytesPerS.
        const int piece = std::max(1, f.bytesPerS / 10);
        pieceBytes = pieceBytes > 0 ? std::min(pieceBytes, piece) : piece;
        const long long perPiece = (1'000'000'000LL * pieceBytes + f.bytesPerS - 1) / f.bytesPerS;
        gap = std::max<Nanos>(gap, Nanos(perPiece));
        Report(f,
               QString("%1 of %2 bytes to %3 trickled at %4 bytes/s")
                   .arg(what)
                   .arg(frame.size())
                   .arg(Who(channel, client))
                   .arg(f.bytesPerS),
               channel, &client, frame);
        break;
      }
      case FaultKind::Duplicate:
        if (Aimed(f, seen) && registry_.Draw(f)) {
          copies = 2;
          Report(f, QString("%1 to %2 sent twice").arg(what, Who(channel, client)), channel, &client, frame);
        }
        break;
      case FaultKind::Reorder:
        if (!hold && held_.count(&client) == 0 && Aimed(f, seen) && registry_.Draw(f)) {
          hold = true;
          Report(f,
                 QString("%1 to %2 held to go after the next frame on the connection").arg(what, Who(channel, client)),
                 channel, &client, frame);
        }
        break;
      default: break;
    }
  }
  TData send = bytes == &out ? std::move(out) : TData(frame);
  if (hold) {
    LinkOf(client);
    held_[&client] = {&client, std::move(send)};
    Update();
    return true;
  }
  // The log shows a reply as it leaves (a corrupted one with its wrong field).
  for (int i = 0; i < copies; ++i) {
    if (reply) server_->onlogframe("TX:", forecourt::FrameDump::Bytes, send);
    Transmit(client, send, delay, pieceBytes, gap);
  }
  // A frame held back by a reorder fault follows the one that came after it.
  const auto held = held_.find(&client);
  if (held != held_.end()) {
    auto entry = std::move(held->second);
    held_.erase(held);
    if (entry.first.data() == &client) {
      server_->onlogframe("TX:", forecourt::FrameDump::Bytes, entry.second);
      Transmit(client, std::move(entry.second), delay, pieceBytes, gap);
    }
  }
  return true;
}

void ChannelFaults::Send(int channel, wire::Peer& client, const TData& frame) {
  if (!AnyFaultOn(channel) && outboxes_.count(&client) == 0 && held_.count(&client) == 0) {
    server_->onlogframe("TX:", forecourt::FrameDump::Bytes, frame);
    client.Send(frame);
    return;
  }
  Deliver(channel, client, frame, true);
}

void ChannelFaults::Broadcast(int channel, const TData& frame) {
  server_->onlogframe("TX-B:", forecourt::FrameDump::Bytes, frame);
  if (!AnyFaultOn(channel) && outboxes_.empty() && held_.empty()) {
    server_->SendToChannel(channel, frame);
    return;
  }
  std::vector<QPointer<wire::Peer>> targets;
  for (wire::Peer* c : server_->Peers(channel)) targets.emplace_back(c);
  for (const auto& c : targets)
    if (c && !c->Gone()) Deliver(channel, *c, frame, false);
}

bool ChannelFaults::Accept(int channel, wire::Peer& client) {
  for (const Fault& f : registry_.faults()) {
    if (f.kind == FaultKind::Refuse && Applies(f, channel, client) && registry_.Draw(f)) {
      Report(f, "connection from " + Who(channel, client) + " refused", channel, &client);
      return false;
    }
  }
  for (const Fault& f : registry_.faults()) {
    if (f.kind == FaultKind::HalfOpen && Applies(f, channel, client)) {
      client.PauseReading(true);
      Report(f, "connection from " + Who(channel, client) + " kept half open: nothing read, nothing sent", channel,
             &client);
      break;
    }
  }
  return true;
}

void ChannelFaults::CloseConnection(int channel, wire::Peer& client) {
  if (client.Gone()) return;
  for (const Fault& f : registry_.faults()) {
    if (f.kind != FaultKind::Close || !Applies(f, channel, client)) continue;
    if (f.how == CloseHow::Reset) {
      Report(f, "connection " + Who(channel, client) + " reset", channel, &client);
      client.Close(wire::Peer::CloseHow::Reset);
      return;
    }
    // Orderly: what is queued goes first, then a FIN; the POS's own close ends it (or, if
    // it never closes, a hard close a while later). Nothing more is read meanwhile.
    Report(f, "connection " + Who(channel, client) + " closed orderly, after what was queued", channel, &client);
    client.PauseReading(true);
    QPointer<wire::Peer> conn(&client);
    const auto sent = [this, conn] {
      return !conn || conn->Gone() || (conn->PendingOutput() == 0 && outboxes_.count(conn.data()) == 0);
    };
    Wait(client, kOrderlyClose, sent, [this, conn](bool allSent) {
      if (!conn || conn->Gone()) return;
      if (!allSent) {
        conn->Close();
        return;
      }
      conn->ShutdownOutput();
      conn->PauseReading(false);  // its EOF is read, and the connection ends as a normal close
      Wait(*conn, kOrderlyClose, {}, [conn](bool) {
        if (conn && !conn->Gone()) conn->Close();
      });
    });
    return;
  }
  client.Close();
}

void ChannelFaults::SendNow(wire::Peer& client, const std::uint8_t* data, std::size_t size) {
  std::size_t allowed = size;
  const Fault* cutBy = nullptr;
  const int channel = client.channel();
  for (const Fault& f : registry_.faults()) {
    if (f.kind != FaultKind::Cut || !Applies(f, channel, client)) continue;
    long long& sent = LinkOf(client).cutSent[f.id];
    const long long room = std::max(0LL, static_cast<long long>(f.bytes) - sent);
    if (static_cast<long long>(size) >= room && !cutBy && registry_.Draw(f)) {
      allowed = static_cast<std::size_t>(room);
      cutBy = &f;
    }
    sent += static_cast<long long>(std::min(size, allowed));
  }
  try {
    if (allowed > 0) client.Send(std::span<const std::uint8_t>(data, allowed));
  } catch (const net::ESocketError&) {
    // A POS that has gone away is dropped and reported; the others are served on.
    HandleUncaughtException(std::current_exception());
    return;
  }
  if (!cutBy || client.Gone()) return;
  const Fault f = *cutBy;
  LinkOf(client).cutSent.erase(f.id);
  Report(f,
         QString("connection %1 cut after %2 bytes%3")
             .arg(Who(channel, client))
             .arg(f.bytes)
             .arg(allowed < size ? QString(", %1 bytes into a frame piece of %2").arg(allowed).arg(size) : QString()),
         channel, &client);
  // Once what was handed over has gone out (the close flushes nothing queued).
  QPointer<wire::Peer> conn(&client);
  Wait(
      client, kOrderlyClose, [conn] { return !conn || conn->Gone() || conn->PendingOutput() == 0; },
      [this, conn, channel](bool) {
        if (conn && !conn->Gone()) CloseConnection(channel, *conn);
      });
}

void ChannelFaults::Transmit(wire::Peer& client, TData bytes, Nanos delay, int pieceBytes, Nanos gap) {
  const auto found = outboxes_.find(&client);
  if (delay == 0ns && pieceBytes == 0 && found == outboxes_.end()) {
    SendNow(client, bytes.data(), bytes.size());
    return;
  }
  LinkOf(client);
  Outbox& box = found != outboxes_.end() ? found->second : outboxes_[&client];
  box.conn = &client;
  // The frame's delay counts from now; each piece keeps the gap after the one before it,
  // the frame's first piece after the last piece of the frame before.
  const Nanos due = registry_.Now() + delay;
  const std::size_t step = pieceBytes > 0 ? static_cast<std::size_t>(pieceBytes) : bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const std::size_t n = std::min(step, bytes.size() - at);
    box.pieces.push_back(Piece{
        TData(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n)),
        due, gap});
  }
  ArmFlush();
  Update();
}

ChannelFaults::Nanos ChannelFaults::Due(wire::Peer* key, const Piece& piece) const {
  const auto link = links_.find(key);
  if (link == links_.end() || !link->second.lastPiece) return piece.due;
  return std::max(piece.due, *link->second.lastPiece + piece.gap);
}

void ChannelFaults::FlushDue() {
  std::vector<wire::Peer*> keys;
  for (const auto& [key, box] : outboxes_) keys.push_back(key);
  bool emptied = false;
  for (wire::Peer* key : keys) {
    // Looked up again after each piece: whatever a send sets off may change the queues.
    for (auto it = outboxes_.find(key); it != outboxes_.end(); it = outboxes_.find(key)) {
      Outbox& box = it->second;
      if (!box.conn || box.conn->Gone() || box.pieces.empty()) {
        outboxes_.erase(it);
        emptied = true;
        break;
      }
      // A timer may fire early: each piece looks at the clock itself.
      const Nanos now = registry_.Now();
      if (now < Due(key, box.pieces.front())) break;
      const Piece piece = std::move(box.pieces.front());
      box.pieces.pop_front();
      wire::Peer& conn = *box.conn;
      LinkOf(conn).lastPiece = now;
      SendNow(conn, piece.bytes.data(), piece.bytes.size());
    }
  }
  ArmFlush();
  if (emptied) Update();
}

void ChannelFaults::ArmFlush() {
  std::optional<Nanos> next;
  for (const auto& [key, box] : outboxes_)
    if (!box.pieces.empty()) next = std::min(next.value_or(Nanos::max()), Due(key, box.pieces.front()));
  if (!next) {
    flushTimer_.stop();
    return;
  }
  flushTimer_.start(TimerMs(*next - registry_.Now()));
}

ChannelFaults::Link& ChannelFaults::LinkOf(wire::Peer& client) {
  const auto [it, added] = links_.try_emplace(&client);
  if (added) {
    // Only the address is kept: the connection is never touched through it again.
    wire::Peer* key = &client;
    connect(&client, &QObject::destroyed, this, [this, key] { Forget(key); });
  }
  return it->second;
}

void ChannelFaults::Forget(wire::Peer* key) {
  // Everything is keyed by the connection's address, which a new connection may get.
  links_.erase(key);
  if (outboxes_.erase(key) + held_.erase(key) > 0) {
    ArmFlush();
    Update();
  }
}

void ChannelFaults::Wait(wire::Peer& client, Nanos within, std::function<bool()> ready,
                         std::function<void(bool)> done) {
  ClockWait::Start(
      this, &client, [this] { return registry_.Now(); }, registry_.Now() + within, kQueuePoll,
      ClockWait::Steps{std::move(ready), std::move(done)});
}

}  // namespace vantor::faults
