#ifndef LUMAKET_BENCH_DRIVER_REPORT_H_
#define LUMAKET_BENCH_DRIVER_REPORT_H_

#include <span>
#include <string>

#include "driver/e2e_runs.h"

namespace lumaket::bench {

// The tables a person reads: per library size each figure with its floor and
// the ratio server/floor; the growth from the smallest to the largest size;
// and the SQL floor under each connection setting at the largest size.
std::string format_report(const PipeFloor& pipe, std::span<const SizeFigures> sizes);

// Every figure as one CSV row: size,request,source,n,p50_us,p99_us.
std::string format_csv(const PipeFloor& pipe, std::span<const SizeFigures> sizes);

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_DRIVER_REPORT_H_
