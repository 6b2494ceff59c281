#ifndef LUMAKET_MCP_TRANSPORT_H_
#define LUMAKET_MCP_TRANSPORT_H_

#include <cstdio>

#include "core/error.h"
#include "core/storage/library.h"

// The stdio framing: lines in, reply lines out. What a line means is
// dispatch.h's.
namespace lumaket::mcp {

// Reads JSON-RPC messages, one per line of any length, from `in` and writes
// each reply (reply_line) as one compact line to `out`, flushed before the
// next line is read. Both streams stay locked for the whole loop. `in` is
// read through its file descriptor, taking whatever each read returns, so
// nothing may have been read through `in` before. A line feed ends a line
// (one carriage return before it is dropped); a last line without one still
// counts; lines of White_Space only are skipped. Returns normally at end of
// input (also a closed pipe or no input descriptor at all); fails with
// "stdio transport failed" wrapping "stream did not contain valid UTF-8" or
// the operating system's read or write error, or with "out of memory" when
// not even the loop's 64 KiB line buffer can be had. Once it runs, running
// out of memory ends nothing: a line too long for the memory left is
// dropped, and it, like a line whose reply cannot be built at all, gets
// error -32603 "Internal error: out of memory" with id null. The loop keeps
// a MemoryReserve for the time it runs.
Result<void> serve_stdio(std::FILE* in, std::FILE* out,
                         storage::SnippetLibrary& library, bool allow_writes);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_TRANSPORT_H_
