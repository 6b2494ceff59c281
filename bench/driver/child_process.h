#ifndef LUMAKET_BENCH_DRIVER_CHILD_PROCESS_H_
#define LUMAKET_BENCH_DRIVER_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lumaket::bench {

// This process's environment with HOME and the XDG folders moved to `home`
// (and below it), so that a child server's log and data stay there.
std::vector<std::string> environment_with_home(const std::string& home);

struct ChildOptions {
  std::string program;
  std::vector<std::string> args;         // without the program name
  std::vector<std::string> environment;  // "NAME=value" entries, the whole environment
  std::string stderr_path;               // the child's standard error goes here
};

struct ExitInfo {
  int status = 0;        // as wait4 reports it
  long max_rss_kib = 0;  // the child's peak resident set
  double cpu_us = 0;     // user and system time over its whole life
  bool killed = false;   // ended by kill_now(), or by finish() at its deadline
};

// A child started with posix_spawn (no shell) whose standard input and output
// are pipes to this process: lines go in, lines come back. The destructor
// kills (SIGKILL) and reaps a child that finish() did not end.
class ChildProcess {
 public:
  static Result<ChildProcess> spawn(const ChildOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  // Writes all of `line`, which carries its own line feed.
  Result<void> send(std::string_view line);
  // The next line the child writes, without its line feed. Fails when the
  // child's output ends first.
  Result<std::string> receive_line();

  // The CPU time the child has used so far, read from its process CPU clock
  // (exact also while it runs); none when the clock cannot be read.
  std::optional<double> cpu_us() const;
  // The child's minor page faults so far (from /proc/<pid>/stat), or none.
  std::optional<double> minor_faults() const;
  // The child's resident memory now, in KiB (from /proc/<pid>/stat), or none.
  std::optional<double> resident_kib() const;

  // Closes the child's input (the server's signal to exit) and waits for it.
  Result<ExitInfo> finish();

  // The same three with a deadline, for a child that may hang: send fails
  // and receive_line answers none when `timeout` passes first; finish kills
  // (SIGKILL) a child still running then and says so in `killed`.
  Result<void> send(std::string_view line, std::chrono::milliseconds timeout);
  Result<std::optional<std::string>> receive_line(std::chrono::milliseconds timeout);
  Result<ExitInfo> finish(std::chrono::milliseconds timeout);

  // Kills the child (SIGKILL) at once and reaps it.
  Result<ExitInfo> kill_now();

  pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, int to_child, int from_child);
  // The next whole line of buffer_ without its line feed, or none; the
  // first `scanned` bytes are known to hold no line feed.
  std::optional<std::string> take_line(std::size_t& scanned);
  // Appends what one read of the child's output gives to buffer_; fails at
  // its end.
  Result<void> read_more();
  // Waits for the child to end and releases what was kept for it.
  Result<ExitInfo> reap(bool killed);

  pid_t pid_ = -1;
  clockid_t cpu_clock_{};
  bool has_cpu_clock_ = false;
  int stat_fd_ = -1;  // /proc/<pid>/stat, kept open so a read costs little
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;  // read but not yet handed out
};

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_DRIVER_CHILD_PROCESS_H_
