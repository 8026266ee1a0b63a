#include "faults/link_state.h"

#include <utility>

#include "wire/peer.h"

namespace vantor::faults {

LinkState::LinkState(wire::Peer& connection, std::function<void(LinkState&)> gone)
    : QObject(&connection), connection_(connection), gone_(std::move(gone)) {}

LinkState::~LinkState() {
  if (const auto gone = std::exchange(gone_, nullptr)) gone(*this);
}

LinkState* LinkState::Of(const wire::Peer& connection) {
  return connection.findChild<LinkState*>(QString(), Qt::FindDirectChildrenOnly);
}

void LinkState::Drop() {
  gone_ = nullptr;
  delete this;
}

}  // namespace vantor::faults
