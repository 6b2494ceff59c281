#ifndef LUMAKET_BENCH_DRIVER_CHAOS_OTHER_PROGRAM_H_
#define LUMAKET_BENCH_DRIVER_CHAOS_OTHER_PROGRAM_H_

#include <cstdint>
#include <string>

// The other program of the chaos soak, in its own process as the desktop
// application is: a connection of its own to the library, opened as the
// server opens it, driven by one command a line on standard input. Each
// command is answered with one line, "ok ..." or "error <why>", once it is
// carried out:
//
//   burst <n> <pause_ms>  n transactions of row changes (chaos_changes.h),
//                         a random pause of up to pause_ms before each;
//                         "ok committed=.. yielded=.. failed=.. <kind>=.."
//                         and, after " | ", the first failure
//   schema                one change of the schema; "ok <kind> | <its SQL>"
//   lock, unlock          BEGIN IMMEDIATE (the write lock held), ROLLBACK
//   checkpoint            PRAGMA wal_checkpoint(TRUNCATE); "ok busy=<0|1>"
//   close, open           closes the connection, opens it again
//   copy <path>           VACUUM INTO <path>: a copy of the library now
namespace lumaket::bench {

int other_program_main(const std::string& library, std::uint64_t seed);

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_DRIVER_CHAOS_OTHER_PROGRAM_H_
