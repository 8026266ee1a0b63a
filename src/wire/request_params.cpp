#include "wire/request_params.h"

#include <string>

#include "common/errors.h"

namespace vantor::wire {

int RequestParams::Nibble(std::size_t k) const {
  if (k >= chars_.size())
    throw EConvertError("request too short: body byte " + std::to_string(3 + k / 2) + " is missing");
  return static_cast<int>(chars_[k]) - 0x30;
}

int RequestParams::BcdByte(int b) const {
  const auto k = static_cast<std::size_t>(2 * (b - 3));
  return 10 * Nibble(k) + Nibble(k + 1);
}

int RequestParams::PlainByte(int b) const {
  const auto k = static_cast<std::size_t>(2 * (b - 3));
  return 16 * Nibble(k) + Nibble(k + 1);
}

int RequestParams::BcdNumber(int b, int count) const {
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const auto k = static_cast<std::size_t>(2 * (b + i - 3));
    value = value * 100 + 10 * Nibble(k) + Nibble(k + 1);
  }
  return value;
}

}  // namespace vantor::wire
