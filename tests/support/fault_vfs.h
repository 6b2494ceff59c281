#ifndef LUMAKET_TESTS_SUPPORT_FAULT_VFS_H_
#define LUMAKET_TESTS_SUPPORT_FAULT_VFS_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace lumaket::testing {

// The kinds of file-system call the fault VFS counts and can fail. Lock and
// ShmLock count only acquisitions: releases always pass, as a real disk
// never refuses one. Fetch is a page read through the memory map.
enum class FaultKind {
  Open,
  Delete,
  Access,
  Read,
  Write,
  Truncate,
  Sync,
  FileSize,
  Lock,
  CheckReservedLock,
  Fetch,
  ShmMap,
  ShmLock,
};
inline constexpr std::size_t FAULT_KIND_COUNT = 13;

// "open", "read", "write", ..., "shm_lock".
std::string_view fault_kind_name(FaultKind kind);

// One planned failure: the `nth` call (from 1) of `kind` since the last
// reset_faults answers `error` without reaching the disk. A persistent fault
// also fails every later call of that kind, like a disk that went away; a
// transient one fails that one call only.
struct FaultPlan {
  FaultKind kind = FaultKind::Read;
  int nth = 1;
  int error = 0;  // an SQLite result code such as SQLITE_IOERR_READ
  bool persistent = false;
};

// The calls of each kind since the last reset_faults.
using FaultCounts = std::array<int, FAULT_KIND_COUNT>;

// The name of a SQLite VFS that wraps the default one and its files
// (sqlite3_io_methods version 3, shared memory included), counting calls and
// failing them as planned. Registered on first use, never as the default, so
// only connections opened with this name go through it. It never really
// sleeps: busy retries against an injected lock failure run out at once
// instead of after the busy timeout. Nor does it really sync: what it
// models is a process that fails or crashes, not a power cut. Not
// synchronised: one test thread.
const char* fault_vfs_name();

// Zeroes the counts and drops any plan; the settings below stay.
void reset_faults();

// Arms `plan`, replacing any earlier one; counts continue.
void plan_fault(const FaultPlan& plan);

// Drops the plan (the disk is healthy again); counts continue.
void clear_fault();

// While on, library files are opened read-only, as the default VFS does
// when the operating system refuses write access to the file (its folder
// stays writable, so the WAL and shared memory still open): writes then
// fail with SQLITE_READONLY.
void set_read_only_files(bool on);

// While off (it is on at first), no page is handed out through a memory
// map, so SQLite reads every page of the library with xRead.
void set_memory_map(bool on);

const FaultCounts& fault_counts();
int fault_calls(FaultKind kind);

// How many calls have been failed since the last reset_faults.
int faults_injected();

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_SUPPORT_FAULT_VFS_H_
