#pragma once
// What the protocol servers have done, as plain counters: frames by channel, direction
// and code byte, connections accepted, sales booked. The emulator owns one set that every
// server it creates counts into, so the figures run on across recreations; a reader (the
// metrics route) turns them into names only when it is asked.
//
// Counting a frame reads the four characters of its APC and code bytes, which sit at
// fixed places in every frame, and adds one: no frame is decoded to be counted.
#include <array>
#include <cstdint>
#include <span>

#include "wire/frame_codec.h"

namespace vantor::protocol {

// What a frame is counted as: its code byte (0..255), or one of these two.
inline constexpr int kHeartbeatKind = 256;  // a frame without a body
inline constexpr int kMalformedKind = 257;  // too short for a body header, or not nibble characters there
inline constexpr int kFrameKinds = 258;

// The APC byte of a counted frame: unsolicited (0x02) or anything else.
enum class ApcClass : std::uint8_t { Addressed = 0, Unsolicited = 1 };

// The direction of a counted frame: from a POS, to one POS, to every POS of a channel.
enum class CountedDirection : std::uint8_t { Received = 0, Sent = 1, Broadcast = 2 };

struct FrameKey {
  int kind = kMalformedKind;
  ApcClass apc = ApcClass::Addressed;
};

// The kind and APC class of a frame (SOH to ETX), from the characters at the fixed places
// of the body header (the body starts at byte 12, two nibble characters a byte). Pure and
// cheap: at most four bytes are looked at.
inline FrameKey CountedFrameKey(std::span<const std::uint8_t> frame) {
  constexpr std::size_t kBodyAt = 12;
  constexpr std::size_t kEmptyFrame = 13;  // header and ETX around no body
  if (frame.size() == kEmptyFrame) return {kHeartbeatKind, ApcClass::Addressed};
  if (frame.size() < kEmptyFrame + 6) return {};
  const int apc = wire::DecodeNibblePair(frame[kBodyAt], frame[kBodyAt + 1]);
  const int code = wire::DecodeNibblePair(frame[kBodyAt + 2], frame[kBodyAt + 3]);
  if (apc < 0 || code < 0) return {};
  return {code, apc == 0x02 ? ApcClass::Unsolicited : ApcClass::Addressed};
}

struct TrafficCounters {
  // [channel slot: APC1, APC2, APC5][direction][APC class][kind]
  using PerKind = std::array<std::uint64_t, kFrameKinds>;
  std::array<std::array<std::array<PerKind, 2>, 3>, 3> frames{};
  std::array<std::uint64_t, 3> accepted{};  // POS connections accepted, per channel slot
  std::uint64_t sales = 0;                  // sales stored as transactions

  void CountFrame(int slot, CountedDirection dir, std::span<const std::uint8_t> frame) {
    if (slot < 0 || slot > 2) return;
    const FrameKey key = CountedFrameKey(frame);
    ++frames[static_cast<std::size_t>(slot)][static_cast<std::size_t>(dir)][static_cast<std::size_t>(key.apc)]
            [static_cast<std::size_t>(key.kind)];
  }
};

// The channel numbers of the slots above.
inline constexpr std::array<int, 3> kCountedChannels = {1, 2, 5};

}  // namespace vantor::protocol
