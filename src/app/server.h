#ifndef LUMAKET_APP_SERVER_H_
#define LUMAKET_APP_SERVER_H_

#include <cstdio>

#include "app/command_line.h"
#include "core/error.h"

namespace lumaket::app {

// The server's life after the command line, in one direction: resolve the
// folders and the library's path, see where the library's journal would be
// kept, set up the log, find the library, refuse it when its journal would
// be kept elsewhere, open it, log "lumaket-mcp <version> serving <path>
// (read-only|read-write)", serve JSON-RPC on `in` and `out` until end of
// input, log "lumaket-mcp exiting: client closed the connection" and close
// the library. Returns normally after the client closed the connection.
// Otherwise returns the fatal error (folders, library, or "stdio transport
// failed: ..."), the library already closed; the error is neither logged nor
// shown, which is the caller's job.
Result<void> run_server(const ServerConfig& config, std::FILE* in, std::FILE* out);

}  // namespace lumaket::app

#endif  // LUMAKET_APP_SERVER_H_
