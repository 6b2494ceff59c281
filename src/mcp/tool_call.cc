#include "mcp/tool_call.h"

#include <utility>

#include "core/json_writer.h"
#include "core/log.h"
#include "mcp/catalogue.h"
#include "mcp/tool_outcome.h"

namespace lumaket::mcp {

namespace {

std::unexpected<RpcError> invalid_params(std::string message) {
  return std::unexpected(RpcError{RPC_INVALID_PARAMS, std::move(message)});
}

nlohmann::json text_content(std::string text) {
  nlohmann::json item = nlohmann::json::object();
  item["text"] = std::move(text);
  item["type"] = "text";
  return nlohmann::json::array({std::move(item)});
}

// The text copy is written from the same value that becomes
// structuredContent, so the two always agree.
nlohmann::json success_result(nlohmann::json value) {
  nlohmann::json result = nlohmann::json::object();
  result["content"] = text_content(write_indented(value));
  result["isError"] = false;
  result["structuredContent"] = std::move(value);
  return result;
}

nlohmann::json failure_result(std::string message) {
  nlohmann::json result = nlohmann::json::object();
  result["content"] = text_content(std::move(message));
  result["isError"] = true;
  return result;
}

}  // namespace

std::optional<std::string_view> tool_named(const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string()) return std::nullopt;
  return name->get_ref<const std::string&>();
}

nlohmann::json out_of_memory_result(std::string_view tool) {
  const ToolError error = storage_failure(
      Error("memory ran out while answering " + std::string(tool), Error("std::bad_alloc")));
  return failure_result(error.message);
}

Expected<nlohmann::json, RpcError> call_tool(const nlohmann::json& params,
                                             storage::SnippetLibrary& library, bool allow_writes) {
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
    return failure_result(std::move(message));
  }
  return success_result(std::move(*outcome));
}

}  // namespace lumaket::mcp
