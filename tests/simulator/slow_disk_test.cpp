// A disk that takes its time: while the state files' writer is held (its pause stands for
// a write that does not come back), what tells a POS of a booked or cleared sale waits,
// in order with the rest of that POS's frames, and the other channels are served. Once
// the writer goes on, the POS is told, and at that moment the files hold what it is told.
// POS clients on real sockets; the files read back from the data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "common/file_io.h"
#include "forecourt/fp_record.h"
#include "support/fuelling_fixture.h"

namespace vantor::test {
namespace {

namespace fs = std::filesystem;

const TData kEcho = Bytes({0x09, 0x0A, 0x00});

class SlowDisk : public FuellingFixture {
 protected:
  void HoldTheDisk(bool held) { srv().forecourt().files().Pause(held); }

  // Point 1 sells 1.00 unit; the sale's broadcast is taken from the listener.
  void SellOnPointOne(PosClient& listener) {
    ASSERT_TRUE(emu().Lift(1, 1).ok());
    sim().DoAuthorize(1, 0, 0, 0);
    ASSERT_TRUE(emu().Flow(1, 10).ok());
    Steps(10);
    ASSERT_TRUE(emu().HangUp(1).ok());
    ASSERT_TRUE(TakeUntil(listener, 0x96).has_value());
  }
  // Takes frames until one whose code byte is `code`; that frame's body.
  static std::optional<TData> TakeUntil(PosClient& pos, std::uint8_t code) {
    for (;;) {
      const TData body = pos.NextBody();
      if (body.size() >= 2 && body[1] == code) return body;
    }
  }
  // Whether a frame with that code byte has come (without waiting for more).
  static bool HasCome(PosClient& pos, std::uint8_t code) {
    pos.Poll();
    bool seen = false;
    while (pos.pending() > 0) {
      const TData body = pos.NextBody();
      seen = seen || (body.size() >= 2 && body[1] == code);
    }
    return seen;
  }
  // Sale n's record as the ring file holds it (zero bytes: none).
  std::vector<std::uint8_t> RingRecord(int n) const {
    const auto ring = ReadWholeFile(dir.path() / "9999.trans");
    const std::size_t at = static_cast<std::size_t>(n - 1) * forecourt::kTransRecordSize;
    if (!ring || ring->size() < at + forecourt::kTransRecordSize) return {};
    return {ring->begin() + static_cast<std::ptrdiff_t>(at),
            ring->begin() + static_cast<std::ptrdiff_t>(at + forecourt::kTransRecordSize)};
  }
  static bool Empty(const std::vector<std::uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
  }
  // Point fp's record as "fp.states" holds it.
  forecourt::TFpRecord StoredPoint(int fp) const {
    const auto bytes = ReadWholeFile(dir.path() / "fp.states");
    EXPECT_TRUE(bytes && bytes->size() == forecourt::kFpRecordSize * forecourt::kFpCount);
    if (!bytes || bytes->size() < forecourt::kFpRecordSize * static_cast<std::size_t>(fp)) return {};
    return forecourt::DecodeFpRecord(std::span<const std::uint8_t, forecourt::kFpRecordSize>(
        bytes->data() + forecourt::kFpRecordSize * static_cast<std::size_t>(fp - 1), forecourt::kFpRecordSize));
  }
};

TEST_F(SlowDisk, ASaleIsToldOnlyOnceOnDiskAndTheOtherChannelsAreServedMeanwhile) {
  auto listener = LogOn();
  auto other = Connect(1);
  ASSERT_TRUE(emu().Lift(1, 1).ok());
  sim().DoAuthorize(1, 0, 0, 0);
  ASSERT_TRUE(emu().Flow(1, 10).ok());
  Steps(10);

  HoldTheDisk(true);
  ASSERT_TRUE(emu().HangUp(1).ok());
  ASSERT_EQ(Fp(1).transSeqNo, 1);
  // The listener asks something of its own: its answer waits behind the sale's broadcast.
  listener->SendBody(kEcho);
  // Another POS is served while the sale waits for the disk.
  EXPECT_EQ(Hex(Ask(*other, kEcho)), "09 8A 00");
  EXPECT_EQ(Hex(Ask(*other, Bytes({0x01, 0x15, 0x00, 0x02}))).substr(0, 11), "01 95 00 02");
  EXPECT_FALSE(HasCome(*listener, 0x96)) << "told of the sale before it is on disk";
  EXPECT_FALSE(HasCome(*listener, 0x8A)) << "an answer passed the frames before it";
  EXPECT_TRUE(Empty(RingRecord(1)));

  HoldTheDisk(false);
  const auto told = TakeUntil(*listener, 0x96);
  ASSERT_TRUE(told.has_value());
  EXPECT_EQ(Hex(*told).substr(0, 17), "02 96 00 01 01 00");
  // On disk when the POS hears of it: the record and the counter past it.
  const std::vector<std::uint8_t> record = RingRecord(1);
  ASSERT_FALSE(Empty(record));
  EXPECT_EQ(forecourt::DecodeTransRecord(
                std::span<const std::uint8_t, forecourt::kTransRecordSize>(record.data(), forecourt::kTransRecordSize))
                .Volume,
            100);
  const auto counter = ReadWholeFile(dir.path() / "trans");
  ASSERT_TRUE(counter && counter->size() == 2u);
  EXPECT_EQ((*counter)[0] | ((*counter)[1] << 8), 2);
  // The listener's own answer comes after the broadcast it was sent behind.
  EXPECT_TRUE(TakeUntil(*listener, 0x8A).has_value());
}

TEST_F(SlowDisk, AClearIsAnsweredOnlyOnceOnDiskAndTheOtherChannelsAreServedMeanwhile) {
  auto listener = LogOn();
  auto other = Connect(1);
  SellOnPointOne(*listener);
  ASSERT_TRUE(PumpUntil([&] { return StoredPoint(1).transSeqNo == 1; }));

  HoldTheDisk(true);
  listener->SendBody(Bytes({0x02, 0x31, 0x00, 0x01, 0x03, 0x00, 0x01}));
  listener->SendBody(kEcho);
  ASSERT_TRUE(PumpUntil([&] { return Fp(1).transSeqNo == 0; })) << "the clear was not handled";
  EXPECT_EQ(Hex(Ask(*other, kEcho)), "09 8A 00");
  EXPECT_FALSE(HasCome(*listener, 0xB1)) << "answered before the clear is on disk";
  EXPECT_FALSE(HasCome(*listener, 0x8A)) << "an answer passed the one before it";
  EXPECT_EQ(StoredPoint(1).transSeqNo, 1);

  HoldTheDisk(false);
  const auto answer = TakeUntil(*listener, 0xB1);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(Hex(*answer), "01 B1 00 01");
  EXPECT_EQ(StoredPoint(1).transSeqNo, 0) << "the POS was told of a clear the file does not hold";
  EXPECT_TRUE(TakeUntil(*listener, 0x8A).has_value());
}

}  // namespace
}  // namespace vantor::test
