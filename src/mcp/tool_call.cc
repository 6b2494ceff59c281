#include "mcp/tool_call.h"

#include <utility>

#include "core/log.h"
#include "mcp/catalogue.h"
#include "mcp/tool_outcome.h"

namespace lumaket::mcp {

namespace {

std::unexpected<RpcError> invalid_params(std::string message) {
  return std::unexpected(RpcError{RPC_INVALID_PARAMS, std::move(message)});
}

std::string failure_result(std::string message) {
  return R"({"content":[{"text":)" + json_string(std::move(message)) +
         R"(,"type":"text"}],"isError":true})";
}

}  // namespace

std::optional<std::string_view> tool_named(const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string()) return std::nullopt;
  return name->get_ref<const std::string&>();
}

std::string out_of_memory_result(std::string_view tool, bool only_reads) {
  const Error cause("std::bad_alloc");
  const ToolError error =
      only_reads
          ? storage_failure(Error("memory ran out while answering " + std::string(tool), cause))
          : write_failure(Error("memory ran out before anything was saved", cause));
  return failure_result(error.message);
}

PendingWrite::PendingWrite(std::string tool, storage::WriteTransaction transaction)
    : tool_(std::move(tool)), transaction_(std::move(transaction)) {}

std::optional<std::string> PendingWrite::commit() {
  if (!transaction_) return std::nullopt;
  auto committed = transaction_->commit();
  transaction_.reset();
  if (committed) return std::nullopt;
  const ToolError error = write_failure(committed.error());
  log(LogLevel::Info, LOG_TARGET_MCP, "mcp tool " + tool_ + " failed: " + error.message);
  return failure_result(error.message);
}

Expected<PendingWrite, RpcError> call_tool(const nlohmann::json& params,
                                           storage::SnippetLibrary& library, bool allow_writes,
                                           ReplyLine& reply) {
  const std::optional<std::string_view> named = tool_named(params);
  if (!named) return invalid_params("tools/call needs a tool name");
  const std::string name(*named);

  static const nlohmann::json NO_ARGUMENTS = nlohmann::json::object();
  const nlohmann::json* arguments = &NO_ARGUMENTS;
  if (const auto given = params.find("arguments");
      given != params.end() && !given->is_null()) {
    if (!given->is_object()) return invalid_params("arguments must be an object");
    arguments = &*given;
  }

  // Logged before the lookup, so that calls of tools that do not exist are
  // on record too.
  log(LogLevel::Info, LOG_TARGET_MCP, "mcp tool call: " + name);
  // save_snippet without write access is not merely refused: it is
  // unknown, exactly as the catalogue does not list it.
  const Tool* tool = offered_tool(name, allow_writes);
  if (tool == nullptr) return invalid_params("Unknown tool: " + name);
  auto outcome = tool->run(library, *arguments);
  if (!outcome) {
    std::string& message = outcome.error().message;
    log(LogLevel::Info, LOG_TARGET_MCP, "mcp tool " + name + " failed: " + message);
    reply.append(failure_result(std::move(message)));
    return PendingWrite();
  }
  // The result is written into the reply line from the tool's own text,
  // never as one tree, and is not copied into the line: nothing of it has to
  // be taken apart if memory runs out.
  reply.append_tool_result(std::move(outcome->text));
  if (!outcome->uncommitted) return PendingWrite();
  return PendingWrite(name, std::move(*outcome->uncommitted));
}

}  // namespace lumaket::mcp
