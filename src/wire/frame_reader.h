#pragma once
// Cutting the bytes that arrive on a connection into frames.
//
// A read is put behind the bytes the connection carried over from its earlier reads, and
// the whole is cut after every ETX: each piece up to and including an ETX is one frame
// (ETX only ever ends a frame). What follows the last ETX is carried over only from its
// first SOH on, as the beginning of a frame that waits for its end; stray bytes before
// that SOH (a CR LF after a frame, say) are dropped, as they would be had they come in a
// read of their own, so they never shift the next frame. Bytes before the SOH of a frame
// that ends within the same read stay in front of that frame.
//
// A turn may be bounded to a number of frames: the frames past the bound stay in
// `carried`, whole, for the next turn (which may bring no new bytes at all). A turn also
// ends early when the frame's user does not take a frame (its input is held): that frame
// and those after it stay in `carried` the same way.
//
// Pure: bytes in, frames and the carried rest out; no sockets, no clock.
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "wire/frame_codec.h"

namespace vantor::wire {

// Keeps in `carried` what follows `done` in `data` (which is `carried` itself when
// `inCarried`, else the read) from its first SOH on. A rest longer than the longest frame
// can be no frame's beginning: it is dropped and its length returned; otherwise 0.
inline std::size_t KeepFrameRest(std::vector<std::uint8_t>& carried, std::span<const std::uint8_t> data,
                                 std::size_t done, bool inCarried) {
  const void* soh = std::memchr(data.data() + done, kSOH, data.size() - done);
  const std::size_t from =
      soh ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(soh) - data.data()) : data.size();
  const std::size_t rest = data.size() - from;
  if (rest > kMaxFrameSize) {
    carried.clear();
    return rest;
  }
  if (inCarried)
    carried.erase(carried.begin(), carried.begin() + static_cast<std::ptrdiff_t>(from));
  else
    carried.assign(data.begin() + static_cast<std::ptrdiff_t>(from), data.end());
  return 0;
}

// What one bounded turn did.
struct FrameTurn {
  std::size_t dropped = 0;  // the length of a rest dropped for being longer than any frame
  bool more = false;        // whole frames were left in `carried` for the next turn
};

// Hands the frames of `carried` + `read` to onFrame(std::span<const std::uint8_t>), in
// order, at most maxFrames of them, and leaves the rest in `carried`: frames past the
// bound as they came, then what follows the last ETX as ReadFrames keeps it. A read of
// no bytes hands on the frames that an earlier turn left. An onFrame that returns bool
// and returns false has not taken the frame: the turn ends there, as at the bound.
//
// A frame handed on lies in `read` or in `carried` and stays valid only while onFrame
// runs. When nothing was carried, the frames of a read are never copied.
template <class OnFrame>
FrameTurn ReadSomeFrames(std::vector<std::uint8_t>& carried, std::span<const std::uint8_t> read, OnFrame&& onFrame,
                         std::size_t maxFrames) {
  const bool inCarried = !carried.empty();
  if (read.empty() && !inCarried) return {};  // and an empty read has no buffer to search
  if (inCarried) carried.insert(carried.end(), read.begin(), read.end());
  const std::span<const std::uint8_t> data = inCarried ? std::span<const std::uint8_t>(carried) : read;
  std::size_t done = 0;
  // The turn is over: the rest, from where it stopped, waits whole.
  const auto keepRest = [&] {
    if (inCarried)
      carried.erase(carried.begin(), carried.begin() + static_cast<std::ptrdiff_t>(done));
    else
      carried.assign(data.begin() + static_cast<std::ptrdiff_t>(done), data.end());
    return FrameTurn{0, true};
  };
  for (std::size_t handed = 0;; ++handed) {
    const void* etx = std::memchr(data.data() + done, kETX, data.size() - done);
    if (etx == nullptr) break;
    if (handed == maxFrames) return keepRest();
    const auto end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(etx) - data.data()) + 1;
    if constexpr (std::is_same_v<std::invoke_result_t<OnFrame&, std::span<const std::uint8_t>>, bool>) {
      if (!onFrame(data.subspan(done, end - done))) return keepRest();
    } else {
      onFrame(data.subspan(done, end - done));
    }
    done = end;
  }
  return {KeepFrameRest(carried, data, done, inCarried), false};
}

// Hands every frame of `carried` + `read` to onFrame(std::span<const std::uint8_t>), in
// order, and leaves the rest in `carried`. Returns the length of a rest dropped for being
// longer than any frame, 0 when none was. An empty read changes nothing.
template <class OnFrame>
std::size_t ReadFrames(std::vector<std::uint8_t>& carried, std::span<const std::uint8_t> read, OnFrame&& onFrame) {
  if (read.empty()) return 0;
  return ReadSomeFrames(carried, read, onFrame, std::numeric_limits<std::size_t>::max()).dropped;
}

}  // namespace vantor::wire
