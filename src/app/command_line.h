#ifndef LUMAKET_APP_COMMAND_LINE_H_
#define LUMAKET_APP_COMMAND_LINE_H_

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"

namespace lumaket::app {

// Eight lines joined by line feeds, no line feed after the last.
extern const std::string_view USAGE_TEXT;

struct ServerConfig {
  bool allow_writes = false;
  // Exactly as the operating system delivered it; not validated.
  std::optional<std::filesystem::path> db_path;
};

struct PrintHelp {};
struct PrintVersion {};
using CommandLineOutcome = std::variant<ServerConfig, PrintHelp, PrintVersion>;

// Reads the arguments (without the program name) left to right. Stops at
// the first -h/--help or --version; fails with "--db needs a path" or
// "unknown argument <arg>\n\n<usage>" (invalid UTF-8 shown as U+FFFD).
// Arguments are UTF-8 bytes as delivered (on Windows converted from UTF-16,
// lone surrogates kept as invalid bytes).
Result<CommandLineOutcome> read_command_line(std::span<const std::string> args);

}  // namespace lumaket::app

#endif  // LUMAKET_APP_COMMAND_LINE_H_
