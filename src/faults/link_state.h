#pragma once
// What the channel faults keep for one connection: the pieces of frames waiting to leave
// on it (delay, split, bandwidth), when its last piece left, a frame held to go after the
// next (reorder) and the faults' own counts (a cut's bytes). It is a child of the
// connection, so it lives and dies with it: nothing is kept by a connection's address,
// and nothing needs cleaning when the connection goes.
#include <QObject>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "common/types.h"

namespace vantor::wire {
class Peer;
}

namespace vantor::faults {

class LinkState final : public QObject {
  Q_OBJECT

 public:
  using Nanos = std::chrono::nanoseconds;
  struct Piece {
    TData bytes;
    Nanos due;  // not before this, on the faults' clock
    Nanos gap;  // nor sooner than this after the piece before it left
  };

  // Kept for `connection`, as its child; `gone` hears of it as it is destroyed, with the
  // connection or before.
  LinkState(wire::Peer& connection, std::function<void(LinkState&)> gone);
  ~LinkState() override;
  LinkState(const LinkState&) = delete;
  LinkState& operator=(const LinkState&) = delete;

  // The state kept for a connection, if any.
  static LinkState* Of(const wire::Peer& connection);
  wire::Peer& connection() const { return connection_; }
  // Goes without telling anyone (its keeper goes first).
  void Drop();

  std::deque<Piece> pieces;
  std::optional<Nanos> lastPiece;    // when a piece of its queue last left
  std::optional<TData> held;         // a frame to go after the next one
  std::map<int, long long> tallies;  // by fault id

 private:
  wire::Peer& connection_;
  std::function<void(LinkState&)> gone_;
};

}  // namespace vantor::faults
