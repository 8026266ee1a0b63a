// The channel faults' queue: the pieces of frames that wait on each connection (held back,
// cut up, trickling), sent in order as their time comes on the clock, and the one way
// bytes leave, past the faults that meter them.
#include <algorithm>
#include <utility>

#include "common/uncaught.h"
#include "faults/channel_faults.h"
#include "faults/connection_link.h"
#include "faults/kind.h"
#include "faults/link_state.h"
#include "net/simple_tcp.h"
#include "protocol/protocol_server.h"

namespace vantor::faults {

using namespace std::chrono_literals;

void ChannelFaults::Transmit(wire::Peer& client, TData bytes, Nanos delay, int pieceBytes, Nanos gap) {
  if (delay == 0ns && pieceBytes == 0 && !Queued(client)) {
    SendNow(client, bytes.data(), bytes.size());
    return;
  }
  LinkState& state = StateOf(client);
  // The frame's delay counts from now; each piece keeps the gap after the one before it,
  // the frame's first piece after the last piece of the frame before.
  const Nanos due = registry_.Now() + delay;
  const std::size_t step = pieceBytes > 0 ? static_cast<std::size_t>(pieceBytes) : bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const std::size_t n = std::min(step, bytes.size() - at);
    state.pieces.push_back(LinkState::Piece{
        TData(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n)),
        due, gap});
  }
  ArmFlush();
  Update();
}

ChannelFaults::Nanos ChannelFaults::Due(const LinkState& state) const {
  const LinkState::Piece& piece = state.pieces.front();
  if (!state.lastPiece) return piece.due;
  return std::max(piece.due, *state.lastPiece + piece.gap);
}

void ChannelFaults::FlushDue() {
  const std::vector<QPointer<LinkState>> states(kept_.begin(), kept_.end());
  bool emptied = false;
  for (const QPointer<LinkState>& state : states) {
    // Looked at again after each piece: whatever a send sets off may change the queues.
    while (state && !state->pieces.empty()) {
      wire::Peer& conn = state->connection();
      if (conn.Gone()) {
        state->pieces.clear();
        emptied = true;
        break;
      }
      // A timer may fire early: each piece looks at the clock itself.
      const Nanos now = registry_.Now();
      if (now < Due(*state)) break;
      const LinkState::Piece piece = std::move(state->pieces.front());
      state->pieces.pop_front();
      state->lastPiece = now;
      SendNow(conn, piece.bytes.data(), piece.bytes.size());
      if (state && state->pieces.empty()) emptied = true;
    }
  }
  ArmFlush();
  if (emptied) Update();
}

void ChannelFaults::ArmFlush() {
  std::optional<Nanos> next;
  for (const LinkState* state : kept_)
    if (!state->pieces.empty()) next = std::min(next.value_or(Nanos::max()), Due(*state));
  if (!next) {
    flushTimer_.stop();
    return;
  }
  flushTimer_.start(TimerMs(*next - registry_.Now()));
}

bool ChannelFaults::Queued(const wire::Peer& client) {
  const LinkState* state = LinkState::Of(client);
  return state && !state->pieces.empty();
}

bool ChannelFaults::Waiting(const LinkState& state) { return !state.pieces.empty() || state.held; }

void ChannelFaults::SendNow(wire::Peer& client, const std::uint8_t* data, std::size_t size) {
  Connection link(*this, client, client.channel());
  Budget budget{size, size, nullptr};
  ApplyingTo(link).First(std::nullopt, [&](const Fault& f, const Kind& k) {
    k.Meters(f, link, budget);
    return false;
  });
  const std::optional<Fault> cutBy = budget.cutBy ? std::optional<Fault>(*budget.cutBy) : std::nullopt;
  try {
    if (budget.allowed > 0) client.Send(std::span<const std::uint8_t>(data, budget.allowed));
  } catch (const net::ESocketError&) {
    // A POS that has gone away is dropped and reported; the others are served on.
    HandleUncaughtException(std::current_exception());
    return;
  }
  if (cutBy && !client.Gone()) KindOf(cutBy->kind).CutOff(*cutBy, link, budget);
}

}  // namespace vantor::faults
