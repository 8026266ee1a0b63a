#pragma once
// Reads the parameters of a request: body bytes 3 and on, as they arrived in the frame,
// two nibble characters per byte. A byte is decoded only when a handler reads it, and
// reading one that did not arrive fails with ERequestTooShort, so a short request is
// answered by no reply.
#include <cstdint>
#include <span>

#include "common/errors.h"

namespace vantor::wire {

// A field of a request that did not arrive (the request gets no reply).
class ERequestTooShort : public EConvertError {
 public:
  explicit ERequestTooShort(int missingByte);
  int missingByte() const { return missingByte_; }  // the first body byte that is missing

 private:
  int missingByte_;
};

class RequestParams {
 public:
  // chars: the nibble characters of body bytes 3 .. end.
  explicit RequestParams(std::span<const std::uint8_t> chars) : chars_(chars) {}

  // Nibble value of character k (character code - 0x30, no range test).
  int Nibble(std::size_t k) const {
    if (k >= chars_.size()) [[unlikely]]
      Missing(k);
    return static_cast<int>(chars_[k]) - 0x30;
  }
  // Body byte b (3 and up) as a BCD byte (10 x high + low) or a plain byte (16 x high + low).
  int BcdByte(int b) const {
    const std::size_t k = CharOf(b);
    return 10 * Nibble(k) + Nibble(k + 1);
  }
  int PlainByte(int b) const {
    const std::size_t k = CharOf(b);
    return 16 * Nibble(k) + Nibble(k + 1);
  }
  // A BCD number of `count` bytes from body byte b, most significant first.
  int BcdNumber(int b, int count) const {
    int value = 0;
    for (int i = 0; i < count; ++i) value = value * 100 + BcdByte(b + i);
    return value;
  }
  // Index of the last body byte that arrived (2 when there are no parameters); a byte of
  // which only the high nibble arrived counts, its read fails.
  int LastByteIndex() const { return 2 + static_cast<int>((chars_.size() + 1) / 2); }

 private:
  // The first nibble character of body byte b.
  static std::size_t CharOf(int b) { return static_cast<std::size_t>(2 * (b - 3)); }
  // Throws ERequestTooShort for the body byte of character k.
  [[noreturn]] static void Missing(std::size_t k);

  std::span<const std::uint8_t> chars_;
};

}  // namespace vantor::wire
