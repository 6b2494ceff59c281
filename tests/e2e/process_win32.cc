// The process harness on Windows: the server runs as a child process with
// its standard streams on pipes. Our ends are overlapped named pipes, so one
// thread can wait on reads and writes together with a deadline, as the POSIX
// harness does with poll.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <system_error>
#include <vector>

#include "core/utf16.h"
#include "e2e/process.h"

namespace lumaket::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::wstring wide(std::string_view utf8) {
  const std::u16string units = wtf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string utf8(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  return utf16_to_wtf8(std::u16string(native.begin(), native.end()));
}

// The server built beside this test program.
std::filesystem::path default_program() {
  std::wstring buffer(32768, L'\0');
  const DWORD length =
      ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return std::filesystem::path(buffer).parent_path() / L"lumaket-mcp.exe";
}

// One argument quoted so that the C runtime's command-line parser gives it
// back unchanged: backslashes are literal except before a quotation mark.
std::wstring quoted_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// This process's environment with the requested changes, as the block
// CreateProcessW takes: "NAME=value" strings, each ended by a NUL, and a
// final NUL. Names compare without regard to case, as Windows does.
std::wstring child_environment(const ProcessSpec& spec) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      entries.emplace_back(entry);
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : spec.env) {
    const std::wstring wide_name = wide(name);
    std::erase_if(entries, [&](const std::wstring& entry) {
      // Entries such as "=C:=C:\dir" start with '=': the name is never empty.
      const std::size_t equals = entry.find(L'=', 1);
      return equals != std::wstring::npos &&
             same_name(std::wstring_view(entry).substr(0, equals), wide_name);
    });
    if (value) entries.push_back(wide_name + L"=" + wide(*value));
  }
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// A Windows user's application data folders always exist, and the known
// folder lookup fails for a missing one. When a test points the folders
// elsewhere, they are made before the server starts.
void create_profile_folders(const ProcessSpec& spec) {
  for (const auto& [name, value] : spec.env) {
    const std::wstring variable = wide(name);
    if (!value || (!same_name(variable, L"LOCALAPPDATA") && !same_name(variable, L"APPDATA")))
      continue;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(wide(*value)), ec);
  }
}

// A pipe: our end overlapped, the child's end an ordinary inheritable handle.
struct Pipe {
  HANDLE ours = INVALID_HANDLE_VALUE;
  HANDLE childs = INVALID_HANDLE_VALUE;
};

Pipe make_pipe(bool child_reads) {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\lumaket-test-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++);
  Pipe pipe;
  pipe.ours = ::CreateNamedPipeW(name.c_str(),
                                 (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
                                     FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
  if (pipe.ours == INVALID_HANDLE_VALUE) return pipe;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.childs = ::CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  if (pipe.childs == INVALID_HANDLE_VALUE) {
    ::CloseHandle(pipe.ours);
    pipe.ours = INVALID_HANDLE_VALUE;
  }
  return pipe;
}

// A job object that ends the processes in it when its last handle closes;
// null when Windows makes none.
HANDLE make_job() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

}  // namespace

// One direction of a pipe with at most one overlapped operation in flight.
struct ServerProcess::Channel {
  HANDLE handle = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};
  bool busy = false;
  std::array<char, 1 << 16> buffer{};

  Channel() { overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Channel() {
    close();
    ::CloseHandle(overlapped.hEvent);
  }
  bool open() const { return handle != INVALID_HANDLE_VALUE; }
  // Cancels an operation in flight and waits for it: its buffer may be
  // released once this returns.
  void close() {
    if (!open()) return;
    if (busy) {
      DWORD ignored = 0;
      ::CancelIoEx(handle, &overlapped);
      ::GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
      busy = false;
    }
    ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
};

ServerProcess::ServerProcess(const ProcessSpec& spec)
    : in_(std::make_unique<Channel>()),
      out_(std::make_unique<Channel>()),
      err_(std::make_unique<Channel>()) {
  const Pipe in = make_pipe(true), out = make_pipe(false), err = make_pipe(false);
  in_->handle = in.ours;
  out_->handle = out.ours;
  err_->handle = err.ours;
  create_profile_folders(spec);

  const std::filesystem::path program = spec.program.empty() ? default_program() : spec.program;
  std::wstring command_line = quoted_argument(program.native());
  for (const std::string& arg : spec.args) command_line += L" " + quoted_argument(wide(arg));
  std::wstring environment = child_environment(spec);
  const std::wstring dir = spec.working_dir.native();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.childs;
  startup.hStdOutput = out.childs;
  startup.hStdError = err.childs;
  PROCESS_INFORMATION info{};
  const bool pipes_made = in.childs != INVALID_HANDLE_VALUE && out.childs != INVALID_HANDLE_VALUE &&
                          err.childs != INVALID_HANDLE_VALUE;
  const bool started =
      pipes_made &&
      ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED,
                       environment.data(), dir.empty() ? nullptr : dir.c_str(), &startup, &info);
  const DWORD error = ::GetLastError();
  // The child holds its own copies now; ours would keep the pipes open.
  for (HANDLE childs : {in.childs, out.childs, err.childs}) {
    if (childs != INVALID_HANDLE_VALUE) ::CloseHandle(childs);
  }
  if (!started) {
    ADD_FAILURE() << "cannot start the server " << utf8(program) << ": Windows error " << error;
    in_->close();
    out_->close();
    err_->close();
    return;
  }
  // In a job of its own before it runs, so that what it starts is ended with
  // it: Wine gives a console program without a console a console host
  // process, and one whose program was killed while starting outlives it,
  // holding this process's standard streams (and so ctest's pipes) open.
  job_ = make_job();
  if (job_ != nullptr && !::AssignProcessToJobObject(job_, info.hProcess)) {
    ::CloseHandle(job_);
    job_ = nullptr;
  }
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = static_cast<pid_t>(info.dwProcessId);
}

bool ServerProcess::end_child() {
  if (job_ != nullptr) return ::TerminateJobObject(job_, 1);
  return ::TerminateProcess(process_, 1);
}

ServerProcess::~ServerProcess() {
  in_->close();
  out_->close();
  err_->close();
  if (process_ == nullptr) return;
  if (!ended_) {
    end_child();
    ::WaitForSingleObject(process_, INFINITE);
  }
  ::CloseHandle(process_);
  if (job_ != nullptr) ::CloseHandle(job_);
}

bool ServerProcess::pump(std::string_view& pending, Clock::time_point deadline) {
  // Start what is not in flight yet.
  if (in_->open() && !in_->busy && !pending.empty()) {
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(pending.size(), 1 << 16));
    if (::WriteFile(in_->handle, pending.data(), size, nullptr, &in_->overlapped) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      in_->busy = true;
    } else {
      pending = {};  // the child closed its input
      in_->close();
    }
  }
  for (Channel* channel : {out_.get(), err_.get()}) {
    if (!channel->open() || channel->busy) continue;
    if (::ReadFile(channel->handle, channel->buffer.data(),
                   static_cast<DWORD>(channel->buffer.size()), nullptr, &channel->overlapped) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      channel->busy = true;
    } else {
      channel->close();  // the child closed its end
    }
  }

  std::vector<Channel*> waiting;
  std::vector<HANDLE> events;
  for (Channel* channel : {in_.get(), out_.get(), err_.get()}) {
    if (!channel->busy) continue;
    waiting.push_back(channel);
    events.push_back(channel->overlapped.hEvent);
  }
  if (waiting.empty()) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  const DWORD woken =
      ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE,
                               static_cast<DWORD>(std::min<long long>(left.count(), 0x7FFFFFFF)));
  if (woken == WAIT_TIMEOUT) return false;
  if (woken >= WAIT_OBJECT_0 + events.size()) return false;

  Channel* done = waiting[woken - WAIT_OBJECT_0];
  DWORD transferred = 0;
  const bool ok = ::GetOverlappedResult(done->handle, &done->overlapped, &transferred, FALSE);
  done->busy = false;
  if (!ok) {
    if (done == in_.get()) pending = {};
    done->close();
    return true;
  }
  if (done == in_.get()) {
    pending.remove_prefix(transferred);
  } else {
    (done == out_.get() ? out_buffer_ : err_buffer_).append(done->buffer.data(), transferred);
  }
  return true;
}

void ServerProcess::send(std::string_view bytes) {
  const auto deadline = Clock::now() + PROCESS_DEADLINE;
  while ((!bytes.empty() || in_->busy) && in_->open()) {
    if (!pump(bytes, deadline)) {
      ADD_FAILURE() << "timed out writing to the server";
      in_->close();  // the write in flight refers to the caller's bytes
      return;
    }
  }
}

bool ServerProcess::output_open() const { return out_->open(); }

void ServerProcess::close_input() { in_->close(); }

void ServerProcess::close_output() {
  out_->close();
  out_buffer_.clear();
}

void ServerProcess::kill(int signal) {
  // Windows has no signals: the child is ended at once, as by SIGKILL, and
  // the result reports the signal it was asked for.
  if (process_ == nullptr || ended_ || killed_by_ != 0) return;
  if (end_child()) killed_by_ = signal;
}

ProcessResult ServerProcess::wait() {
  if (ended_) return *ended_;
  if (process_ == nullptr) return {};
  const auto deadline = Clock::now() + PROCESS_DEADLINE;
  std::string_view nothing;
  while (out_->open() || err_->open()) {
    if (!pump(nothing, deadline)) {
      ADD_FAILURE() << "timed out waiting for the server to end";
      end_child();
      break;
    }
  }
  in_->close();
  out_->close();
  err_->close();
  ::WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  ProcessResult result{std::exchange(out_buffer_, {}), std::exchange(err_buffer_, {})};
  if (killed_by_ != 0) {
    result.signal = killed_by_;
  } else {
    result.exit_code = static_cast<int>(code);
  }
  ended_ = result;
  return result;
}

ProcessSpec TestHome::spec(std::vector<std::string> args) const {
  // The Windows test prefix resolves the known folders through these two
  // variables (see scripts/windows/test), so each server gets its own.
  ProcessSpec spec;
  spec.args = std::move(args);
  spec.env = {{"LOCALAPPDATA", utf8(root() / "local")}, {"APPDATA", utf8(root() / "config")}};
  spec.working_dir = root();
  return spec;
}

void TestHome::forget_folders(ProcessSpec& spec, bool keep_local) {
  // Unset, a variable leaves its folder unresolvable in the test prefix.
  std::erase_if(spec.env, [&](const auto& entry) {
    return entry.first == "APPDATA" || (!keep_local && entry.first == "LOCALAPPDATA");
  });
  spec.env.push_back({"APPDATA", std::nullopt});
  if (!keep_local) spec.env.push_back({"LOCALAPPDATA", std::nullopt});
}

}  // namespace lumaket::testing
