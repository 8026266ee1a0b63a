#pragma once
// Four-decimal fixed-point numbers (a count of 1/10000 units in a 64-bit integer), the
// form of volumes, unit prices and amounts in the simulator, and their display.
#include <cstdint>
#include <string>

namespace vantor {

// Renders a four-decimal fixed-point value with the given number of decimals (0..4),
// rounding half away from zero as a decimal number: 123456 with 2 decimals is "12.35".
std::string FormatFixed4(std::int64_t value, int decimals);

// Rounds a real number to the nearest integer, halves to even (123.5 -> 124,
// 122.5 -> 122), the rounding of the simulator's conversions to integers.
std::int64_t RoundHalfEven(double value);

// Integer division rounding to nearest, halves to even. Divisor must be positive.
std::int64_t DivRoundHalfEven(std::int64_t numerator, std::int64_t divisor);

}  // namespace vantor
