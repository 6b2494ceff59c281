#ifndef LUMAKET_TESTS_E2E_PROCESS_H_
#define LUMAKET_TESTS_E2E_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_library.h"

// Runs the built server as a child process with pipes on its standard
// input, output and error. Every wait is bounded by a deadline, so a server
// that hangs fails the test instead of hanging it; nothing sleeps.
namespace lumaket::testing {

struct ProcessSpec {
  std::vector<std::string> args;  // without the program name
  // Changes to this process's environment: a value sets the variable, none
  // removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::filesystem::path working_dir;  // empty: this process's
  std::filesystem::path program;      // empty: the built lumaket-mcp
};

struct ProcessResult {
  std::string out;     // standard output not yet read by read_line
  std::string err;     // all of standard error
  int exit_code = -1;  // -1 when ended by a signal or never started
  int signal = 0;      // the signal that ended it, else 0
};

// How long one step (a write, a line, the end of the process) may take
// before the test fails and the child is killed. Generous: it only exists
// to turn a hang into a failure.
inline constexpr std::chrono::seconds PROCESS_DEADLINE{120};

// The signal that ends a process at once (SIGKILL). Windows has no signals:
// there kill() terminates the child and its result reports this number.
inline constexpr int KILL_SIGNAL = 9;

// Writes `input` (while draining output, so large outputs cannot deadlock),
// closes standard input and collects everything until the process ends.
ProcessResult run_process(const ProcessSpec& spec, std::string_view input);

// An interactive child. Failures to start it, deadlines and protocol slips
// are recorded as test failures; the methods then return empty results.
class ServerProcess {
 public:
  explicit ServerProcess(const ProcessSpec& spec);
  // Kills (SIGKILL) and reaps a child still running.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes the bytes exactly; a child that closed its input drops the rest.
  void send(std::string_view bytes);
  void send_line(std::string_view line) { send(std::string(line) + "\n"); }
  // The next line of standard output without its line feed; at the end of
  // output the unterminated rest if any, then none.
  std::optional<std::string> read_line();
  // Closes the child's standard input (end of input for the server).
  void close_input();
  // Closes our end of the child's standard output, so its writes fail.
  void close_output();
  void kill(int signal);
  // Drains output until the child closes it, then reaps the child.
  ProcessResult wait();

 private:
  // One wait round: writes from `pending`, reads into the buffers. False
  // when the deadline passed.
  bool pump(std::string_view& pending, std::chrono::steady_clock::time_point deadline);
  // Whether the child's standard output may still deliver bytes.
  bool output_open() const;

  pid_t pid_ = -1;
#ifdef _WIN32
  struct Channel;  // our end of one pipe, with its overlapped operation
  std::unique_ptr<Channel> in_, out_, err_;
  void* process_ = nullptr;  // the child's process handle
  void* job_ = nullptr;      // a job object holding the child and what it starts
  int killed_by_ = 0;        // the signal kill() was given, else 0
  // Ends the child and every process it started; false when Windows refuses.
  bool end_child();
#else
  void close_fd(int& fd);
  int in_ = -1, out_ = -1, err_ = -1;
#endif
  std::string out_buffer_, err_buffer_;
  std::optional<ProcessResult> ended_;
};

// A fresh temporary folder standing in for the user's folders: HOME,
// XDG_DATA_HOME and XDG_CONFIG_HOME (on Windows LOCALAPPDATA and APPDATA)
// point inside it, so a run never touches the real user's files.
class TestHome {
 public:
  TestHome() = default;
  const std::filesystem::path& root() const { return folder_.path(); }
  std::filesystem::path data_dir() const;         // the server's data folder
  std::filesystem::path default_library() const;  // data_dir/lumaket.db
  std::filesystem::path log_file() const;         // data_dir/lumaket-mcp.log
  // `args` with the environment pointing here and root() as working folder.
  ProcessSpec spec(std::vector<std::string> args = {}) const;
  // Changes `spec` so that the server cannot resolve the user's folders:
  // neither of them, or only the roaming one when `keep_local` is set.
  static void forget_folders(ProcessSpec& spec, bool keep_local = false);

 private:
  TempFolder folder_;
};

// Makes a library file (schema, no snippets) at `path`, folders included.
void create_library(const std::filesystem::path& path);

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_E2E_PROCESS_H_
