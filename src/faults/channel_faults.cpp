/*
 * Passes frames through the registry's faults in fixed stages. A request can be withheld, answered
 * in the server's stead or met with a hang-up; an outgoing frame can be withheld, then shaped into
 * a plan that is carried out through Transmit. Update decides after each change of faults or
 * waiting frames whether the server still has to call in here. The request in hand is remembered
 * between Request and RequestEnd so that replies can be matched against it. The frame methods use
 * the server without a null test, since they are called by a server that has this set as its
 * interceptor.
 */
#include "faults/channel_faults.h"

#include <QTimer>
#include <algorithm>
#include <utility>

#include "common/uncaught.h"
#include "faults/connection_link.h"
#include "faults/kind.h"
#include "faults/link_state.h"
#include "protocol/protocol_server.h"
#include "wire/frame_codec.h"

namespace vantor::faults {
namespace {

using namespace std::chrono_literals;

// How often a wait for a queue to empty looks at it.
constexpr auto kQueuePoll = 10ms;

}  // namespace

ChannelFaults::ChannelFaults(FaultRegistry& registry) : registry_(registry), rng_(std::random_device{}()) {
  connect(&registry_, &FaultRegistry::added, this, [this](const Fault& f) { SwitchedOn(f); });
  connect(&registry_, &FaultRegistry::started, this, [this](const Fault& f) { SwitchedOn(f); });
  connect(&registry_, &FaultRegistry::removed, this, [this](const Fault& f, const QString& reason) {
    // Only noted here: the frames themselves go out in the next Update.
    if (KindOf(f.kind).ReleasesWhenRemoved(f, reason)) releaseHeld_ = true;
    for (LinkState* state : kept_) state->tallies.erase(f.id);
  });
  connect(&registry_, &FaultRegistry::changed, this, [this] { Update(); });
  // The clock was looked at (a test that moves it says so): so is what waits on it.
  connect(&registry_, &FaultRegistry::ticked, this, [this] {
    FlushDue();
    for (ClockWait* wait : findChildren<ClockWait*>(Qt::FindDirectChildrenOnly)) wait->Look();
  });
  flushTimer_.setSingleShot(true);
  // A coarse Qt timer may be off by 5% of its interval either way, which is 50 ms on a delay of
  // one second.
  flushTimer_.setTimerType(Qt::PreciseTimer);
  connect(&flushTimer_, &QTimer::timeout, this, [this] { GuardEvent([this] { FlushDue(); }); });
}

ChannelFaults::~ChannelFaults() {
  // Only its own registration is taken back; an interceptor set by someone else stays.
  if (server_ && server_->interceptor() == this) server_->SetInterceptor(nullptr);
  ForgetAll();
}

void ChannelFaults::SetServer(protocol::TProtocolServer* server) {
  // The previous server has to let go before the pointer is replaced, or it would keep calling in
  // here. The Update at the end registers with the new one if a fault needs it.
  if (server_ && server_->interceptor() == this) server_->SetInterceptor(nullptr);
  server_ = server;
  ForgetAll();
  closing_.clear();
  current_.reset();
  flushTimer_.stop();
  Update();
}

void ChannelFaults::Update() {
  if (!server_) return;
  // Frames a reorder fault held go out once it lets go.
  if (std::exchange(releaseHeld_, false)) {
    // Sending can end a connection, and with it its LinkState and its place in the list, so the
    // loop walks a copy of guarded pointers.
    const std::vector<QPointer<LinkState>> states(kept_.begin(), kept_.end());
    for (const QPointer<LinkState>& state : states) {
      if (!state || !state->held) continue;
      TData frame = std::move(*state->held);
      // Emptied before the send, so that a nested pass cannot send the same frame twice.
      state->held.reset();
      wire::Peer& conn = state->connection();
      if (conn.Gone()) continue;
      server_->onlogframe("TX:", forecourt::FrameDump::Bytes, frame);
      Transmit(conn, std::move(frame), 0ns, 0, 0ns);
    }
  }
  // Muted connections read nothing; the others read again.
  for (int n : protocol::kChannels)
    for (wire::Peer* c : server_->Peers(n)) {
      const bool pause = Muted(n, *c);
      if (c->ReadingPaused() != pause) c->PauseReading(pause);
    }
  const std::vector<Fault>& faults = registry_.faults();
  const bool watched =
      std::any_of(faults.begin(), faults.end(), [](const Fault& f) { return KindOf(f.kind).WatchesChannels(f); });
  const bool waiting = std::any_of(kept_.begin(), kept_.end(), [](const LinkState* s) { return Waiting(*s); });
  // Three things keep the interceptor on: a fault that watches the channels, frames still queued
  // or held after their fault has gone, and a connection closed in this turn.
  const bool busy = watched || waiting || !closing_.empty();
  server_->SetInterceptor(busy ? this : nullptr);
  if (!busy) current_.reset();
}

void ChannelFaults::SwitchedOn(const Fault& f) {
  Update();
  const Kind& kind = KindOf(f.kind);
  if (!kind.ActsAtOnce(f) || !registry_.On(f)) return;
  if (server_) {
    for (int n : protocol::kChannels) {
      // Collected before any of them is acted on, as acting may close connections and change the
      // server's list.
      std::vector<QPointer<wire::Peer>> targets;
      for (wire::Peer* c : server_->Peers(n))
        if (Applies(f, n, *c)) targets.emplace_back(c);
      for (const QPointer<wire::Peer>& c : targets) {
        if (!c) continue;
        Connection link(*this, *c, n);
        kind.ActNow(f, link);
      }
    }
  }
  // Only the id goes into the deferred call, since the fault may be gone from the registry by
  // then.
  const int id = f.id;
  // Listed first, then ended: every listener sees it come and go.
  QTimer::singleShot(0, &registry_, [reg = &registry_, id] { reg->Remove(id, QStringLiteral("done")); });
}

// Channel 0 stands for every channel, and a fault that names a client needs both address and port
// to agree: one set on channel 2 is refused for a connection on channel 1. Faults with another
// target skip these tests and depend on being switched on alone.
bool ChannelFaults::Applies(const Fault& f, int channel, const wire::Peer& c) const {
  if (KindOf(f.kind).target() == Target::Channel) {
    if (f.channel != 0 && f.channel != channel) return false;
    if (f.client && (f.client->address != c.host() || f.client->port != c.port())) return false;
  }
  return registry_.On(f);
}

// The result points into the registry's list and keeps its order, so it is good only until that
// list changes. Its array has a fixed size, and faults beyond it are left out.
ChannelFaults::Applying ChannelFaults::ApplyingTo(const Connection& link) const {
  Applying applying;
  for (const Fault& f : registry_.faults())
    if (applying.size < applying.faults.size() && Applies(f, link.channel(), link.connection()))
      applying.faults[applying.size++] = {&f, &KindOf(f.kind)};
  return applying;
}

// Coarser than Applies: it looks neither at the client nor at whether the fault is switched on. A
// true answer only sends the frame through Deliver, which decides for the connection.
bool ChannelFaults::AnyFaultOn(int channel) const {
  return std::any_of(registry_.faults().begin(), registry_.faults().end(), [channel](const Fault& f) {
    return KindOf(f.kind).target() == Target::Channel && (f.channel == 0 || f.channel == channel);
  });
}

bool ChannelFaults::Muted(int channel, const wire::Peer& c) const {
  return std::any_of(registry_.faults().begin(), registry_.faults().end(),
                     [&](const Fault& f) { return Applies(f, channel, c) && KindOf(f.kind).Mutes(f); });
}

// Returns true when the server is to handle the request itself. The stages run in order and the
// first that takes the request ends it, so a withheld request is neither answered nor able to
// trigger a hang-up.
bool ChannelFaults::Request(int channel, wire::Peer& client, std::span<const std::uint8_t> frame) {
  // A connection a disconnect fault has just closed hands on nothing more from its read.
  if (client.Gone()) return false;
  Connection link(*this, client, channel);
  Transit transit(link, Toward::Controller, false, frame, decimals_, rng_);
  const Applying applying = ApplyingTo(link);
  if (applying.First(Toward::Controller, [&](const Fault& f, const Kind& k) { return k.Withholds(f, transit); }))
    return false;
  // Set before the later stages, so that a frame sent to this client from here on counts as the
  // reply to this request.
  current_ = Current{&client, TData(frame.begin(), frame.end())};
  // Answered in its stead; only a request the server would take apart.
  std::optional<TData> answer;
  if (transit.WellFormed() && applying.First(Toward::Controller, [&](const Fault& f, const Kind& k) {
        answer = k.Answers(f, transit);
        return answer.has_value();
      })) {
    server_->SendToClient(client, wire::EncodeFrame(*answer));
    current_.reset();
    return false;
  }
  if (const Fault* hungUp =
          applying.First(Toward::Controller, [&](const Fault& f, const Kind& k) { return k.HangsUp(f, transit); })) {
    const int id = hungUp->id;
    // Removing the fault below may leave nothing else to watch for. This entry keeps the
    // interceptor on until the next turn, so that further requests from the same read still meet
    // the Gone test above.
    closing_.emplace_back(&client);
    link.Close();
    QTimer::singleShot(0, this, [this] {
      closing_.clear();
      Update();
    });
    registry_.Remove(id, QStringLiteral("done"));
    current_.reset();
    return false;
  }
  return true;
}

void ChannelFaults::RequestEnd(int, wire::Peer&) { current_.reset(); }

bool ChannelFaults::Deliver(int channel, wire::Peer& client, const TData& frame, bool reply) {
  Connection link(*this, client, channel);
  Transit transit(link, Toward::Pos, !reply, frame, decimals_, rng_);
  // A reply is matched as the request it answers; any other frame as itself.
  if (reply && current_ && current_->client == &client) transit.AimAtRequest(current_->frame);
  const Applying applying = ApplyingTo(link);
  if (applying.First(Toward::Pos, [&](const Fault& f, const Kind& k) { return k.Withholds(f, transit); })) return false;
  FramePlan plan(frame);
  // The test is negated, so the kinds shape the same plan one after another until one returns
  // false, which drops the frame.
  if (applying.First(Toward::Pos, [&](const Fault& f, const Kind& k) { return !k.Shapes(f, transit, plan); }))
    return false;
  TData send = plan.Take();
  if (plan.held()) {
    StateOf(client).held = std::move(send);
    // A held frame counts as waiting, so this keeps the interceptor on until it is released.
    Update();
    return true;
  }
  // The log shows a reply as it leaves (a corrupted one with its wrong field).
  for (int i = 0; i < plan.copies(); ++i) {
    if (reply) server_->onlogframe("TX:", forecourt::FrameDump::Bytes, send);
    Transmit(client, send, plan.delay(), plan.pieceBytes(), plan.gap());
  }
  // A frame held back by a reorder fault follows the one that came after it.
  if (LinkState* state = LinkState::Of(client); state && state->held) {
    TData held = std::move(*state->held);
    state->held.reset();
    server_->onlogframe("TX:", forecourt::FrameDump::Bytes, held);
    Transmit(client, std::move(held), plan.delay(), plan.pieceBytes(), plan.gap());
  }
  return true;
}

void ChannelFaults::Send(int channel, wire::Peer& client, const TData& frame) {
  const LinkState* state = LinkState::Of(client);
  // The short way is open only when nothing waits for this connection, since a direct send would
  // overtake the queued frames.
  if (!AnyFaultOn(channel) && !(state && Waiting(*state))) {
    server_->onlogframe("TX:", forecourt::FrameDump::Bytes, frame);
    client.Send(frame);
    return;
  }
  Deliver(channel, client, frame, true);
}

void ChannelFaults::SendReply(int channel, wire::Peer& client, const TData& frame,
                              std::span<const std::uint8_t> request) {
  // The request is the one being answered for as long as its reply takes to pass.
  const std::optional<Current> before = std::move(current_);
  current_ = Current{&client, TData(request.begin(), request.end())};
  Send(channel, client, frame);
  // Puts back the request that was in hand before, or none, so that later frames are not matched
  // against this one.
  current_ = before;
}

void ChannelFaults::Broadcast(int channel, const TData& frame) {
  server_->onlogframe("TX-B:", forecourt::FrameDump::Bytes, frame);
  // Looks at the connections of all channels, so a frame waiting elsewhere also leads to the
  // longer way, with the same outcome for unaffected peers.
  if (!AnyFaultOn(channel) &&
      std::none_of(kept_.begin(), kept_.end(), [](const LinkState* s) { return Waiting(*s); })) {
    server_->SendToChannel(channel, frame);
    return;
  }
  // Guarded pointers, because delivering to one peer may end another.
  std::vector<QPointer<wire::Peer>> targets;
  for (wire::Peer* c : server_->Peers(channel)) targets.emplace_back(c);
  for (const auto& c : targets)
    if (c && !c->Gone()) Deliver(channel, *c, frame, false);
}

bool ChannelFaults::Accept(int channel, wire::Peer& client) {
  Connection link(*this, client, channel);
  const Applying applying = ApplyingTo(link);
  if (applying.First(std::nullopt, [&](const Fault& f, const Kind& k) { return k.Refuses(f, link); })) return false;
  // The result is ignored: a greeting does not change that the connection is accepted. A refused
  // one never gets this far.
  applying.First(std::nullopt, [&](const Fault& f, const Kind& k) { return k.Greets(f, link); });
  return true;
}

LinkState& ChannelFaults::StateOf(wire::Peer& client) {
  if (LinkState* state = LinkState::Of(client)) return *state;
  auto* state = new LinkState(client, [this](LinkState& gone) { Forget(gone); });
  // The list does not own the state; the callback given above takes it out again when the state
  // ends.
  kept_.push_back(state);
  return *state;
}

void ChannelFaults::Forget(LinkState& state) {
  // Taken out first, so that the Update below no longer counts it as waiting and can release the
  // interceptor.
  std::erase(kept_, &state);
  if (Waiting(state)) {
    ArmFlush();
    Update();
  }
}

void ChannelFaults::ForgetAll() {
  // The list is emptied before the walk, so a state that reports back through Forget cannot change
  // the vector being walked.
  for (LinkState* state : std::exchange(kept_, {})) state->Drop();
}

void ChannelFaults::Wait(wire::Peer& client, Nanos within, std::function<bool()> ready,
                         std::function<void(bool)> done) {
  // The deadline is a point on the registry's clock: a wait of 500 ms begun at 2 s ends at 2.5 s
  // of that clock, however much real time passes. Being started on this object lets the ticked
  // handler find the wait among its children.
  ClockWait::Start(
      this, &client, [this] { return registry_.Now(); }, registry_.Now() + within, kQueuePoll,
      ClockWait::Steps{std::move(ready), std::move(done)});
}

}  // namespace vantor::faults
