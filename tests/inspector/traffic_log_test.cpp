// Reading the traffic log back into frames and notes, line by line.
#include <gtest/gtest.h>

#include <sstream>

#include "inspector/decode_command.h"
#include "inspector/traffic_log.h"
#include "wire/frame_codec.h"
#include "support/pos_client.h"

namespace vantor::test {
namespace {

using inspector::Direction;
using inspector::LogEntry;
using inspector::TrafficLogReader;

// Turns raw log lines into entries and compares them with what each line should yield. A single
// reader takes the lines in order, since a caption line and the text line after it make up one
// entry and the reader has to remember the caption between calls. Finish() comes last, so that a
// caption still waiting for its text at the end of the log is not lost. The later tests check the
// two hex parsers on their own and then the whole way from a log stream to printed lines.
std::vector<LogEntry> Read(const std::vector<std::string>& lines) {
  TrafficLogReader reader;
  std::vector<LogEntry> out;
  for (const std::string& l : lines)
    for (LogEntry& e : reader.Feed(l)) out.push_back(std::move(e));
  for (LogEntry& e : reader.Finish()) out.push_back(std::move(e));
  return out;
}

// Each log line starts with this outer stamp. The time of an entry comes from the caption behind
// it, which also carries milliseconds.
const std::string kStamp = "12/15/26 09:41:55---";

TEST(TrafficLog, FramesComeBackInEveryDirection) {
  // The frame text "01 30 30" of a received frame, and the bytes 01 30 30 of sent ones.
  const auto entries = Read({kStamp + "09:41:55:001 RX", kStamp + "30-31-20-33-30-20-33-30.",
                             kStamp + "09:41:55:002 TX:", kStamp + "01-30-30.", kStamp + "09:41:55:003 TX-B:\r",
                             kStamp + "01-30-30.\r"});
  ASSERT_EQ(entries.size(), 3u);
  // Received text is decoded twice: 30-31-20 gives the characters "01 ", which are then read as
  // hex again. Sent dumps are decoded once, so all three end as the same bytes.
  const Direction directions[] = {Direction::Received, Direction::Sent, Direction::Broadcast};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].kind, LogEntry::Kind::Frame);
    EXPECT_EQ(entries[i].direction, directions[i]);
    EXPECT_EQ(Hex(entries[i].frame), "01 30 30");
  }
  // The time stops before the caption's direction, and the carriage return does no harm.
  EXPECT_EQ(entries[2].time, "09:41:55:003");
}

TEST(TrafficLog, OtherEventsAreNotesAndStrangeLinesAreKept) {
  const auto entries = Read({
      kStamp + "09:41:55:001 prepay", kStamp + "fpid 1, posid 3, grade 1, preset 700",  // note
      "no stamp at all",                                                                // unparsed
      kStamp + "a text line without its caption",                                       // unparsed
      kStamp + "09:41:55:002 TX:", kStamp + "01-30-3",                                  // broken hex
      kStamp + "09:41:55:003 RX", kStamp + "30-31-20-ZZ.",                              // broken text
      kStamp + "09:41:55:004 UNCAUGHT EXCEPTION",                                       // caption, then
      kStamp + "09:41:55:005 exception",                                                // another caption
  });
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries[0].kind, LogEntry::Kind::Note);
  EXPECT_EQ(entries[0].caption, "prepay");
  EXPECT_EQ(entries[0].text, "fpid 1, posid 3, grade 1, preset 700");
  EXPECT_EQ(entries[1].kind, LogEntry::Kind::Unparsed);
  EXPECT_EQ(entries[1].text, "no stamp at all");
  EXPECT_EQ(entries[2].kind, LogEntry::Kind::Unparsed);
  // A frame caption whose dump can't be read gives two entries, the caption line and the dump
  // line, so the two broken pairs fill indexes 3 to 6.
  for (std::size_t i = 3; i < 7; ++i) EXPECT_EQ(entries[i].kind, LogEntry::Kind::Unparsed) << i;
  EXPECT_EQ(entries[3].text, "09:41:55:002 TX:");
  EXPECT_EQ(entries[7].kind, LogEntry::Kind::Note);
  EXPECT_EQ(entries[7].caption, "UNCAUGHT EXCEPTION");
  EXPECT_EQ(entries[8].caption, "exception");
}

TEST(TrafficLog, HexTextsAreReadStrictly) {
  EXPECT_EQ(Hex(*inspector::ParseHexDump("0A.")), "0A");
  EXPECT_EQ(Hex(*inspector::ParseHexDump("01-30-02.")), "01 30 02");
  // A dump is two-digit pairs joined by single dashes and closed by exactly one period; a missing
  // period counts as a cut-off line.
  for (const char* bad : {"", ".", "01-30-02", "01-30-02-", "1-30.", "01--30.", "01-30..", "0G."})
    EXPECT_FALSE(inspector::ParseHexDump(bad)) << bad;
  EXPECT_EQ(Hex(*inspector::ParseFrameText("01 30 03")), "01 30 03");
  for (const char* bad : {"", "01 30 ", "01  30", "013"}) EXPECT_FALSE(inspector::ParseFrameText(bad)) << bad;
}

TEST(TrafficLog, DecodedLinesShowTimeDirectionChannelAndTheFrame) {
  // As the program logs them: a received frame as the hex of its text, a sent one as
  // the hex of its bytes.
  std::istringstream in(kStamp + "09:41:55:001 RX\n" + kStamp +
                        wire::FrameTextHexDump(wire::EncodeFrame(Bytes({0x01, 0x04, 0x00}))) + "\n" + kStamp +
                        "09:41:55:002 TX-B:\n" + kStamp + wire::HexDump(wire::EncodeFrame(TData{})) + "\njunk\n");
  std::ostringstream out;
  // The result 1 agrees with the single junk line, not with the three lines written.
  EXPECT_EQ(inspector::DecodeTrafficLog(in, out, {}), 1u);
  EXPECT_EQ(out.str(),
            "09:41:55:001 in    APC?  AckRequest apc=1 subcode=0\n"
            "09:41:55:002 bcast APC2  Heartbeat\n"
            "?? unparsed: junk\n");
}

}  // namespace
}  // namespace vantor::test
