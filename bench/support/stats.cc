/*
 * Turns timing samples into percentiles and reads the calling thread's CPU and page fault
 * counters. Both counters are running totals, so a cost is the difference between two readings in
 * the same thread.
 */
#include "support/stats.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>

namespace lumaket::bench {
namespace {

double nearest_rank(const std::vector<double>& sorted, double percentile) {
  // For 10 samples the 0.99 percentile has rank ceil(9.9) = 10, the largest value. `sorted` must
  // be ascending and not empty, as the clamp needs an upper bound of at least 1.
  const auto rank = static_cast<std::size_t>(std::ceil(percentile * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

Summary summarize(const std::vector<Sample>& samples) {
  Summary s;
  if (samples.empty()) return s;
  std::vector<double> wall, cpu, faults;
  for (const Sample& sample : samples) {
    wall.push_back(sample.wall_us);
    if (sample.cpu_us) cpu.push_back(*sample.cpu_us);
    if (sample.faults) faults.push_back(*sample.faults);
  }
  std::sort(wall.begin(), wall.end());
  s.n = wall.size();
  s.p50_us = nearest_rank(wall, 0.50);
  s.p99_us = nearest_rank(wall, 0.99);
  s.max_us = wall.back();
  // A median over only some samples would not match the wall figures, so one missing reading
  // leaves it unset.
  if (cpu.size() == wall.size()) {
    std::sort(cpu.begin(), cpu.end());
    s.cpu_p50_us = nearest_rank(cpu, 0.50);
  }
  if (faults.size() == wall.size()) {
    std::sort(faults.begin(), faults.end());
    s.faults_p50 = nearest_rank(faults, 0.50);
  }
  return s;
}

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double thread_minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_minflt);
}

}  // namespace lumaket::bench
