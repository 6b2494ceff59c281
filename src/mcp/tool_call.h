#ifndef LUMAKET_MCP_TOOL_CALL_H_
#define LUMAKET_MCP_TOOL_CALL_H_

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/storage/library.h"
#include "core/storage/write_transaction.h"
#include "mcp/reply_line.h"
#include "mcp/rpc_error.h"

namespace lumaket::mcp {

// The tool a tools/call's params name (their "name", when it is a string),
// or none.
std::optional<std::string_view> tool_named(const nlohmann::json& params);

// The result of a call of `tool` that ran out of memory, as compact text.
// Nothing of such a call is in the library: a write is committed only once
// its reply is built, and nothing that can run out of memory runs after
// that. A tool that only reads gets the reading tools' storage failure,
// "Lumaket could not read its library"; a tool that writes gets its own,
// "memory ran out before anything was saved"; both logged at ERROR.
std::string out_of_memory_result(std::string_view tool, bool only_reads);

// What a tools/call leaves to do once its reply line is built: commit the
// write that the reply reports, if the tool wrote. Empty for every other
// call.
class PendingWrite {
 public:
  PendingWrite() = default;
  PendingWrite(std::string tool, storage::WriteTransaction transaction);

  // Commits. None when it committed, or when there was nothing to commit:
  // nothing is allocated then, so nothing can fail between COMMIT and the
  // reply. When COMMIT fails (the write is rolled back), the tool's failure
  // result to answer with instead, as compact text, logged as any failure
  // of the tool.
  std::optional<std::string> commit();

 private:
  std::string tool_;
  std::optional<storage::WriteTransaction> transaction_;
};

// tools/call: checks `name` and `arguments`, logs the call, runs the handler
// and appends its outcome to `reply` as the MCP tool result written as
// compact JSON (structuredContent plus its indented text, or isError with
// the message); a write the result reports is handed back uncommitted.
// RpcError -32602 for a call that cannot be dispatched; `reply` is then
// unchanged.
Expected<PendingWrite, RpcError> call_tool(const nlohmann::json& params,
                                           storage::SnippetLibrary& library, bool allow_writes,
                                           ReplyLine& reply);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_TOOL_CALL_H_
