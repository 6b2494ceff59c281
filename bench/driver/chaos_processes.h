#ifndef LUMAKET_BENCH_DRIVER_CHAOS_PROCESSES_H_
#define LUMAKET_BENCH_DRIVER_CHAOS_PROCESSES_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "driver/child_process.h"
#include "driver/pressure_runs.h"

// The two child processes of the chaos soak, seen from the driver: the
// server under test, spoken to as an MCP host does, and the other program
// that writes the same library file.
namespace lumaket::bench {

// How long a reply or the other program's outcome may take before the run
// calls it a hang: a 50 MB save on a loaded machine under an address-space
// limit takes seconds, never this long.
inline constexpr std::chrono::seconds REPLY_TIMEOUT{180};

// What became of one request.
struct Reply {
  enum class Kind { Answered, Died, Hung };
  Kind kind = Kind::Died;
  std::string line;  // the reply line when Answered; else why not
};

// "exit code N", "signal N (name)", with " after SIGKILL" when the driver
// killed it.
std::string describe_exit(const ExitInfo& exit);

// Whether the process ended by itself with exit code 0 or 1 (the only two
// the server has), or was killed by the driver.
bool ended_cleanly(const ExitInfo& exit);

// The server under test on one library path, with --allow-writes, under
// prlimit --as when a limit is given.
class ServerUnderTest {
 public:
  ServerUnderTest(PressureSetup setup, std::string library);

  // Starts it and completes initialize. On failure the process has ended;
  // `exit` then tells how (none when it was never spawned).
  Result<void> start(std::optional<std::size_t> limit_mib, std::optional<ExitInfo>& exit);
  // Spawns it and kills it `delay` later, wherever its start-up is.
  Result<ExitInfo> start_and_kill(std::optional<std::size_t> limit_mib,
                                  std::chrono::microseconds delay);

  bool running() const { return child_.has_value(); }
  std::optional<std::size_t> limit_mib() const { return limit_mib_; }

  // Sends `line` (with its line feed) and reads the reply.
  Reply ask(std::string_view line);
  Result<void> send(std::string_view line);
  Reply await_reply();

  // After a Died or Hung reply, or to end it: kills (SIGKILL) and reaps.
  ExitInfo kill();
  // Closes its input and waits for it to exit (killed at the deadline).
  ExitInfo stop();

  // The last lines the server wrote to standard error, and to its log.
  std::string stderr_tail() const;
  std::string log_tail() const;

 private:
  PressureSetup setup_;
  std::string library_;
  std::optional<ChildProcess> child_;
  std::optional<std::size_t> limit_mib_;
};

// The other program: this driver's executable run as
// `--other-program <library> --seed <n>`, taking one command a line and
// answering "ok ..." or "error ..." when it has carried it out
// (chaos_other_program.h).
class OtherProgram {
 public:
  static Result<OtherProgram> spawn(const std::string& self_exe, const std::string& library,
                                    std::uint64_t seed, const PressureSetup& setup);

  // Sends `command`; outcome() reads its answer. Meanwhile the driver may
  // do other work: that is how the two processes overlap.
  Result<void> order(std::string_view command);
  // The answer to the last order: the text after "ok ", or a failure with
  // the text after "error " (or the reason there is none).
  Result<std::string> outcome();
  // order(), then outcome().
  Result<std::string> run(std::string_view command);
  ExitInfo stop();

 private:
  explicit OtherProgram(ChildProcess child) : child_(std::move(child)) {}
  ChildProcess child_;
};

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_DRIVER_CHAOS_PROCESSES_H_
