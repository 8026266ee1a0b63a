#pragma once
// The frame format as a POS sees it, written independently of the server's codec so that
// the load generator and the echo floor check the server instead of sharing its code:
// SOH, "0000", checksum (two nibble characters), length (four), STX, the body as nibble
// characters (0x30 + nibble), ETX. Plain C++, no Qt.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::wire {

inline constexpr char kSOH = 0x01;
inline constexpr char kSTX = 0x02;
inline constexpr char kETX = 0x03;
inline constexpr std::size_t kHeader = 12;  // SOH .. STX

inline char Nibble(unsigned v) { return static_cast<char>(0x30 + (v & 0x0F)); }

inline std::string Encode(const std::vector<std::uint8_t>& body) {
  std::string f;
  f.reserve(2 * body.size() + 13);
  std::uint8_t sum = 0;
  for (std::uint8_t b : body) sum ^= b;
  const auto n = static_cast<unsigned>(body.size());
  f += kSOH;
  f += "0000";
  f += Nibble(sum >> 4);
  f += Nibble(sum);
  f += Nibble(n >> 12);
  f += Nibble(n >> 8);
  f += Nibble(n >> 4);
  f += Nibble(n);
  f += kSTX;
  for (std::uint8_t b : body) {
    f += Nibble(b >> 4);
    f += Nibble(b);
  }
  f += kETX;
  return f;
}

// Body length of a received frame (SOH .. ETX), from its size.
inline int BodyLength(std::string_view frame) {
  return frame.size() < kHeader + 1 ? 0 : static_cast<int>((frame.size() - kHeader - 1) / 2);
}

// Body byte i of a received frame, -1 when the frame is shorter.
inline int BodyByte(std::string_view frame, int i) {
  const std::size_t at = kHeader + 2 * static_cast<std::size_t>(i);
  if (i < 0 || at + 1 >= frame.size()) return -1;
  return ((frame[at] - 0x30) & 0x0F) * 16 + ((frame[at + 1] - 0x30) & 0x0F);
}

inline std::uint8_t Bcd(int v) { return static_cast<std::uint8_t>((v / 10) * 16 + v % 10); }

// Splits complete frames off the front of a receive buffer; the rest stays for later.
template <class Fn>
void TakeFrames(std::string& buffer, Fn&& onFrame) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t etx = buffer.find(kETX, start);
    if (etx == std::string::npos) break;
    onFrame(std::string_view(buffer).substr(start, etx + 1 - start));
    start = etx + 1;
  }
  if (start > 0) buffer.erase(0, start);
}

inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Lifts the soft open-file limit to the hard one; returns the new soft limit.
inline long RaiseFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
    ::getrlimit(RLIMIT_NOFILE, &rl);
  }
  return static_cast<long>(rl.rlim_cur);
}

}  // namespace vantor::wire
