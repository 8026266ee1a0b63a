// What a frame is counted as, from the four characters of its APC and code bytes.
#include <gtest/gtest.h>

#include "protocol/traffic_counters.h"
#include "wire/frame_codec.h"

namespace vantor::test {
namespace {

using protocol::ApcClass;
using protocol::CountedFrameKey;

// Checks how frames are sorted for counting. The first test gives whole, short and damaged frames
// to CountedFrameKey and compares the kind and the APC class; the second passes one frame to
// CountFrame and sums the whole table to see where it landed.
TEST(TrafficCounters, KeyOfAFrame) {
  struct Case {
    TData frame;
    int kind;
    ApcClass apc;
  };
  TData notNibbles = wire::EncodeFrame(TData{0x01, 0x24, 0x00});
  // One overwritten character is enough: the same body would otherwise give kind 0x24.
  notNibbles[15] = 'x';
  // An empty body is a heartbeat, but two bytes without a third are malformed, even though 0x24 is
  // there to read. Both fall back to Addressed.
  for (const Case& c : {Case{wire::EncodeFrame(TData{0x01, 0x24, 0x00, 0x01}), 0x24, ApcClass::Addressed},
                        Case{wire::EncodeFrame(TData{0x02, 0x95, 0x00}), 0x95, ApcClass::Unsolicited},
                        Case{wire::EncodeFrame(TData{0x12, 0xFF, 0x00}), 0xFF, ApcClass::Addressed},
                        Case{wire::EncodeFrame(TData{}), protocol::kHeartbeatKind, ApcClass::Addressed},
                        Case{wire::EncodeFrame(TData{0x01, 0x24}), protocol::kMalformedKind, ApcClass::Addressed},
                        Case{notNibbles, protocol::kMalformedKind, ApcClass::Addressed},
                        Case{TData{0x03}, protocol::kMalformedKind, ApcClass::Addressed}}) {
    const protocol::FrameKey key = CountedFrameKey(c.frame);
    EXPECT_EQ(key.kind, c.kind);
    EXPECT_EQ(key.apc, c.apc) << c.kind;
  }
}

TEST(TrafficCounters, AFrameCountsOnceUnderItsChannelDirectionAndKind) {
  protocol::TrafficCounters counters;
  const TData frame = wire::EncodeFrame(TData{0x02, 0x96, 0x00, 0x01});
  counters.CountFrame(1, protocol::CountedDirection::Broadcast, frame);
  counters.CountFrame(-1, protocol::CountedDirection::Sent, frame);  // no channel of a server: not counted
  std::uint64_t total = 0;
  for (const auto& perDir : counters.frames)
    for (const auto& perApc : perDir)
      for (const auto& perKind : perApc)
        for (const std::uint64_t n : perKind) total += n;
  EXPECT_EQ(total, 1u);
  // The indexes are channel, direction, APC class and kind. With a total of 1, this cell holds the
  // only count.
  EXPECT_EQ(counters.frames[1][2][1][0x96], 1u);
}

}  // namespace
}  // namespace vantor::test
