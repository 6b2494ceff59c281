/*
 * Turns the argument list into one outcome: a request for help or version, a configuration to
 * serve with, or a failure. A single pass fills a local ServerConfig, which is returned only if
 * every argument was accepted.
 */
#include "app/command_line.h"

#include "app/platform/platform.h"
#include "core/text.h"

namespace lumaket::app {

// A const at namespace scope would be private to this file; the extern declaration in the header
// is what lets others link to it.
const std::string_view USAGE_TEXT =
    "Usage: lumaket-mcp [--allow-writes] [--db <path>]\n"
    "\n"
    "Serves the Lumaket snippet library to MCP clients over stdio.\n"
    "\n"
    "  --allow-writes  Also offer save_snippet, so assistants can create and edit\n"
    "                  personal snippets. Without it the library is read-only.\n"
    "  --db <path>     Use this library instead of the one Lumaket uses.\n"
    "  --version       Print the version.";

Result<CommandLineOutcome> read_command_line(std::span<const std::string> args) {
  ServerConfig config;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An argument that is not valid UTF-8 can match no option; it falls
    // through to the unknown-argument failure, where it is shown repaired.
    if (arg == "-h" || arg == "--help") return PrintHelp{};
    if (arg == "--version") return PrintVersion{};
    if (arg == "--allow-writes") {
      config.allow_writes = true;
    } else if (arg == "--db") {
      if (i + 1 == args.size()) return fail("--db needs a path");
      // Takes the next argument whatever it looks like, so "--db --allow-writes" names a file and
      // leaves writes off. A repeated --db replaces the earlier path.
      config.db_path = platform::path_from_argument(args[++i]);
    } else {
      return fail("unknown argument " + shown(arg) + "\n\n" + std::string(USAGE_TEXT));
    }
  }
  return config;
}

}  // namespace lumaket::app
