#ifndef LUMAKET_BENCH_SUPPORT_STATS_H_
#define LUMAKET_BENCH_SUPPORT_STATS_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/error.h"

// Timing loops and their summaries, shared by the end-to-end driver's server
// and floor measurements so that both are taken exactly the same way.
//
// Each sample has two clocks. Wall time is what a client waits; on a busy
// machine it includes time spent waiting for a processor. CPU time is what
// the work itself cost (the thread's or the server process's own clock), so
// it stays comparable when other programs compete for the cores.
namespace lumaket::bench {

struct Sample {
  double wall_us = 0;
  std::optional<double> cpu_us;  // none when the clock could not be read
  std::optional<double> faults;  // minor page faults of the work, when known
};

struct Summary {
  std::size_t n = 0;
  double p50_us = 0;  // wall, nearest-rank percentiles, microseconds
  double p99_us = 0;
  double max_us = 0;
  std::optional<double> cpu_p50_us;  // when every sample had a CPU time
  std::optional<double> faults_p50;  // when every sample had a fault count
};

// Nearest-rank percentiles of the samples; all zero when empty.
Summary summarize(const std::vector<Sample>& samples);

// When a loop stops: after `max_iterations`, or once `budget` has passed and
// at least `min_iterations` ran. Fast requests thus get thousands of samples
// (a stable p99), slow ones at least the minimum.
//
// Before timing, untimed calls run until `warmup_time` has passed: a fresh
// process or connection needs a while before its allocator and caches settle
// (its first tens of milliseconds cost up to twice as much), while a request
// that takes longer than that is warm after one call.
struct LoopLimits {
  std::chrono::duration<double> budget{2.0};
  std::chrono::duration<double> warmup_time{0.25};
  std::size_t min_iterations = 10;
  std::size_t max_iterations = 3000;
};

// Calls `once` (returning Result<Sample>, timing itself) repeatedly after the
// warm-up, which counts from `warm_since` (pass the start of a call already
// made, such as one that checked the reply); the first failure ends the loop
// with its error.
template <typename Once>
Result<Summary> measure(const LoopLimits& limits, Once&& once,
                        std::chrono::steady_clock::time_point warm_since = std::chrono::steady_clock::now()) {
  using Clock = std::chrono::steady_clock;
  for (std::size_t i = 0; i < limits.max_iterations && Clock::now() - warm_since < limits.warmup_time; ++i) {
    if (auto r = once(); !r) return std::unexpected(r.error());
  }
  std::vector<Sample> samples;
  const auto start = Clock::now();
  while (samples.size() < limits.max_iterations &&
         (samples.size() < limits.min_iterations || Clock::now() - start < limits.budget)) {
    auto sample = once();
    if (!sample) return std::unexpected(sample.error());
    samples.push_back(*sample);
  }
  return summarize(samples);
}

// Times `count` alternatives (once(j) for j < count, each returning
// Result<Sample>) in rounds of one call each, so that every alternative sees
// the same machine: on a shared machine the load drifts by tens of percent
// within a minute, which would otherwise pass for a difference between them.
// Warm-up and limits as for measure(), counted in rounds; the budget is per
// alternative.
template <typename Once>
Result<std::vector<Summary>> measure_interleaved(
    const LoopLimits& limits, std::size_t count, Once&& once,
    std::chrono::steady_clock::time_point warm_since = std::chrono::steady_clock::now()) {
  using Clock = std::chrono::steady_clock;
  auto round = [&](std::vector<std::vector<Sample>>* keep) -> Result<void> {
    for (std::size_t j = 0; j < count; ++j) {
      auto sample = once(j);
      if (!sample) return std::unexpected(sample.error());
      if (keep != nullptr) (*keep)[j].push_back(*sample);
    }
    return {};
  };
  for (std::size_t i = 0; i < limits.max_iterations && Clock::now() - warm_since < limits.warmup_time; ++i) {
    if (auto r = round(nullptr); !r) return std::unexpected(r.error());
  }
  std::vector<std::vector<Sample>> samples(count);
  const auto start = Clock::now();
  const auto budget = limits.budget * static_cast<double>(count);
  for (std::size_t rounds = 0; rounds < limits.max_iterations &&
                               (rounds < limits.min_iterations || Clock::now() - start < budget);
       ++rounds) {
    if (auto r = round(&samples); !r) return std::unexpected(r.error());
  }
  std::vector<Summary> summaries;
  for (const auto& s : samples) summaries.push_back(summarize(s));
  return summaries;
}

// This thread's CPU time so far, in microseconds.
double thread_cpu_us();
// This thread's minor page faults so far.
double thread_minor_faults();

// Runs `work` (returning Result<T>) in this thread and times it on both
// clocks; the value itself is dropped.
template <typename Work>
Result<Sample> timed(Work&& work) {
  using Clock = std::chrono::steady_clock;
  const double faults0 = thread_minor_faults();
  const double cpu0 = thread_cpu_us();
  const auto t0 = Clock::now();
  auto result = work();
  const auto t1 = Clock::now();
  const double cpu1 = thread_cpu_us();
  const double faults1 = thread_minor_faults();
  if (!result) return std::unexpected(result.error());
  return Sample{std::chrono::duration<double, std::micro>(t1 - t0).count(), cpu1 - cpu0, faults1 - faults0};
}

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_SUPPORT_STATS_H_
