#ifndef LUMAKET_APP_PLATFORM_PLATFORM_H_
#define LUMAKET_APP_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/log.h"

// The few operating-system services the server needs, one implementation per
// platform (platform_posix.cc, platform_win32.cc).
namespace lumaket::app::platform {

struct KnownFolders {
  std::filesystem::path local;    // local application data
  std::filesystem::path roaming;  // roaming application data
};

// Both folders, or the failure of either. Windows: the known folders
// LocalAppData and RoamingAppData. Linux: $XDG_DATA_HOME else
// $HOME/.local/share, and $XDG_CONFIG_HOME else $HOME/.config.
Result<KnownFolders> known_folders();

// Asks the file system for the path's attributes; true when that succeeds
// (a folder counts).
bool path_exists(const std::filesystem::path& path);

// Creates the folder and any missing parents; the operating system's message
// on failure.
Result<void> create_folders(const std::filesystem::path& path);

// Size in bytes, or none when it cannot be read.
std::optional<std::uintmax_t> file_size(const std::filesystem::path& path);

// Renames `from` to `to`, replacing an existing `to`.
Result<void> rename_over(const std::filesystem::path& from,
                         const std::filesystem::path& to);

// Opens `path` for appending (created if missing) so that other processes
// may read, write, rename and delete it meanwhile. Every append goes to the
// end of the file, unbuffered; failures are ignored. Null when it cannot be
// opened.
std::shared_ptr<LogSink> open_shared_append(const std::filesystem::path& path);

// The path a command-line argument names, the argument being the bytes the
// entry point delivers (on Windows the UTF-16 argument in the form
// utf16_to_wtf8 gives, so that a lone surrogate survives into the path and
// is refused later by path_to_utf8). Never fails.
std::filesystem::path path_from_argument(std::string_view argument);

// The path as UTF-8 for SQLite; none when it is not valid Unicode.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

// The path for messages: invalid parts replaced by U+FFFD.
std::string shown_path(const std::filesystem::path& path);

// Readies the standard streams, once, before anything is written: binary
// mode on Windows; on POSIX SIGPIPE is ignored, so that writing to a closed
// output is a write error (the transport reports it) rather than a silent
// kill.
void prepare_stdio();

}  // namespace lumaket::app::platform

#endif  // LUMAKET_APP_PLATFORM_PLATFORM_H_
