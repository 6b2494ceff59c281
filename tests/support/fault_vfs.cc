#include "support/fault_vfs.h"

#include <sqlite3.h>

#include <optional>

namespace lumaket::testing {
namespace {

constexpr const char* VFS_NAME = "lumaket-fault";

struct FaultState {
  FaultCounts counts{};
  std::optional<FaultPlan> plan;
  int injected = 0;
  bool read_only = false;
  bool memory_map = true;
};

FaultState& state() {
  static FaultState s;
  return s;
}

sqlite3_vfs* real_vfs() {
  // Looked up once, before this VFS exists, so it is never itself.
  static sqlite3_vfs* const real = sqlite3_vfs_find(nullptr);
  return real;
}

// Counts one call of `kind`; the error to answer instead of making it, or
// SQLITE_OK to make it.
int fault_for(FaultKind kind) {
  FaultState& s = state();
  const int call = ++s.counts[static_cast<std::size_t>(kind)];
  if (!s.plan || s.plan->kind != kind) return SQLITE_OK;
  if (call == s.plan->nth || (s.plan->persistent && call > s.plan->nth)) {
    ++s.injected;
    return s.plan->error;
  }
  return SQLITE_OK;
}

// A file of this VFS: the default VFS's file follows it in the same block.
struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->real; }
const sqlite3_io_methods* real_methods(sqlite3_file* file) { return real_of(file)->pMethods; }

int file_close(sqlite3_file* file) { return real_methods(file)->xClose(real_of(file)); }

int file_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  if (int rc = fault_for(FaultKind::Read)) return rc;
  return real_methods(file)->xRead(real_of(file), out, amount, offset);
}

int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  if (int rc = fault_for(FaultKind::Write)) return rc;
  return real_methods(file)->xWrite(real_of(file), data, amount, offset);
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (int rc = fault_for(FaultKind::Truncate)) return rc;
  return real_methods(file)->xTruncate(real_of(file), size);
}

// A sync that is not failed returns without reaching the disk: the tests
// judge what other connections and a crash of the process see, which the
// operating system's cache already holds, and a real sync would make every
// fault point cost milliseconds.
int file_sync(sqlite3_file*, int) { return fault_for(FaultKind::Sync); }

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  if (int rc = fault_for(FaultKind::FileSize)) return rc;
  return real_methods(file)->xFileSize(real_of(file), size);
}

int file_lock(sqlite3_file* file, int level) {
  if (int rc = fault_for(FaultKind::Lock)) return rc;
  return real_methods(file)->xLock(real_of(file), level);
}

int file_unlock(sqlite3_file* file, int level) {
  return real_methods(file)->xUnlock(real_of(file), level);
}

int file_check_reserved(sqlite3_file* file, int* out) {
  if (int rc = fault_for(FaultKind::CheckReservedLock)) return rc;
  return real_methods(file)->xCheckReservedLock(real_of(file), out);
}

int file_control(sqlite3_file* file, int op, void* arg) {
  return real_methods(file)->xFileControl(real_of(file), op, arg);
}

int file_sector_size(sqlite3_file* file) {
  return real_methods(file)->xSectorSize(real_of(file));
}

int file_device(sqlite3_file* file) {
  return real_methods(file)->xDeviceCharacteristics(real_of(file));
}

// Shared memory and the memory map exist only from versions 2 and 3 of the
// methods; a file whose real methods lack them is told so, as SQLite would
// be by the real file.
int shm_map(sqlite3_file* file, int page, int page_size, int extend, void volatile** out) {
  if (int rc = fault_for(FaultKind::ShmMap)) return rc;
  if (real_methods(file)->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return real_methods(file)->xShmMap(real_of(file), page, page_size, extend, out);
}

int shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  if ((flags & SQLITE_SHM_LOCK) != 0) {
    if (int rc = fault_for(FaultKind::ShmLock)) return rc;
  }
  if (real_methods(file)->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return real_methods(file)->xShmLock(real_of(file), offset, n, flags);
}

void shm_barrier(sqlite3_file* file) {
  if (real_methods(file)->iVersion >= 2) real_methods(file)->xShmBarrier(real_of(file));
}

int shm_unmap(sqlite3_file* file, int delete_flag) {
  if (real_methods(file)->iVersion < 2) return SQLITE_OK;
  return real_methods(file)->xShmUnmap(real_of(file), delete_flag);
}

int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  *out = nullptr;
  if (!state().memory_map) return SQLITE_OK;  // SQLite reads the page instead
  if (int rc = fault_for(FaultKind::Fetch)) return rc;
  if (real_methods(file)->iVersion < 3) return SQLITE_OK;  // no map: SQLite reads instead
  return real_methods(file)->xFetch(real_of(file), offset, amount, out);
}

int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  if (real_methods(file)->iVersion < 3) return SQLITE_OK;
  return real_methods(file)->xUnfetch(real_of(file), offset, page);
}

constexpr sqlite3_io_methods FILE_METHODS = {
    3,           file_close, file_read, file_write,       file_truncate,
    file_sync,   file_size,  file_lock, file_unlock,      file_check_reserved,
    file_control, file_sector_size,     file_device,      shm_map,
    shm_lock,    shm_barrier, shm_unmap, fetch,           unfetch,
};

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
             int* out_flags) {
  auto* fault_file = reinterpret_cast<FaultFile*>(file);
  fault_file->base.pMethods = nullptr;
  fault_file->real = reinterpret_cast<sqlite3_file*>(fault_file + 1);
  fault_file->real->pMethods = nullptr;
  if (int rc = fault_for(FaultKind::Open)) return rc;
  if (state().read_only && (flags & SQLITE_OPEN_MAIN_DB) != 0) {
    flags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    flags |= SQLITE_OPEN_READONLY;
  }
  const int rc = real_vfs()->xOpen(real_vfs(), name, fault_file->real, flags, out_flags);
  // SQLite closes a file whose methods are set even when opening failed, so
  // the wrapper has methods exactly when the real file has.
  if (fault_file->real->pMethods != nullptr) fault_file->base.pMethods = &FILE_METHODS;
  return rc;
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  if (int rc = fault_for(FaultKind::Delete)) return rc;
  return real_vfs()->xDelete(real_vfs(), name, sync_dir);
}

int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  if (int rc = fault_for(FaultKind::Access)) return rc;
  return real_vfs()->xAccess(real_vfs(), name, flags, out);
}

int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return real_vfs()->xFullPathname(real_vfs(), name, size, out);
}

void* vfs_dl_open(sqlite3_vfs*, const char* name) {
  return real_vfs()->xDlOpen(real_vfs(), name);
}

void vfs_dl_error(sqlite3_vfs*, int size, char* out) {
  real_vfs()->xDlError(real_vfs(), size, out);
}

void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return real_vfs()->xDlSym(real_vfs(), handle, symbol);
}

void vfs_dl_close(sqlite3_vfs*, void* handle) { real_vfs()->xDlClose(real_vfs(), handle); }

int vfs_randomness(sqlite3_vfs*, int size, char* out) {
  return real_vfs()->xRandomness(real_vfs(), size, out);
}

// Reports the sleep as done without waiting: retries against an injected
// busy lock would otherwise take the whole busy timeout.
int vfs_sleep(sqlite3_vfs*, int microseconds) { return microseconds; }

int vfs_current_time(sqlite3_vfs*, double* out) {
  return real_vfs()->xCurrentTime(real_vfs(), out);
}

int vfs_last_error(sqlite3_vfs*, int size, char* out) {
  return real_vfs()->xGetLastError(real_vfs(), size, out);
}

int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  if (real_vfs()->iVersion >= 2 && real_vfs()->xCurrentTimeInt64 != nullptr) {
    return real_vfs()->xCurrentTimeInt64(real_vfs(), out);
  }
  double days = 0;
  const int rc = real_vfs()->xCurrentTime(real_vfs(), &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

sqlite3_vfs make_vfs() {
  sqlite3_vfs vfs{};
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + real_vfs()->szOsFile;
  vfs.mxPathname = real_vfs()->mxPathname;
  vfs.zName = VFS_NAME;
  vfs.xOpen = vfs_open;
  vfs.xDelete = vfs_delete;
  vfs.xAccess = vfs_access;
  vfs.xFullPathname = vfs_full_pathname;
  vfs.xDlOpen = vfs_dl_open;
  vfs.xDlError = vfs_dl_error;
  vfs.xDlSym = vfs_dl_sym;
  vfs.xDlClose = vfs_dl_close;
  vfs.xRandomness = vfs_randomness;
  vfs.xSleep = vfs_sleep;
  vfs.xCurrentTime = vfs_current_time;
  vfs.xGetLastError = vfs_last_error;
  vfs.xCurrentTimeInt64 = vfs_current_time_int64;
  return vfs;
}

}  // namespace

std::string_view fault_kind_name(FaultKind kind) {
  static constexpr std::array<std::string_view, FAULT_KIND_COUNT> NAMES = {
      "open", "delete", "access", "read", "write", "truncate", "sync", "file_size",
      "lock", "check_reserved_lock", "fetch", "shm_map", "shm_lock"};
  return NAMES[static_cast<std::size_t>(kind)];
}

const char* fault_vfs_name() {
  static sqlite3_vfs vfs = [] {
    sqlite3_initialize();
    return make_vfs();
  }();
  static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  return registered ? VFS_NAME : "fault-vfs-not-registered";
}

void reset_faults() {
  FaultState& s = state();
  s.counts = {};
  s.plan.reset();
  s.injected = 0;
}

void plan_fault(const FaultPlan& plan) { state().plan = plan; }

void clear_fault() { state().plan.reset(); }

void set_read_only_files(bool on) { state().read_only = on; }

void set_memory_map(bool on) { state().memory_map = on; }

const FaultCounts& fault_counts() { return state().counts; }

int fault_calls(FaultKind kind) { return state().counts[static_cast<std::size_t>(kind)]; }

int faults_injected() { return state().injected; }

}  // namespace lumaket::testing
