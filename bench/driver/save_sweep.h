#ifndef LUMAKET_BENCH_DRIVER_SAVE_SWEEP_H_
#define LUMAKET_BENCH_DRIVER_SAVE_SWEEP_H_

#include <cstddef>
#include <string>
#include <vector>

#include "driver/pressure_runs.h"

// Saves of large phrases under address-space limits, this build beside the
// baseline: does every reply agree with the file?
namespace lumaket::bench {

// For each phrase size (MB), a create and an update, and each limit (MiB):
// a fresh library in <work_dir>, the server under prlimit --as, and a
// client that sends the save and tries again after each reply that is not a
// success, up to `tries` times. After every reply the file is read: a reply
// that says it saved must find the save in the file (the sum of versions
// raised by one, the whole phrase stored), any other reply must find the
// file as it was; a reply that does not is a contradiction. Also counted:
// runs that end with a signal, and rows made against successful replies.
// The report has one line of marks per size and kind, one mark per limit.
// The limits the sweep takes by default: 48 to 576 MiB in 16 MiB steps.
std::vector<std::size_t> save_limits();

std::string run_save_sweep(const PressureSetup& setup, const std::string& work_dir,
                           const std::vector<std::size_t>& sizes_mb,
                           const std::vector<std::size_t>& limits_mib, int tries);

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_DRIVER_SAVE_SWEEP_H_
