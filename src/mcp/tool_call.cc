#include "mcp/tool_call.h"

#include <utility>

#include "core/json_writer.h"
#include "core/log.h"
#include "mcp/tool_outcome.h"
#include "mcp/tools/tools.h"

namespace lumaket::mcp {

namespace {

std::unexpected<RpcError> invalid_params(std::string message) {
  return std::unexpected(RpcError{RPC_INVALID_PARAMS, std::move(message)});
}

// Runs the handler for `name`, or returns none when no such tool is offered.
// save_snippet is not merely refused without write access: it is unknown,
// exactly as the catalogue does not list it.
std::optional<ToolOutcome> run_tool(const std::string& name,
                                    storage::SnippetLibrary& library,
                                    const nlohmann::json& arguments,
                                    bool allow_writes) {
  if (name == "get_snippet") return get_snippet(library, arguments);
  if (name == "search_snippets") return search_snippets(library, arguments);
  if (name == "list_categories") return list_categories(library);
  if (name == "render_snippet") return render_snippet(library, arguments);
  if (name == "save_snippet" && allow_writes) return save_snippet(library, arguments);
  return std::nullopt;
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

bool tool_only_reads(std::string_view tool) { return tool != "save_snippet"; }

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
  auto outcome = run_tool(name, library, *arguments, allow_writes);
  if (!outcome) return invalid_params("Unknown tool: " + name);
  if (!*outcome) {
    std::string& message = outcome->error().message;
    log(LogLevel::Info, LOG_TARGET_MCP, "mcp tool " + name + " failed: " + message);
    return failure_result(std::move(message));
  }
  return success_result(std::move(**outcome));
}

}  // namespace lumaket::mcp
