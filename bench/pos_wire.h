#pragma once
// The frame format as the load generator and the echo floor speak it: the server's own
// codec (wire/frame_codec.h, linked alone as vantor_pos_codec) on frames kept as strings,
// and the plain-socket helpers the two share. No Qt.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/frame_codec.h"

namespace vantor::wire {

inline std::string Encode(const std::vector<std::uint8_t>& body) {
  const TData frame = EncodeFrame(body);
  return std::string(frame.begin(), frame.end());
}

// Body length of a received frame (SOH .. ETX), from its size.
inline int BodyLength(std::string_view frame) {
  return frame.size() < kFrameOverhead ? 0 : static_cast<int>((frame.size() - kFrameOverhead) / 2);
}

// Body byte i of a received frame; -1 when the frame is shorter or the byte's characters
// are not nibble characters.
inline int BodyByte(std::string_view frame, int i) {
  const std::size_t at = kBodyOffset + 2 * static_cast<std::size_t>(i);
  if (i < 0 || at + 1 >= frame.size()) return -1;
  return DecodeNibblePair(static_cast<std::uint8_t>(frame[at]), static_cast<std::uint8_t>(frame[at + 1]));
}

// Splits complete frames off the front of a receive buffer; the rest stays for later.
template <class Fn>
void TakeFrames(std::string& buffer, Fn&& onFrame) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t etx = buffer.find(static_cast<char>(kETX), start);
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
