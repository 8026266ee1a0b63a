#pragma once
// The generator's random numbers: std::mt19937_64, whose sequence the C++ standard fixes,
// with distributions written here, since those of the standard library differ from one
// library to the next. So a seed gives the same customers with any compiler.
#include <cmath>
#include <cstdint>
#include <random>

namespace vantor::generator {

class Dice {
 public:
  explicit Dice(std::uint64_t seed) : rng_(seed) {}

  // Uniform in [0, 1), from the top 53 bits of one draw.
  double Unit() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }
  // Uniform in [0, n), n > 0, without the bias of a plain remainder: draws below
  // 2^64 mod n are thrown away.
  std::uint64_t Below(std::uint64_t n) {
    const std::uint64_t skip = (0 - n) % n;
    std::uint64_t x = rng_();
    while (x < skip) x = rng_();
    return x % n;
  }
  // Uniform in [lo, hi], lo <= hi.
  std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(Below(static_cast<std::uint64_t>(hi - lo) + 1));
  }
  // Exponentially distributed with the given mean: the gaps of a Poisson stream.
  double Exponential(double mean) { return -std::log1p(-Unit()) * mean; }

 private:
  std::mt19937_64 rng_;
};

}  // namespace vantor::generator
