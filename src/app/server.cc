#include "app/server.h"

#include <string>
#include <utility>

#include "app/app_folders.h"
#include "app/journal_placement.h"
#include "app/library_file.h"
#include "app/log_file.h"
#include "app/platform/path_resolver.h"
#include "app/platform/platform.h"
#include "core/log.h"
#include "mcp/handshake.h"
#include "mcp/transport.h"

namespace lumaket::app {
namespace {

// Acts on the journal's placement, for a library that was found. A journal
// that would not be the one Lumaket sees is refused before SQLite opens the
// file, since opening alone creates the journal files, replays a journal it
// finds and checkpoints on close. A false refusal would stop the user cold,
// so a placement the system could not tell only leaves a trace.
Result<void> accept_placement(const std::filesystem::path& library,
                              const JournalPlacement& placement) {
  if (placement.verdict == JournalPlacement::Verdict::Redirected) {
    return std::unexpected(library_open_failure(library, Error(placement.detail)));
  }
  if (placement.verdict == JournalPlacement::Verdict::Unknown) {
    log(LogLevel::Warn, LOG_TARGET_MCP,
        "could not check where the library's journal is kept (" + placement.detail +
            "); opening the library as usual");
  }
  return {};
}

}  // namespace

Result<void> run_server(const ServerConfig& config, std::FILE* in, std::FILE* out) {
  // The folders are resolved even when --db names the library: the log
  // always lives in the data folder.
  auto folders = resolve_app_folders();
  if (!folders) return std::unexpected(std::move(folders.error()));
  const auto path = library_path(config, *folders);
  // Before the log is set up, which may create files in the library's
  // folder: how the system resolves names there is read first.
  const JournalPlacement placement =
      check_journal_placement(path, platform::system_path_resolver());
  setup_log(*folders);

  if (auto found = find_library(path); !found) return found;
  if (auto accepted = accept_placement(path, placement); !accepted) return accepted;
  auto library = open_library(path);
  if (!library) return std::unexpected(std::move(library.error()));
  log(LogLevel::Info, LOG_TARGET_MCP,
      "lumaket-mcp " + std::string(mcp::SERVER_VERSION) + " serving " +
          platform::shown_path(path) + (config.allow_writes ? " (read-write)" : " (read-only)"));

  auto served = mcp::serve_stdio(in, out, **library, config.allow_writes);
  if (served) {
    log(LogLevel::Info, LOG_TARGET_MCP, "lumaket-mcp exiting: client closed the connection");
  }
  // Closed before the caller reports a transport failure and exits, so that
  // the connection is released in an orderly way either way.
  library->reset();
  return served;
}

}  // namespace lumaket::app
