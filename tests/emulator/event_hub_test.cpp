// The event hub decodes a frame once for all its watchers, and hands out the record of a
// frame it decoded lately again for the same bytes and decimal places only.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "emulator/event_hub.h"
#include "wire/frame_codec.h"

namespace vantor::test {
namespace {

// A watcher that asks for each frame's decoded record, as the journal does.
class Asker final : public wire::TrafficObserver {
 public:
  explicit Asker(emulator::EventHub& hub) : hub_(hub) {}
  void OnFrame(int, const wire::Peer*, wire::FrameDirection, std::span<const std::uint8_t>) override {
    seen.push_back(hub_.Decoded());
  }
  void OnClient(int, const wire::Peer&, bool) override {}
  void OnStatusBroadcast(int) override {}
  void OnSale(int, std::uint16_t, std::int32_t, std::int32_t) override {}
  std::vector<std::shared_ptr<const wire::DecodedFrame>> seen;

 private:
  emulator::EventHub& hub_;
};

TEST(EventHub, AFrameThatComesAgainIsNotDecodedAgainUnlessItsDecimalsChanged) {
  emulator::EventHub hub;
  wire::DecimalPlaces decimals;
  hub.SetDecimals([&] { return decimals; });
  Asker first(hub), second(hub);
  hub.Subscribe(&first);
  hub.Subscribe(&second);
  const TData poll1 = wire::EncodeFrame(TData{0x01, 0x15, 0x00, 0x01});
  const TData poll2 = wire::EncodeFrame(TData{0x01, 0x15, 0x00, 0x02});
  const auto send = [&](const TData& frame) { hub.OnFrame(1, nullptr, wire::FrameDirection::Received, frame); };

  send(poll1);
  send(poll2);
  send(poll1);
  decimals.volume = 3;
  send(poll1);
  ASSERT_EQ(first.seen.size(), 4u);
  EXPECT_EQ(first.seen[0], second.seen[0]) << "both watchers share one record";
  EXPECT_EQ(first.seen[0]->name, "FpStatusRequest");
  EXPECT_EQ(first.seen[0]->fp, 1);
  EXPECT_EQ(first.seen[1]->fp, 2);
  EXPECT_EQ(first.seen[2], first.seen[0]) << "the same bytes again";
  EXPECT_NE(first.seen[3], first.seen[0]) << "other decimal places decode anew";

  // Past the frames it keeps, the oldest is decoded anew.
  for (int fp = 3; fp < 40; ++fp) send(wire::EncodeFrame(TData{0x01, 0x15, 0x00, static_cast<std::uint8_t>(fp)}));
  decimals.volume = 2;
  send(poll1);
  EXPECT_NE(first.seen.back(), first.seen[0]);
  EXPECT_EQ(first.seen.back()->fp, 1);
}

}  // namespace
}  // namespace vantor::test
