/*
 * Resolves names by opening them and asking Windows for the final path of the open handle, so the
 * answer includes any redirection applied on opening. Existing names are opened without access
 * rights, while the landing place of new files is learned from a short-lived probe file. Both
 * routes share the same handle wrapper and path query. Folder comparison works on the text of the
 * paths alone.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <string>

#include "app/platform/path_resolver.h"
#include "app/platform/windows_message.h"
#include "core/uuid.h"

namespace lumaket::app::platform {
namespace {

namespace fs = std::filesystem;

Error windows_error(DWORD error) { return Error(windows_message(error)); }

// unique_ptr skips the deleter only for null, but CreateFileW reports failure as
// INVALID_HANDLE_VALUE, so callers must test for that before wrapping the raw handle.
struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The path without the "\\?\" (or "\\?\UNC\") prefix that
// GetFinalPathNameByHandleW puts before every DOS volume name.
std::wstring without_long_prefix(std::wstring path) {
  // Tested first because the shorter prefix matches these paths too; "\\?\UNC\server\share" loses
  // 8 characters and becomes "\\server\share".
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

Result<fs::path> final_path_of(HANDLE handle) {
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  std::wstring buffer(MAX_PATH, L'\0');
  // On success the length excludes the terminator, so it is below the buffer size. For a
  // 300-character path the first call returns 301, the buffer grows to that, and the second call
  // returns 300.
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        handle, buffer.data(), static_cast<DWORD>(buffer.size()), flags);
    if (length == 0) return std::unexpected(windows_error(::GetLastError()));
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(without_long_prefix(std::move(buffer)));
    }
    buffer.resize(length);  // the size needed, terminator included
  }
}

class WindowsPathResolver : public PathResolver {
 public:
  Result<std::optional<fs::path>> final_path(const fs::path& path) const override {
    // No access asked for, every kind of sharing allowed: a file that
    // another process holds open (Lumaket's journal) is resolved all the
    // same. Backup semantics open folders too.
    HANDLE raw = ::CreateFileW(path.c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      // A missing file or a missing parent folder is a successful answer of none; other errors,
      // such as denied access, are failures.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return std::optional<fs::path>();
      }
      return std::unexpected(windows_error(error));
    }
    Handle handle(raw);
    auto resolved = final_path_of(handle.get());
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    return std::optional<fs::path>(std::move(*resolved));
  }

  Result<fs::path> new_files_folder(const fs::path& folder) const override {
    auto id = random_uuid_v4();
    if (!id) return std::unexpected(std::move(id.error()));
    const std::string name = ".lumaket-mcp-probe-" + to_string(*id);
    // The name is plain ASCII, so widening it character by character is exact.
    const fs::path probe = folder / fs::path(std::wstring(name.begin(), name.end()));
    // Created new (never something already there) and deleted by Windows
    // when the handle closes, even if this process dies first.
    HANDLE raw = ::CreateFileW(probe.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                               nullptr);
    if (raw == INVALID_HANDLE_VALUE) return std::unexpected(windows_error(::GetLastError()));
    Handle handle(raw);
    // Must run while the handle is open, since closing it deletes the probe; that happens when
    // `handle` goes out of scope on return.
    auto resolved = final_path_of(handle.get());
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    return resolved->parent_path();
  }

  // Trailing separators are dropped, but three characters are kept so that "C:\" stays a drive
  // root: "C:\data\" equals "c:\DATA".
  bool same_folder(const fs::path& a, const fs::path& b) const override {
    std::wstring x = without_long_prefix(a.native());
    std::wstring y = without_long_prefix(b.native());
    while (x.size() > 3 && (x.back() == L'\\' || x.back() == L'/')) x.pop_back();
    while (y.size() > 3 && (y.back() == L'\\' || y.back() == L'/')) y.pop_back();
    // The ordinal comparison ignores case independently of the user's locale. It returns 0 on
    // failure, which counts as not the same folder.
    return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                  static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
  }
};

}  // namespace

const PathResolver& system_path_resolver() {
  static const WindowsPathResolver resolver;
  return resolver;
}

}  // namespace lumaket::app::platform
