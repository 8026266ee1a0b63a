// The journal's frames as a capture file, read back byte by byte: the file's head, one
// Ethernet/IPv4/TCP packet per frame with its time, addresses and ports, right checksums,
// sequence numbers that follow each connection, a frame longer than a packet in pieces,
// and the faults and findings left out.
#include <gtest/gtest.h>

#include <string>

#include "journal/pcap.h"
#include "support/journal_entries.h"

namespace vantor::journal {
namespace {

std::uint32_t Le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}
std::uint32_t Be(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

struct Packet {
  std::uint32_t seconds, micros;
  std::uint32_t src, dst;
  std::uint32_t srcPort, dstPort, seq, ack;
  std::string payload;
  bool ipSumOk;
};

std::vector<Packet> Read(const std::string& file) {
  std::vector<Packet> out;
  for (std::size_t at = 24; at + 16 <= file.size();) {
    const std::uint32_t length = Le32(file, at + 8);
    const std::string p = file.substr(at + 16, length);
    at += 16 + length;
    const std::string ip = p.substr(14, 20);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) sum += Be(ip, i, 2);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    out.push_back({Le32(file, at - 16 - length), Le32(file, at - 12 - length), Be(ip, 12, 4), Be(ip, 16, 4),
                   Be(p, 34, 2), Be(p, 36, 2), Be(p, 38, 4), Be(p, 42, 4), p.substr(54), sum == 0xFFFF});
  }
  return out;
}

TEST(Capture, EachFrameIsAPacketBetweenThePosAndItsChannelWithItsTime) {
  test::JournalWriter w;
  w.At(1700000000123);
  w.Rx(test::JournalWriter::StatusRequest(1), "10.0.0.7:40112", 1);
  w.After(5);
  w.Tx(test::JournalWriter::Status(1, 2, 1), "10.0.0.7:40112", 1);
  w.Fault("delay");
  w.Finding("no-logon");
  w.Broadcast(test::JournalWriter::Status(1, 4));
  w.Rx(test::JournalWriter::StatusRequest(2), "10.0.0.7:40112", 1);
  CaptureEnds ends;
  ends.emulatorAddress = Ipv4Number("10.0.0.1");
  const std::string file = Capture(test::EntriesOf(w.journal()), ends);
  EXPECT_EQ(Le32(file, 0), 0xA1B2C3D4u);
  EXPECT_EQ(Le32(file, 20), 1u);  // Ethernet
  const std::vector<Packet> p = Read(file);
  ASSERT_EQ(p.size(), 4u);  // the fault and the finding are no frames
  EXPECT_EQ(p[0].seconds, 1700000000u);
  EXPECT_EQ(p[0].micros, 123000u);
  EXPECT_EQ(p[0].src, Ipv4Number("10.0.0.7"));
  EXPECT_EQ(p[0].srcPort, 40112u);
  EXPECT_EQ(p[0].dst, Ipv4Number("10.0.0.1"));
  EXPECT_EQ(p[0].dstPort, 5001u);
  EXPECT_EQ(p[1].src, Ipv4Number("10.0.0.1"));
  EXPECT_EQ(p[1].dstPort, 40112u);
  EXPECT_EQ(p[1].micros, 128000u);
  EXPECT_EQ(p[2].srcPort, 5002u);
  EXPECT_EQ(p[2].dst, 0xFFFFFFFFu);
  // The connection's numbers follow on: the second request after the first one's bytes,
  // acknowledging the reply.
  EXPECT_EQ(p[3].seq, p[0].seq + p[0].payload.size());
  EXPECT_EQ(p[3].ack, p[1].seq + p[1].payload.size());
  for (const Packet& packet : p) EXPECT_TRUE(packet.ipSumOk);
  EXPECT_EQ(p[0].payload, std::string(w.journal().at(0).data.view()));
}

TEST(Capture, AFrameLongerThanAPacketGoesInPiecesThatFollowOn) {
  test::JournalWriter w;
  w.Rx(TData(50000, 0x11));  // a body of 50 000 bytes: a frame of 100 000 and more
  const std::vector<Packet> p = Read(Capture(test::EntriesOf(w.journal())));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].seq, p[0].seq + p[0].payload.size());
  EXPECT_EQ(p[0].payload + p[1].payload, std::string(w.journal().at(0).data.view()));
}

TEST(Capture, AddressesAreReadStrictly) {
  EXPECT_EQ(Ipv4Number("127.0.0.1"), 0x7F000001u);
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "a.b.c.d", "1..2.3"})
    EXPECT_EQ(Ipv4Number(bad), 0u) << bad;
}

}  // namespace
}  // namespace vantor::journal
