// Cutting received bytes into frames: what each read hands on, what waits for the next
// read, and what is dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/frame_codec.h"
#include "wire/frame_reader.h"

namespace vantor::test {
namespace {

// Bytes written readably: '<' stands for SOH, '>' for ETX, every other character for itself.
std::vector<std::uint8_t> Bytes(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (char c : text) out.push_back(c == '<' ? wire::kSOH : c == '>' ? wire::kETX : static_cast<std::uint8_t>(c));
  return out;
}

std::string Text(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += b == wire::kSOH ? '<' : b == wire::kETX ? '>' : static_cast<char>(b);
  return out;
}

struct ReadCase {
  const char* name;
  std::vector<std::string> reads;   // in arrival order
  std::vector<std::string> frames;  // handed on, in order, over all reads
  std::string carried;              // waiting after the last read
};

const ReadCase kReads[] = {
    {"OneFrame", {"<ab>"}, {"<ab>"}, ""},
    {"SeveralInOneRead", {"<a><bc><d>"}, {"<a>", "<bc>", "<d>"}, ""},
    {"FrameInPieces", {"<a", "b", "c>"}, {"<abc>"}, ""},
    {"PiecesAcrossFrames", {"<a><b", "c><d", "e>"}, {"<a>", "<bc>", "<de>"}, ""},
    {"BeginningWaits", {"<a><b"}, {"<a>"}, "<b"},
    {"EtxAloneInARead", {"<ab", ">"}, {"<ab>"}, ""},
    // After the last ETX only a frame's beginning is kept: the CR LF goes, and does not
    // end up in front of the next frame.
    {"StrayBytesBeforeSoh", {"<a>\r\n<b", "c>"}, {"<a>", "<bc>"}, ""},
    {"StrayBytesWithoutSoh", {"<a>\r\n", "<b>"}, {"<a>", "<b>"}, ""},
    {"StrayBytesAloneInARead", {"xyz", "<b>"}, {"<b>"}, ""},
    {"StrayBytesInFrontOfTheSecondPiece", {"<a", "xy<b>"}, {"<axy<b>"}, ""},
    // Within one read, bytes in front of a frame belong to it: the receive path sees them.
    {"StrayBytesBeforeAFrameOfTheSameRead", {"xy<a>"}, {"xy<a>"}, ""},
    {"EmptyReads", {"", "<a", "", "b>", ""}, {"<ab>"}, ""},
    {"NothingButEmptyReads", {"", ""}, {}, ""},
};

class FrameReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FrameReader, CutsAtEveryEtxAndCarriesTheBeginningOfTheNext) {
  const ReadCase& c = GetParam();
  std::vector<std::uint8_t> carried;
  std::vector<std::string> frames;
  for (const std::string& read : c.reads) {
    const std::vector<std::uint8_t> bytes = Bytes(read);
    const std::size_t dropped =
        wire::ReadFrames(carried, bytes, [&](std::span<const std::uint8_t> f) { frames.push_back(Text(f)); });
    EXPECT_EQ(dropped, 0u);
  }
  EXPECT_EQ(frames, c.frames);
  EXPECT_EQ(Text(carried), c.carried);
}

std::string ReadCaseName(const ::testing::TestParamInfo<ReadCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Reads, FrameReader, ::testing::ValuesIn(kReads), ReadCaseName);

// In turns of at most N frames, with an empty read for every turn a frame was left for:
// the same frames, in the same order, and the same rest, whatever N is.
TEST_P(FrameReader, TurnsOfAFewFramesHandOnWhatOneTurnWould) {
  const ReadCase& c = GetParam();
  for (std::size_t bound : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    SCOPED_TRACE(bound);
    std::vector<std::uint8_t> carried;
    std::vector<std::string> frames;
    for (const std::string& read : c.reads) {
      const std::vector<std::uint8_t> bytes = Bytes(read);
      std::span<const std::uint8_t> next(bytes);
      for (;;) {
        std::size_t handed = 0;
        const wire::FrameTurn turn = wire::ReadSomeFrames(
            carried, next,
            [&](std::span<const std::uint8_t> f) {
              ++handed;
              frames.push_back(Text(f));
            },
            bound);
        EXPECT_LE(handed, bound);
        EXPECT_EQ(turn.dropped, 0u);
        next = {};
        if (!turn.more) break;
        EXPECT_EQ(handed, bound) << "a turn stopped short and still said there was more";
      }
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(Text(carried), c.carried);
  }
}

// A beginning longer than the longest frame can end in no frame: it is dropped, the read
// that made it so says how long it was, and the next frame is read as if nothing had come.
TEST(FrameReaderRest, LongerThanAnyFrameIsDropped) {
  struct Case {
    const char* name;
    std::vector<std::size_t> pieces;  // reads of a frame's beginning: SOH, then 'x' bytes
    std::size_t dropped;              // reported by the last piece
  };
  const std::size_t max = wire::kMaxFrameSize;
  const Case cases[] = {
      {"LongestFrameWaits", {max}, 0},
      {"OneByteMoreInOneRead", {max + 1}, max + 1},
      {"OneByteMoreOverTwoReads", {max - 10, 11}, max + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> carried;
    std::size_t frames = 0;
    std::size_t dropped = 0;
    bool first = true;
    for (std::size_t n : c.pieces) {
      std::vector<std::uint8_t> read(n, 'x');
      if (first) read[0] = wire::kSOH;
      first = false;
      dropped = wire::ReadFrames(carried, read, [&](std::span<const std::uint8_t>) { ++frames; });
    }
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(carried.size(), c.dropped ? 0 : max);

    std::vector<std::string> next;
    wire::ReadFrames(carried, Bytes("<ok>"), [&](std::span<const std::uint8_t> f) { next.push_back(Text(f)); });
    if (c.dropped)
      EXPECT_EQ(next, std::vector<std::string>{"<ok>"});
    else
      EXPECT_EQ(next.size(), 1u);  // the long beginning ends with this ETX
  }
}

}  // namespace
}  // namespace vantor::test
