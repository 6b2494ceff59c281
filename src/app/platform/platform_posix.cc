#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "app/platform/platform.h"
#include "core/text.h"

namespace lumaket::app::platform {
namespace {

// `xdg_variable` when it is set and not empty, else `$HOME/<home_relative>`;
// none when neither gives a folder.
std::optional<std::filesystem::path> xdg_folder(const char* xdg_variable,
                                                const char* home_relative) {
  const char* value = std::getenv(xdg_variable);
  if (value != nullptr && *value != '\0') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / home_relative;
}

// Appends records to an open descriptor. O_APPEND makes the kernel place
// every write at the current end of the file, so several servers sharing the
// log never overwrite each other's records.
class AppendSink : public LogSink {
 public:
  explicit AppendSink(int fd) : fd_(fd) {}
  ~AppendSink() override { ::close(fd_); }
  AppendSink(const AppendSink&) = delete;
  AppendSink& operator=(const AppendSink&) = delete;

  void append(std::string_view record) override {
    while (!record.empty()) {
      const ssize_t written = ::write(fd_, record.data(), record.size());
      if (written < 0 && errno == EINTR) continue;
      // A failed write loses the rest of the record; the log must never stop
      // the server, so there is nobody to tell.
      if (written <= 0) return;
      record.remove_prefix(static_cast<std::size_t>(written));
    }
  }

 private:
  int fd_;
};

}  // namespace

Result<KnownFolders> known_folders() {
  auto local = xdg_folder("XDG_DATA_HOME", ".local/share");
  if (!local) return fail("neither XDG_DATA_HOME nor HOME is set");
  auto roaming = xdg_folder("XDG_CONFIG_HOME", ".config");
  if (!roaming) return fail("neither XDG_CONFIG_HOME nor HOME is set");
  return KnownFolders{std::move(*local), std::move(*roaming)};
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

Result<void> create_folders(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(ec.message());
  return {};
}

std::optional<std::uintmax_t> file_size(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

Result<void> rename_over(const std::filesystem::path& from,
                         const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(std::strerror(errno));
  return {};
}

std::shared_ptr<LogSink> open_shared_append(const std::filesystem::path& path) {
  // O_CLOEXEC: the log descriptor must not leak into processes we might
  // start; POSIX already lets others read, write, rename and delete the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::make_shared<AppendSink>(fd);
}

std::filesystem::path path_from_argument(std::string_view argument) {
  return std::filesystem::path(std::string(argument));
}

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

std::string shown_path(const std::filesystem::path& path) { return shown(path.native()); }

void prepare_stdio() {
  // Without this a write to a closed standard output would kill the process
  // silently; ignored, it fails with EPIPE and ends the server as a transport
  // failure with its report and exit code 1.
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace lumaket::app::platform
