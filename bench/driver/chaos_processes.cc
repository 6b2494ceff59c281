/*
 * Starts and ends the server and the second writer as child processes, exchanges lines with them
 * and turns their answers and exits into values the caller can judge. The server's child is kept
 * only once its handshake has succeeded, and ending it also forgets it, so a later request reports
 * Died instead of reaching for a process that is gone. Answers carry no link to their request
 * here: each is simply the next line read, so every order or request needs its answer read before
 * the next is sent.
 */
#include "driver/chaos_processes.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "driver/pressure_session.h"

namespace lumaket::bench {
namespace {

// Shared by both ways of starting the server and by stderr_tail(), which builds its file name from
// it.
constexpr const char* SERVER_LABEL = "chaos-server";

// The end of a process that could not be reaped (describe_exit: "not
// reaped").
ExitInfo unreaped() {
  // A real wait status is not negative, so describe_exit() and ended_cleanly() check the sign
  // before they apply the wait macros.
  ExitInfo exit;
  exit.status = -1;
  return exit;
}

// The last `bytes` of the file at `path` (all of a shorter one).
std::string file_tail(const std::string& path, std::size_t bytes) {
  // A file that is missing or empty gives "". The tail is cut by bytes, so it may begin in the
  // middle of a line or of a UTF-8 character.
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}

}  // namespace

// Decodes a raw wait status, not an exit code: on Linux 256 reads as "exit code 1", and 9 as
// "signal 9 (Killed)".
std::string describe_exit(const ExitInfo& exit) {
  std::string text;
  if (exit.status < 0) {
    text = "not reaped";
  } else if (WIFEXITED(exit.status)) {
    text = "exit code " + std::to_string(WEXITSTATUS(exit.status));
  } else if (WIFSIGNALED(exit.status)) {
    const int sig = WTERMSIG(exit.status);
    text = "signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
  } else {
    text = "status " + std::to_string(exit.status);
  }
  return exit.killed ? text + " after SIGKILL from the driver" : text;
}

bool ended_cleanly(const ExitInfo& exit) {
  // Tested first, because a process the driver killed normally ends by a signal and would fail the
  // exit code test below.
  if (exit.killed) return true;
  return exit.status >= 0 && WIFEXITED(exit.status) &&
         (WEXITSTATUS(exit.status) == 0 || WEXITSTATUS(exit.status) == 1);
}

ServerUnderTest::ServerUnderTest(PressureSetup setup, std::string library)
    : setup_(std::move(setup)), library_(std::move(library)) {}

Result<void> ServerUnderTest::start(std::optional<std::size_t> limit_mib,
                                    std::optional<ExitInfo>& exit) {
  // Clears what an earlier attempt left, so that a failed spawn reports no exit.
  exit.reset();
  ChildOptions options = server_options(setup_, setup_.server, library_, limit_mib, SERVER_LABEL);
  options.args.push_back("--allow-writes");
  auto child = ChildProcess::spawn(options);
  if (!child) return std::unexpected(child.error());
  if (auto done = handshake(*child); !done) {
    // A server that cannot start ends by itself with its message; one that
    // hangs is ended here.
    auto ended = child->finish(std::chrono::seconds(30));
    exit = ended ? *ended : unreaped();
    return std::unexpected(done.error());
  }
  // Stored only after the handshake, so running() does not become true for a server that failed to
  // start. End an earlier child with kill() or stop() first, since emplace() replaces it.
  child_.emplace(std::move(*child));
  limit_mib_ = limit_mib;
  return {};
}

Result<ExitInfo> ServerUnderTest::start_and_kill(std::optional<std::size_t> limit_mib,
                                                 std::chrono::microseconds delay) {
  ChildOptions options = server_options(setup_, setup_.server, library_, limit_mib, SERVER_LABEL);
  options.args.push_back("--allow-writes");
  // This child stays local and gets no handshake: running() and limit_mib() keep their values, and
  // the kill can fall anywhere in the start-up.
  auto child = ChildProcess::spawn(options);
  if (!child) return std::unexpected(child.error());
  std::this_thread::sleep_for(delay);
  return child->kill_now();
}

Reply ServerUnderTest::ask(std::string_view line) {
  // A failed send counts as Died whatever its cause; Hung comes only from waiting for a reply.
  if (auto sent = send(line); !sent) return Reply{Reply::Kind::Died, sent.error().chain()};
  return await_reply();
}

Result<void> ServerUnderTest::send(std::string_view line) {
  if (!child_) return fail("the server is not running");
  return child_->send(line, REPLY_TIMEOUT);
}

Reply ServerUnderTest::await_reply() {
  if (!child_) return Reply{Reply::Kind::Died, "the server is not running"};
  // The result has two layers: an error means the server is gone (Died), an empty optional means
  // the time ran out (Hung). The child is kept in both cases, so the caller must still kill() it;
  // after Hung, a late reply would be read as the answer to the next request.
  auto line = child_->receive_line(REPLY_TIMEOUT);
  if (!line) return Reply{Reply::Kind::Died, line.error().chain()};
  if (!*line) {
    return Reply{Reply::Kind::Hung,
                 "no reply within " + std::to_string(REPLY_TIMEOUT.count()) + " s"};
  }
  return Reply{Reply::Kind::Answered, std::move(**line)};
}

ExitInfo ServerUnderTest::kill() {
  if (!child_) return unreaped();
  auto ended = child_->kill_now();
  // Forgotten even when reaping failed, so that start() can follow.
  child_.reset();
  return ended ? *ended : unreaped();
}

ExitInfo ServerUnderTest::stop() {
  if (!child_) return unreaped();
  auto ended = child_->finish(std::chrono::seconds(60));
  child_.reset();
  return ended ? *ended : unreaped();
}

std::string ServerUnderTest::stderr_tail() const {
  return file_tail(setup_.log_dir + "/" + SERVER_LABEL + ".stderr", 1200);
}

std::string ServerUnderTest::log_tail() const { return file_tail(setup_.log_file, 800); }

Result<OtherProgram> OtherProgram::spawn(const std::string& self_exe, const std::string& library,
                                         std::uint64_t seed, const PressureSetup& setup) {
  ChildOptions options{self_exe,
                       {"--other-program", library, "--seed", std::to_string(seed)},
                       setup.environment,
                       setup.log_dir + "/chaos-other-program.stderr"};
  auto child = ChildProcess::spawn(options);
  if (!child) return std::unexpected(child.error());
  return OtherProgram(std::move(*child));
}

Result<void> OtherProgram::order(std::string_view command) {
  // The line feed is added here, whereas ServerUnderTest::send() expects it in the line it is
  // given.
  return child_.send(std::string(command) + "\n", REPLY_TIMEOUT);
}

Result<std::string> OtherProgram::outcome() {
  auto line = child_.receive_line(REPLY_TIMEOUT);
  if (!line) return std::unexpected(line.error());
  if (!*line) return fail("the other program gave no answer within " +
                          std::to_string(REPLY_TIMEOUT.count()) + " s");
  // A command with nothing to tell is answered "ok ", three characters, which gives ""; "ok
  // busy=0" gives "busy=0".
  if ((*line)->starts_with("ok")) return (*line)->size() > 3 ? (*line)->substr(3) : "";
  if ((*line)->starts_with("error ")) return fail((*line)->substr(6));
  return fail("the other program answered " + **line);
}

Result<std::string> OtherProgram::run(std::string_view command) {
  if (auto sent = order(command); !sent) return std::unexpected(sent.error());
  return outcome();
}

ExitInfo OtherProgram::stop() {
  // No "quit" is needed, because the other program's read loop also ends when its input closes.
  // The child is not reset, so no order may follow.
  auto ended = child_.finish(std::chrono::seconds(60));
  return ended ? *ended : unreaped();
}

}  // namespace lumaket::bench
