#pragma once
// One observer point for what passes through a protocol server: every frame received or
// sent, clients coming and going, status broadcasts and booked sales. A server holds at
// most one observer pointer, null by default, so watching costs one branch per frame
// when nobody watches. The emulator's event hub is the observer and fans out from there.
#include <cstdint>
#include <span>

namespace vantor::wire {

class Peer;

enum class FrameDirection : std::uint8_t { Received, Sent };

class TrafficObserver {
 public:
  virtual ~TrafficObserver() = default;
  // A whole frame (SOH to ETX) on channel 1, 2 or 5. peer: the POS it came from
  // (Received) or went to (Sent); null for a broadcast to every peer of the channel.
  virtual void OnFrame(int channel, const Peer* peer, FrameDirection dir, std::span<const std::uint8_t> frame) = 0;
  // A POS connected to or left a channel.
  virtual void OnClient(int channel, const Peer& peer, bool connected) = 0;
  // The status of a fuelling point was broadcast on the broadcast channel (whether or
  // not a client listens there).
  virtual void OnStatusBroadcast(int fp) = 0;
  // A sale was stored as transaction `trans` (volume and money in their integer forms).
  virtual void OnSale(int fp, std::uint16_t trans, std::int32_t volume, std::int32_t money) = 0;
};

}  // namespace vantor::wire
