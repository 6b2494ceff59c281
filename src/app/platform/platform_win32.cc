#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: the shell headers depend on it.
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/platform/platform.h"
#include "app/platform/windows_message.h"
#include "core/text.h"
#include "core/utf16.h"

namespace lumaket::app::platform {
namespace {

// wchar_t is a UTF-16 code unit on Windows; the copies keep the types apart.
std::u16string to_utf16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }
std::wstring from_utf16(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// Binary mode, so that bytes pass unchanged: in the default text mode the C
// runtime drops the CR of every CR LF read and writes CR LF for every LF. A
// stream without a descriptor (no standard handle) is left alone, since
// _setmode on a bad descriptor may end the process.
void set_binary(std::FILE* stream) {
  const int descriptor = _fileno(stream);
  if (descriptor >= 0) _setmode(descriptor, _O_BINARY);
}

// The folder, or none when Windows does not give it. The string Windows hands
// back is ours to free whether or not the call succeeded.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::optional<std::filesystem::path> folder;
  if (result == S_OK && raw != nullptr) folder = std::filesystem::path(raw);
  ::CoTaskMemFree(raw);
  return folder;
}

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Appends records through a handle opened with FILE_APPEND_DATA only, for
// which Windows places every write at the current end of the file, so
// several servers sharing the log never overwrite each other's records.
class AppendSink : public LogSink {
 public:
  explicit AppendSink(HANDLE file) : file_(file) {}
  ~AppendSink() override { ::CloseHandle(file_); }
  AppendSink(const AppendSink&) = delete;
  AppendSink& operator=(const AppendSink&) = delete;

  void append(std::string_view record) override {
    // One WriteFile per record; the loop only continues after a short write.
    while (!record.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(record.size(), 1u << 30));
      DWORD written = 0;
      // A failed write loses the rest of the record; the log must never
      // stop the server, so there is nobody to tell.
      if (!::WriteFile(file_, record.data(), chunk, &written, nullptr) || written == 0) return;
      record.remove_prefix(written);
    }
  }

 private:
  HANDLE file_;
};

}  // namespace

std::string windows_message(unsigned long error) {
  LPWSTR buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string message;
  if (length != 0 && buffer != nullptr) message = utf16_to_utf8_lossy(to_utf16({buffer, length}));
  ::LocalFree(buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) return "Windows error " + std::to_string(error);
  return message;
}

Result<KnownFolders> known_folders() {
  // Both are asked for, even when the first already failed, so that each
  // start makes the same calls.
  auto local = known_folder(FOLDERID_LocalAppData);
  auto roaming = known_folder(FOLDERID_RoamingAppData);
  if (!local) return fail("the local application data folder is unknown");
  if (!roaming) return fail("the roaming application data folder is unknown");
  return KnownFolders{std::move(*local), std::move(*roaming)};
}

bool path_exists(const std::filesystem::path& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<void> create_folders(const std::filesystem::path& path) {
  // The missing folders from the innermost outwards, then created from the
  // outermost in. A loop rather than recursion: a path may have thousands of
  // components.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path folder = path; !folder.empty() && !is_folder(folder);) {
    missing.push_back(folder);
    std::filesystem::path parent = folder.parent_path();
    if (parent == folder) break;
    folder = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::CreateDirectoryW(it->c_str(), nullptr)) continue;
    const DWORD error = ::GetLastError();
    // Made meanwhile by someone else, or a path ending in a separator whose
    // folder was made one step earlier.
    if (error == ERROR_ALREADY_EXISTS && is_folder(*it)) continue;
    return fail(windows_message(error));
  }
  return {};
}

std::optional<std::uintmax_t> file_size(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

Result<void> rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail(windows_message(::GetLastError()));
  }
  return {};
}

std::shared_ptr<LogSink> open_shared_append(const std::filesystem::path& path) {
  // Other servers (one per host) append to the same log, and a person may
  // read, rename or delete it meanwhile: every kind of sharing is allowed.
  // The handle is not inherited by child processes.
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_shared<AppendSink>(file);
}

std::filesystem::path path_from_argument(std::string_view argument) {
  return std::filesystem::path(from_utf16(wtf8_to_utf16(argument)));
}

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  std::string text = utf16_to_wtf8(to_utf16(path.native()));
  // The generalized form is valid UTF-8 exactly when no surrogate was alone.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string shown_path(const std::filesystem::path& path) {
  return utf16_to_utf8_lossy(to_utf16(path.native()));
}

void prepare_stdio() {
  set_binary(stdin);
  set_binary(stdout);
  set_binary(stderr);
}

}  // namespace lumaket::app::platform
