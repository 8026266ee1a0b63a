#pragma once
// A peer without a link, for driving the server's handlers directly: it reads as any POS
// of its channel would and keeps what is sent to it.
#include <vector>

#include "common/types.h"
#include "wire/peer.h"

namespace vantor::test {

class LoosePeer final : public wire::Peer {
  Q_OBJECT

 public:
  explicit LoosePeer(int channel = 1) : Peer(channel, "127.0.0.1", 0) {}
  void Send(std::span<const std::uint8_t> bytes) override { sent.emplace_back(bytes.begin(), bytes.end()); }

  std::vector<TData> sent;  // what was sent, send by send
};

}  // namespace vantor::test
