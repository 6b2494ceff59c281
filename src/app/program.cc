#include "app/program.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "app/platform/platform.h"
#include "app/server.h"
#include "core/log.h"
#include "mcp/handshake.h"

namespace {

void write_all(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Logs the chain (a no-op before the log is set up), shows it on standard
// error and gives the exit code of every fatal error.
int report_fatal(const lumaket::Error& error) {
  const std::string chain = error.chain();
  lumaket::log(lumaket::LogLevel::Error, lumaket::LOG_TARGET_MCP, chain);
  write_all(stderr, "lumaket-mcp: " + chain + "\n");
  std::fflush(stdout);
  return 1;
}

}  // namespace

namespace lumaket::app {

int run_main(std::vector<std::string> args) {
  // Once, before anything is written: on Windows --help, --version and the
  // fatal report end in a bare line feed too.
  platform::prepare_stdio();
  auto outcome = read_command_line(args);
  if (!outcome) return report_fatal(outcome.error());
  if (std::holds_alternative<PrintHelp>(*outcome)) {
    write_all(stdout, std::string(USAGE_TEXT) + "\n");
    return 0;
  }
  if (std::holds_alternative<PrintVersion>(*outcome)) {
    write_all(stdout, "lumaket-mcp " + std::string(mcp::SERVER_VERSION) + "\n");
    return 0;
  }
  auto served = run_server(std::get<ServerConfig>(*outcome), stdin, stdout);
  if (!served) return report_fatal(served.error());
  return 0;
}

}  // namespace lumaket::app
