#ifndef LUMAKET_APP_LOG_FILE_H_
#define LUMAKET_APP_LOG_FILE_H_

#include <cstdint>
#include <string_view>

#include "app/app_folders.h"

namespace lumaket::app {

inline constexpr std::string_view LOG_FILE_NAME = "lumaket-mcp.log";
inline constexpr std::string_view PREVIOUS_LOG_FILE_NAME = "lumaket-mcp.log.1";
// A log larger than this at start-up is rotated; one of exactly this size is
// appended to.
inline constexpr std::uintmax_t LOG_ROTATION_BYTES = 2097152;

// Creates `folders.data_dir`, rotates an oversized data_dir/lumaket-mcp.log
// over lumaket-mcp.log.1, opens the log for shared appending and installs it
// as the process-wide log sink. Call once, at start-up. Never fails and
// reports nothing: when the log cannot be opened no sink is installed and
// logging does nothing.
void setup_log(const AppFolders& folders);

}  // namespace lumaket::app

#endif  // LUMAKET_APP_LOG_FILE_H_
