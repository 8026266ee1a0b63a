#pragma once
// Reads the parameters of a request: body bytes 3 and on, as they arrived in the frame,
// two nibble characters per byte. A byte is decoded only when a handler reads it, and
// reading one that did not arrive fails with EConvertError, so a short request is
// answered by no reply.
#include <cstdint>
#include <span>

namespace vantor::wire {

class RequestParams {
 public:
  // chars: the nibble characters of body bytes 3 .. end.
  explicit RequestParams(std::span<const std::uint8_t> chars) : chars_(chars) {}

  // Nibble value of character k (character code - 0x30, no range test).
  int Nibble(std::size_t k) const;
  // Body byte b (3 and up) as a BCD byte (10 x high + low) or a plain byte (16 x high + low).
  int BcdByte(int b) const;
  int PlainByte(int b) const;
  // A BCD number of `count` bytes from body byte b, most significant first.
  int BcdNumber(int b, int count) const;
  // Index of the last body byte that arrived (2 when there are no parameters); a byte of
  // which only the high nibble arrived counts, its read fails.
  int LastByteIndex() const { return 2 + static_cast<int>((chars_.size() + 1) / 2); }

 private:
  std::span<const std::uint8_t> chars_;
};

}  // namespace vantor::wire
