/*
 * Starts a program with pipes on its standard input and output, trades lines with it, reads what
 * it uses from its CPU clock and /proc, and collects its exit. Output gathers in buffer_ through
 * read_more(), and take_line() cuts whole lines from it, so both forms of receive_line() share
 * what was read ahead. The orderly ends go through reap(), which sets pid_ and the descriptors to
 * -1; the destructor then has nothing left to kill or close. The forms with a timeout poll before
 * each read or write.
 */
#include "driver/child_process.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <string>

extern char** environ;

namespace lumaket::bench {
namespace {

Error os_error(std::string_view what) {
  // Reads errno, so it has to be called straight after the call that failed.
  return Error(std::string(what) + ": " + std::strerror(errno));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  // The -1 makes a second close do nothing; otherwise it could hit an unrelated file that was
  // given the same number since.
  fd = -1;
}

// The result points into `texts`, which must outlive it and stay unchanged. The closing null is
// how posix_spawn finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// Owns a posix_spawn_file_actions_t for the length of one spawn.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

std::vector<std::string> environment_with_home(const std::string& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The inherited entries go first, so no name appears twice. All XDG_ variables are dropped,
    // but only the data and config folders are set anew.
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
    env.emplace_back(entry);
  }
  env.push_back("HOME=" + home);
  env.push_back("XDG_DATA_HOME=" + home + "/.local/share");
  env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
  return env;
}

ChildProcess::ChildProcess(pid_t pid, int to_child, int from_child)
    : pid_(pid), to_child_(to_child), from_child_(from_child) {
  has_cpu_clock_ = ::clock_getcpuclockid(pid, &cpu_clock_) == 0;
  // A failed open leaves -1, for which stat_field() answers none; the child itself is still
  // usable.
  stat_fd_ = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), cpu_clock_(other.cpu_clock_), has_cpu_clock_(other.has_cpu_clock_),
      stat_fd_(other.stat_fd_), to_child_(other.to_child_), from_child_(other.from_child_),
      buffer_(std::move(other.buffer_)) {
  // Without this, destroying the moved-from object would kill the child and close the pipes that
  // the new one now owns.
  other.pid_ = -1;
  other.stat_fd_ = -1;
  other.to_child_ = -1;
  other.from_child_ = -1;
}

ChildProcess::~ChildProcess() {
  close_fd(stat_fd_);
  close_fd(to_child_);
  close_fd(from_child_);
  // The test matters beyond skipping work: kill() takes a pid of -1 as every process this one may
  // signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

Result<ChildProcess> ChildProcess::spawn(const ChildOptions& options) {
  // Close-on-exec everywhere, so the child keeps only the ends dup2 gives it.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(os_error("pipe"));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(os_error("pipe"));
  }
  FileActions fa;
  posix_spawn_file_actions_adddup2(&fa.actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa.actions, out[1], STDOUT_FILENO);
  // Opened in the child and appended to, so several children given the same path add to one file.
  posix_spawn_file_actions_addopen(&fa.actions, STDERR_FILENO, options.stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<std::string> argv_texts{options.program};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  // A copy, because posix_spawn wants pointers to non-const characters and `options` is const.
  std::vector<std::string> env_texts = options.environment;
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);
  pid_t pid = -1;
  // The program is taken as a path, with no search of PATH. The child's ends are closed here right
  // afterwards: while this process held the write end of `out`, its reads would never see the end
  // of the child's output.
  const int rc = ::posix_spawn(&pid, options.program.c_str(), &fa.actions, nullptr, argv.data(), envp.data());
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) and not
    // os_error().
    return fail("failed to start " + options.program + ": " + std::strerror(rc));
  }
  return ChildProcess(pid, in[1], out[0]);
}

Result<void> ChildProcess::send(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(to_child_, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(os_error("write to child"));
    // A write may take only part of the line; the loop goes on with the rest.
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::optional<std::string> ChildProcess::take_line(std::size_t& scanned) {
  // With "abc" held, nothing is found and `scanned` becomes 3. After "d\nxy" arrives the search
  // starts there, gives "abcd" and leaves "xy". Once a line is taken `scanned` no longer fits the
  // buffer, so each receive starts again from 0.
  const std::size_t end = buffer_.find('\n', scanned);
  if (end == std::string::npos) {
    scanned = buffer_.size();
    return std::nullopt;
  }
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  return line;
}

Result<void> ChildProcess::read_more() {
  char chunk[65536];
  ssize_t n;
  do {
    n = ::read(from_child_, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(os_error("read from child"));
  // A last line without a line feed stays in buffer_ and is not handed out.
  if (n == 0) return fail("the child closed its output");
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return {};
}

Result<std::string> ChildProcess::receive_line() {
  std::size_t scanned = 0;
  for (;;) {
    // The buffer is tried before reading, since one read can bring several lines and another read
    // could wait although a line is at hand.
    if (auto line = take_line(scanned)) return std::move(*line);
    if (auto more = read_more(); !more) return std::unexpected(more.error());
  }
}

std::optional<double> ChildProcess::cpu_us() const {
  timespec ts{};
  if (!has_cpu_clock_ || ::clock_gettime(cpu_clock_, &ts) != 0) return std::nullopt;
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

namespace {

// Field `field` (counted from 1, as proc(5) does) of /proc/<pid>/stat, read
// through `fd`. The command name (field 2) may hold blanks and parentheses,
// so fields are counted from after its last ')'.
std::optional<double> stat_field(int fd, int field) {
  char text[1024];
  if (fd < 0) return std::nullopt;
  // Reading at offset 0 each time gives fresh figures through the same descriptor, with no seek or
  // reopening.
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  const char* p = std::strrchr(text, ')');
  if (p == nullptr) return std::nullopt;
  // The ')' ends field 2, and each step moves to the blank before the next field. Field 10 takes
  // eight steps, and the number starts just after `p`.
  for (int f = 2; f < field && p != nullptr; ++f) p = std::strchr(p + 1, ' ');
  if (p == nullptr) return std::nullopt;
  return std::strtod(p + 1, nullptr);
}

}  // namespace

std::optional<double> ChildProcess::minor_faults() const { return stat_field(stat_fd_, 10); }

std::optional<double> ChildProcess::resident_kib() const {
  const auto pages = stat_field(stat_fd_, 24);
  if (!pages) return std::nullopt;
  // The field counts pages: 500 pages of 4096 bytes are 2000 KiB.
  return *pages * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or `deadline` passes: true when
// ready (or in error, which the next read or write reports).
Result<bool> wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each pass, so interrupted polls do not stretch the wait. Less than a
    // whole millisecond left counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error("poll"));
    if (n > 0) return true;
  }
}

double total_cpu_us(const rusage& usage) {
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

}  // namespace

Result<void> ChildProcess::send(std::string_view line, std::chrono::milliseconds timeout) {
  // One deadline for the whole line, however many writes it takes.
  const auto deadline = Clock::now() + timeout;
  while (!line.empty()) {
    auto ready = wait_ready(to_child_, POLLOUT, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return fail("the child read nothing for " + std::to_string(timeout.count()) + " ms");
    // A pipe that polls writable has room for PIPE_BUF bytes, so a write of
    // at most that many never blocks.
    const ssize_t n = ::write(to_child_, line.data(), std::min<std::size_t>(line.size(), PIPE_BUF));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(os_error("write to child"));
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::optional<std::string>> ChildProcess::receive_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t scanned = 0;
  for (;;) {
    if (auto line = take_line(scanned)) return line;
    auto ready = wait_ready(from_child_, POLLIN, deadline);
    if (!ready) return std::unexpected(ready.error());
    // None means the time ran out, not that the output ended, which is an error. A part of a line
    // already read stays in buffer_ for the next call.
    if (!*ready) return std::optional<std::string>();
    if (auto more = read_more(); !more) return std::unexpected(more.error());
  }
}

Result<ExitInfo> ChildProcess::finish(std::chrono::milliseconds timeout) {
  // Closed before the wait, as the end of its input is what tells the child to exit.
  close_fd(to_child_);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // WNOWAIT: the child stays waitable, for reap() to collect.
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return std::unexpected(os_error("waitid"));
    // With WNOHANG, waitid also succeeds when the child has not ended; si_pid then stays 0 from
    // the cleared `info`.
    if (info.si_pid != 0) return reap(false);
    // Tested after the look at the child, so one that has ended by the last look is reported as
    // ending by itself.
    if (Clock::now() >= deadline) return kill_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Result<ExitInfo> ChildProcess::kill_now() {
  ::kill(pid_, SIGKILL);
  return reap(true);
}

Result<ExitInfo> ChildProcess::finish() {
  close_fd(to_child_);
  return reap(false);
}

Result<ExitInfo> ChildProcess::reap(bool killed) {
  int status = 0;
  rusage usage{};
  pid_t done;
  do {
    // wait4 gives the usage of this one child, where getrusage would add up all children waited
    // for.
    done = ::wait4(pid_, &status, 0, &usage);
  } while (done < 0 && errno == EINTR);
  // On failure pid_ and the descriptors are kept, so the destructor still tries to kill and
  // collect the child.
  if (done < 0) return std::unexpected(os_error("wait4"));
  pid_ = -1;
  close_fd(stat_fd_);
  close_fd(to_child_);
  close_fd(from_child_);
  return ExitInfo{status, usage.ru_maxrss, total_cpu_us(usage), killed};
}

}  // namespace lumaket::bench
