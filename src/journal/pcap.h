#pragma once
// The journal's frames as a capture file (pcap, link type Ethernet), for Wireshark with
// the dissector of tools/wireshark: each frame one TCP segment (or more, for a frame
// longer than an IPv4 packet holds) at the time it was journalled, from the POS's address
// and port to the emulator's channel port for a frame received, the other way for one
// sent. A broadcast goes from the channel's port to 255.255.255.255 port 0 (every POS of
// the channel). Each connection has its own sequence numbers, so Wireshark follows it as
// a stream. Faults and findings are no frames and are left out. Pure.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "journal/entry.h"

namespace vantor::journal {

struct CaptureEnds {
  std::uint32_t emulatorAddress = 0;  // IPv4, as a number (a.b.c.d: a << 24 | ...); 0: 0.0.0.0
  std::array<std::uint16_t, 8> ports{0, 5001, 5002, 0, 0, 5005, 0, 0};  // by channel
};

// The capture file of the frames among the entries, in their order.
std::string Capture(const std::vector<const Entry*>& entries, const CaptureEnds& ends = {});

// "a.b.c.d" as a number; 0 for anything else.
std::uint32_t Ipv4Number(const std::string& address);

}  // namespace vantor::journal
