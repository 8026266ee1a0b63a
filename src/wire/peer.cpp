#include "wire/peer.h"

#include <atomic>

namespace vantor::wire {
namespace {

std::atomic<PeerId> lastPeerId{0};

}  // namespace

Peer::Peer(int channel, std::string host, std::uint16_t port)
    : id_(++lastPeerId),
      channel_(channel),
      host_(std::move(host)),
      port_(port),
      address_(host_ + ":" + std::to_string(port)) {}

Peer::~Peer() = default;

void Peer::End(CloseHow) { closed_ = true; }

}  // namespace vantor::wire
