/*
 * Runs a child process with its standard streams on pipes and exchanges bytes with it under a
 * deadline, from one thread. The constructor forks and execs, learning of a failed exec through a
 * fourth pipe; send and wait then drive pump, which polls the open pipes, writes pending input and
 * collects output in two buffers. A descriptor of -1 means closed, and pid_ and ended_ tell
 * whether a child is left to signal or reap. If the child runs until end of input, close_input
 * must come before wait.
 */
#include "e2e/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>


extern char** environ;

namespace lumaket::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const auto& [name, value] : spec.env) {
    // Dropping the inherited entry first keeps the name from appearing twice; a change without a
    // value stops there, which unsets the variable. The '=' test keeps a change to PATH from
    // removing PATH_INFO=x.
    std::erase_if(entries, [&name](const std::string& entry) {
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
             entry[name.size()] == '=';
    });
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// The pointers refer into `strings`, which must outlive them and stay unmodified until exec.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A child that has exited closes its input pipe; writing to it must fail
// with EPIPE here, not kill the test binary.
void ignore_sigpipe_once() {
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

struct ChildFds {
  int in, out, err, report;
};

void move_fd(int from, int to) {
  // dup2 onto itself would keep close-on-exec set and lose the stream.
  if (from == to) {
    ::fcntl(from, F_SETFD, 0);
  } else {
    ::dup2(from, to);
  }
}

// Runs between fork and exec, so only async-signal-safe calls. An exec
// failure sends errno through the report pipe, which exec otherwise closes.
[[noreturn]] void exec_child(const char* program, char** argv, char** envp, const char* dir,
                             ChildFds fds) {
  // An empty directory means staying in the current one. If chdir fails, exec is skipped and its
  // errno is reported the same way.
  if (*dir == '\0' || ::chdir(dir) == 0) {
    move_fd(fds.in, 0);
    move_fd(fds.out, 1);
    move_fd(fds.err, 2);
    // The test binary ignores SIGPIPE; the server must start with the
    // default disposition so that what it does about SIGPIPE is tested.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
    // A blocked-signal mask survives exec, so the server would otherwise inherit the one of the
    // forking thread.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, envp);
  }
  const int error = errno;
  (void)!::write(fds.report, &error, sizeof error);
  ::_exit(127);
}

struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;  // our ends of the child's pipes
  int error = 0;                    // errno of a failed start, else 0
};

Spawned spawn(const ProcessSpec& spec) {
  // The first argument doubles as the path given to execve, which does not search PATH.
  std::vector<std::string> args{spec.program.empty() ? std::string(LUMAKET_MCP_EXE)
                                                     : spec.program.string()};
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env = child_environment(spec);
  // These arrays are built before the fork because the child may not allocate memory.
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env);
  const std::string dir = spec.working_dir.string();

  // in, out, err, and the pipe on which a failed exec reports its errno.
  int pipes[4][2];
  for (int i = 0; i < 4; ++i) {
    // Close-on-exec covers all eight descriptors; only the copies that move_fd puts on 0, 1 and 2
    // stay open in the server.
    if (::pipe2(pipes[i], O_CLOEXEC) == 0) continue;
    Spawned failed{.error = errno};
    for (int j = 0; j < i; ++j) {
      ::close(pipes[j][0]);
      ::close(pipes[j][1]);
    }
    return failed;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    exec_child(argv[0], argv.data(), envp.data(), dir.c_str(),
               {pipes[0][0], pipes[1][1], pipes[2][1], pipes[3][1]});
  }
  Spawned child{pid, pipes[0][1], pipes[1][0], pipes[2][0], pid < 0 ? errno : 0};
  // The child's ends must be closed here before the read below: while this process held a write
  // end of the report pipe, that read would never see end of file. The same goes for out and err
  // in pump.
  for (int fd : {pipes[0][0], pipes[1][1], pipes[2][1], pipes[3][1]}) ::close(fd);
  ::fcntl(child.in, F_SETFL, O_NONBLOCK);
  // Exec closes the report pipe: end of file means the server is running.
  ssize_t got = 0;
  while (pid > 0 && (got = ::read(pipes[3][0], &child.error, sizeof child.error)) < 0 &&
         errno == EINTR) {
  }
  ::close(pipes[3][0]);
  if (got <= 0 && pid > 0) child.error = 0;
  return child;
}

}  // namespace

ServerProcess::ServerProcess(const ProcessSpec& spec) {
  ignore_sigpipe_once();
  const Spawned child = spawn(spec);
  pid_ = child.pid;
  in_ = child.in;
  out_ = child.out;
  err_ = child.err;
  if (child.error == 0) return;
  ADD_FAILURE() << "cannot start the server: " << std::strerror(child.error);
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  // Both outputs are closed by now, so wait skips its pump loop and goes straight to waitpid.
  if (pid_ > 0) wait();  // reaps the child whose exec failed
  pid_ = -1;
}

ServerProcess::~ServerProcess() {
  // A reaped pid may already belong to another process, and kill with -1 would signal every
  // process it may reach.
  if (ended_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void ServerProcess::close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Does one round of poll and I/O. False means the deadline passed or poll failed; true means the
// caller may go on, even if no bytes moved, as after EINTR or with nothing left to wait for.
bool ServerProcess::pump(std::string_view& pending, Clock::time_point deadline) {
  pollfd fds[3];
  nfds_t count = 0;
  // Input is polled only while bytes are pending: an idle pipe is nearly always writable, so poll
  // would return at once and wait would spin.
  if (in_ >= 0 && !pending.empty()) fds[count++] = {in_, POLLOUT, 0};
  if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
  if (count == 0) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == in_) {
      const ssize_t written = ::write(in_, pending.data(), std::min<std::size_t>(pending.size(), 1 << 16));
      if (written > 0) {
        pending.remove_prefix(static_cast<std::size_t>(written));
      } else if (errno != EAGAIN && errno != EINTR) {
        // Emptying `pending` ends the loop in send; the unsent rest is dropped without a test
        // failure.
        pending = {};  // the child closed its input
        close_fd(in_);
      }
      continue;
    }
    int& fd = fds[i].fd == out_ ? out_ : err_;
    std::string& buffer = fds[i].fd == out_ ? out_buffer_ : err_buffer_;
    std::array<char, 1 << 16> chunk;
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got > 0) {
      buffer.append(chunk.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      close_fd(fd);
    }
  }
  return true;
}

// Output is collected while input is written, so a child blocked on a full output pipe cannot
// stall a long send.
void ServerProcess::send(std::string_view bytes) {
  const auto deadline = Clock::now() + PROCESS_DEADLINE;
  while (!bytes.empty() && in_ >= 0) {
    if (!pump(bytes, deadline)) {
      ADD_FAILURE() << "timed out writing to the server";
      return;
    }
  }
}

bool ServerProcess::output_open() const { return out_ >= 0; }

void ServerProcess::close_input() { close_fd(in_); }

void ServerProcess::close_output() {
  close_fd(out_);
  out_buffer_.clear();
}

void ServerProcess::kill(int signal) {
  if (pid_ > 0 && !ended_) ::kill(pid_, signal);
}

// Reads both outputs to their end before reaping, since a child blocked on a full pipe would never
// exit. The result is kept in ended_, so later calls return the same one.
ProcessResult ServerProcess::wait() {
  if (ended_) return *ended_;
  if (pid_ <= 0) return {};
  const auto deadline = Clock::now() + PROCESS_DEADLINE;
  std::string_view nothing;
  while (out_ >= 0 || err_ >= 0) {
    if (!pump(nothing, deadline)) {
      ADD_FAILURE() << "timed out waiting for the server to end";
      ::kill(pid_, SIGKILL);
      break;
    }
  }
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The result takes only what is still buffered and leaves both buffers empty.
  ProcessResult result{std::exchange(out_buffer_, {}), std::exchange(err_buffer_, {})};
  // Only one of the two fields is set: exit(3) gives exit_code 3, while a child ended by SIGKILL
  // gives signal 9.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  ended_ = result;
  return result;
}

ProcessSpec TestHome::spec(std::vector<std::string> args) const {
  ProcessSpec spec;
  spec.args = std::move(args);
  spec.env = {{"HOME", (root() / "home").string()},
              {"XDG_DATA_HOME", (root() / "local").string()},
              {"XDG_CONFIG_HOME", (root() / "config").string()}};
  spec.working_dir = root();
  return spec;
}

void TestHome::forget_folders(ProcessSpec& spec, bool keep_local) {
  std::erase_if(spec.env, [&](const auto& entry) {
    return entry.first == "HOME" || entry.first == "XDG_CONFIG_HOME" ||
           (!keep_local && entry.first == "XDG_DATA_HOME");
  });
  // Erasing the entries alone would let the child inherit this process's own values; an entry
  // without a value makes child_environment remove them.
  spec.env.push_back({"HOME", std::nullopt});
  spec.env.push_back({"XDG_CONFIG_HOME", std::nullopt});
  if (!keep_local) spec.env.push_back({"XDG_DATA_HOME", std::nullopt});
}

}  // namespace lumaket::testing
