/*
 * Builds the capture in one string: a file header, then for each frame one or more records, each
 * with hand-made Ethernet, IPv4 and TCP headers before its bytes. Capture chooses the two ends and
 * the direction, cuts long frames and hands each piece to Segment, which appends it. The sequence
 * numbers sit in a map that lives for one call, so nothing carries over between captures. File and
 * record headers are little-endian, while the network headers are big-endian.
 */
#include "journal/pcap.h"

#include <map>
#include <string_view>
#include <utility>

namespace vantor::journal {
namespace {

// The most payload one segment carries (an IPv4 packet holds at most 65 535 bytes).
constexpr std::size_t kMaxSegment = 60000;
constexpr std::uint32_t kEveryone = 0xFFFFFFFF;
// Locally administered addresses of the two ends, on a link of their own.
constexpr std::uint8_t kPosMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr std::uint8_t kEmulatorMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

void Le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Le16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Be32(std::string& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Be16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}

// The ones' complement sum of 16-bit words, as IPv4 and TCP check their headers.
std::uint32_t Sum(std::string_view bytes, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    sum +=
        static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i]) << 8 | static_cast<std::uint8_t>(bytes[i + 1]));
  // An odd last byte counts as the high half of a word padded with zero. Only the last part of a
  // chained sum may therefore have an odd length.
  if (bytes.size() % 2) sum += static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes.back()) << 8);
  return sum;
}
// Adds the carries back into the low 16 bits, then inverts. One pass may carry again: 0x1FFFF
// becomes 0x10000, then 1, and the result is 0xFFFE.
std::uint16_t Fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

struct End {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

// "a.b.c.d:port".
End EndOf(const std::string& client) {
  const auto colon = client.rfind(':');
  if (colon == std::string::npos) return {Ipv4Number(client), 0};
  unsigned port = 0;
  for (const char c : client.substr(colon + 1)) {
    if (c < '0' || c > '9') return {Ipv4Number(client.substr(0, colon)), 0};
    port = port * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so a long run of digits cannot overflow. A malformed port becomes
    // 0 and the address is still used.
    if (port > 65535) return {Ipv4Number(client.substr(0, colon)), 0};
  }
  return {Ipv4Number(client.substr(0, colon)), static_cast<std::uint16_t>(port)};
}

// The sequence numbers of one connection, each way.
struct Stream {
  std::uint32_t fromPos = 1;
  std::uint32_t fromEmulator = 1;
};

// Appends one record. Both checksums are computed with their own field at zero and patched in
// afterwards, so the headers are built in strings of their own before they go to the output.
void Segment(std::string& out, std::int64_t timeMs, const End& from, const End& to, bool fromPos, std::uint32_t seq,
             std::uint32_t ack, std::string_view payload, std::uint16_t id) {
  std::string tcp;
  Be16(tcp, from.port);
  Be16(tcp, to.port);
  Be32(tcp, seq);
  Be32(tcp, ack);
  tcp += static_cast<char>(0x50);  // 20 bytes of header
  tcp += static_cast<char>(0x18);  // PSH, ACK
  Be16(tcp, 65535);
  Be16(tcp, 0);  // checksum, below
  Be16(tcp, 0);
  // The TCP checksum also covers this pseudo header, which is not written out: both addresses, a
  // zero byte with protocol 6, and the length of header plus payload.
  std::string pseudo;
  Be32(pseudo, from.address);
  Be32(pseudo, to.address);
  Be16(pseudo, 6);
  Be16(pseudo, static_cast<std::uint16_t>(tcp.size() + payload.size()));
  // The pseudo header (12 bytes) and the TCP header (20) are even, so the payload, which may be
  // odd, comes last. At most 60000 bytes of it add less than 2 billion, which fits 32 bits.
  const std::uint16_t tcpSum = Fold(Sum(payload, Sum(tcp, Sum(pseudo))));
  tcp[16] = static_cast<char>(tcpSum >> 8);
  tcp[17] = static_cast<char>(tcpSum & 0xFF);
  std::string ip;
  ip += static_cast<char>(0x45);
  ip += '\0';
  // At most 20 + 20 + 60000 = 60040, within the 16-bit field.
  Be16(ip, static_cast<std::uint16_t>(20 + tcp.size() + payload.size()));
  Be16(ip, id);
  Be16(ip, 0x4000);  // don't fragment
  ip += static_cast<char>(64);
  ip += static_cast<char>(6);  // TCP
  Be16(ip, 0);
  Be32(ip, from.address);
  Be32(ip, to.address);
  const std::uint16_t ipSum = Fold(Sum(ip));
  ip[10] = static_cast<char>(ipSum >> 8);
  ip[11] = static_cast<char>(ipSum & 0xFF);
  const std::size_t length = 14 + ip.size() + tcp.size() + payload.size();
  const std::int64_t ms = timeMs < 0 ? 0 : timeMs;
  Le32(out, static_cast<std::uint32_t>(ms / 1000));
  // The rest of the second in microseconds: 1234567 ms is written as 1234 s and 567000 us.
  Le32(out, static_cast<std::uint32_t>(ms % 1000 * 1000));
  // Captured length and original length are equal, as no record is cut short.
  Le32(out, static_cast<std::uint32_t>(length));
  Le32(out, static_cast<std::uint32_t>(length));
  const std::uint8_t* dstMac = fromPos ? kEmulatorMac : kPosMac;
  const std::uint8_t* srcMac = fromPos ? kPosMac : kEmulatorMac;
  out.append(reinterpret_cast<const char*>(dstMac), 6);
  out.append(reinterpret_cast<const char*>(srcMac), 6);
  Be16(out, 0x0800);
  out += ip;
  out += tcp;
  out.append(payload);
}

}  // namespace

std::uint32_t Ipv4Number(const std::string& address) {
  std::uint32_t out = 0;
  int parts = 0;
  unsigned part = 0;
  bool digit = false;
  for (std::size_t i = 0; i <= address.size(); ++i) {
    const char c = i < address.size() ? address[i] : '.';
    if (c == '.') {
      if (!digit || part > 255) return 0;
      out = out << 8 | part;
      ++parts;
      part = 0;
      digit = false;
    } else if (c >= '0' && c <= '9') {
      part = part * 10 + static_cast<unsigned>(c - '0');
      if (part > 255) return 0;
      digit = true;
    } else {
      return 0;
    }
  }
  return parts == 4 ? out : 0;
}

std::string Capture(const std::vector<const Entry*>& entries, const CaptureEnds& ends) {
  std::string out;
  Le32(out, 0xA1B2C3D4);  // microsecond times
  Le16(out, 2);
  Le16(out, 4);
  Le32(out, 0);  // times in UTC
  Le32(out, 0);
  Le32(out, 262144);
  Le32(out, 1);  // Ethernet
  std::map<std::pair<std::string, int>, Stream> streams;
  std::uint16_t id = 0;
  for (const Entry* e : entries) {
    if (!e->frame()) continue;
    const End emulator{ends.emulatorAddress,
                       e->channel < ends.ports.size() ? ends.ports[e->channel] : std::uint16_t{0}};
    const End pos = e->broadcast() ? End{kEveryone, 0} : EndOf(e->client);
    const bool fromPos = e->dir == Dir::Rx;
    Stream& s = streams[{e->client, e->channel}];
    std::uint32_t& seq = fromPos ? s.fromPos : s.fromEmulator;
    // What one side acknowledges is the next number of the other side, so both directions of a
    // connection must share one Stream.
    const std::uint32_t& ack = fromPos ? s.fromEmulator : s.fromPos;
    const std::string_view bytes = e->data.view();
    // An empty frame still gets one segment, without payload. A frame of 130000 bytes becomes
    // pieces of 60000, 60000 and 10000, with the sequence number advanced after each.
    for (std::size_t at = 0; at < bytes.size() || at == 0; at += kMaxSegment) {
      const std::string_view piece = bytes.substr(at, kMaxSegment);
      Segment(out, e->timeMs, fromPos ? pos : emulator, fromPos ? emulator : pos, fromPos, seq, ack, piece, ++id);
      seq += static_cast<std::uint32_t>(piece.size());
      if (bytes.empty()) break;
    }
  }
  return out;
}

}  // namespace vantor::journal
