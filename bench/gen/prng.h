#ifndef LUMAKET_BENCH_GEN_PRNG_H_
#define LUMAKET_BENCH_GEN_PRNG_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// A self-contained random source so that generated libraries are the same
// bytes on every machine and standard library: the distributions of <random>
// are implementation-defined, these are not.
namespace lumaket::bench {

// xoshiro256** seeded through SplitMix64.
class Prng {
 public:
  explicit Prng(std::uint64_t seed) {
    for (auto& word : state_) {
      seed += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Uniform in [lo, hi], both included; lo <= hi.
  std::uint64_t between(std::uint64_t lo, std::uint64_t hi) {
    return lo + static_cast<std::uint64_t>(unit() * static_cast<double>(hi - lo + 1));
  }

  // True with probability p.
  bool chance(double p) { return unit() < p; }

  // Log-uniform in [lo, hi]: many short values, a long tail.
  std::size_t log_uniform(double lo, double hi) {
    return static_cast<std::size_t>(std::exp(std::log(lo) + unit() * (std::log(hi) - std::log(lo))));
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t state_[4];
};

// Picks index i of n with weight 1 / (i + 1)^exponent: the first entries are
// common, the rest form a long tail, as words and categories do.
class ZipfPicker {
 public:
  ZipfPicker(std::size_t n, double exponent) : cumulative_(n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      sum += 1.0 / std::pow(static_cast<double>(i + 1), exponent);
      cumulative_[i] = sum;
    }
  }

  std::size_t pick(Prng& prng) const {
    const double target = prng.unit() * cumulative_.back();
    auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), target);
    if (it == cumulative_.end()) --it;
    return static_cast<std::size_t>(it - cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
};

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_GEN_PRNG_H_
