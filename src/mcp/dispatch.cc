#include "mcp/dispatch.h"

#include <expected>
#include <new>
#include <utility>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "mcp/catalogue.h"
#include "mcp/handshake.h"
#include "mcp/memory_reserve.h"
#include "mcp/rpc_error.h"
#include "mcp/tool_call.h"

namespace lumaket::mcp {

namespace {

enum class Method { Initialize, Ping, ToolsList, ToolsCall };

// The only place that knows the method names. Compared byte for byte, so
// "Ping" is no method.
std::optional<Method> method_named(std::string_view name) {
  if (name == "initialize") return Method::Initialize;
  if (name == "ping") return Method::Ping;
  if (name == "tools/list") return Method::ToolsList;
  if (name == "tools/call") return Method::ToolsCall;
  return std::nullopt;
}

// The members of a request that the server reads, pointing into the message.
struct Request {
  const std::string* method;
  nlohmann::json* id;
  const nlohmann::json* params;  // a null value when absent
};

// The request in `message` (an object), or none when nothing is to be
// answered: without a string method it is a client's reply to a request, and
// without an id a notification, known method or not.
std::optional<Request> read_request(nlohmann::json& message) {
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return std::nullopt;
  const auto id = message.find("id");
  if (id == message.end()) return std::nullopt;
  static const nlohmann::json NO_PARAMS;  // null
  const auto params = message.find("params");
  return Request{&method->get_ref<const std::string&>(), &*id,
                 params == message.end() ? &NO_PARAMS : &*params};
}

nlohmann::json success_reply(nlohmann::json id, nlohmann::json result) {
  nlohmann::json reply = nlohmann::json::object();
  reply["id"] = std::move(id);
  reply["jsonrpc"] = "2.0";
  reply["result"] = std::move(result);
  return reply;
}

nlohmann::json error_reply(nlohmann::json id, RpcError error) {
  nlohmann::json body = nlohmann::json::object();
  body["code"] = error.code;
  body["message"] = std::move(error.message);
  nlohmann::json reply = nlohmann::json::object();
  reply["error"] = std::move(body);
  reply["id"] = std::move(id);
  reply["jsonrpc"] = "2.0";
  return reply;
}

// The reply to a line that holds no JSON-RPC object: there is no id to
// answer, so it is null.
nlohmann::json envelope_error(const Result<nlohmann::json>& parsed) {
  if (!parsed) {
    return error_reply(nullptr,
                       RpcError{RPC_PARSE_ERROR, "Invalid JSON: " + parsed.error().chain()});
  }
  return error_reply(nullptr, RpcError{RPC_INVALID_REQUEST, "Expected a JSON-RPC object"});
}

nlohmann::json tools_list_result(bool allow_writes) {
  nlohmann::json result = nlohmann::json::object();
  result["tools"] = tool_catalogue(allow_writes);
  return result;
}

// The reply to a tools/list request as text. Its result never changes within
// a run, so it is written once and only the id is written per request: the
// same bytes write_compact gives for the whole reply, whose keys
// "id" < "jsonrpc" < "result" are in this order.
std::string tools_list_line(const nlohmann::json& id, bool allow_writes) {
  static const std::string reading = write_compact(tools_list_result(false));
  static const std::string writing = write_compact(tools_list_result(true));
  return R"({"id":)" + write_compact(id) + R"(,"jsonrpc":"2.0","result":)" +
         (allow_writes ? writing : reading) + "}";
}

Expected<nlohmann::json, RpcError> route(const Request& request, storage::SnippetLibrary& library,
                                         bool allow_writes) {
  const auto method = method_named(*request.method);
  if (!method) {
    return std::unexpected(RpcError{RPC_METHOD_NOT_FOUND, "Method not found: " + *request.method});
  }
  switch (*method) {
    case Method::Initialize: return initialize_result(*request.params);
    case Method::Ping: return nlohmann::json::object();
    case Method::ToolsList: return tools_list_result(allow_writes);
    case Method::ToolsCall: break;
  }
  return call_tool(*request.params, library, allow_writes);
}

nlohmann::json answer(const Request& request, storage::SnippetLibrary& library,
                      bool allow_writes) {
  auto result = route(request, library, allow_writes);
  if (!result) return error_reply(std::move(*request.id), std::move(result.error()));
  return success_reply(std::move(*request.id), std::move(*result));
}

}  // namespace

std::optional<nlohmann::json> handle_message(std::string_view line,
                                             storage::SnippetLibrary& library,
                                             bool allow_writes) {
  auto parsed = read_json(line);
  if (!parsed || !parsed->is_object()) return envelope_error(parsed);
  const auto request = read_request(*parsed);
  if (!request) return std::nullopt;
  return answer(*request, library, allow_writes);
}

namespace {

std::optional<std::string> answer_line(std::string_view line, storage::SnippetLibrary& library,
                                       bool allow_writes) {
  auto parsed = read_json(line);
  if (!parsed || !parsed->is_object()) return write_compact(envelope_error(parsed));
  const auto request = read_request(*parsed);
  if (!request) return std::nullopt;
  if (method_named(*request->method) == Method::ToolsList) {
    return tools_list_line(*request->id, allow_writes);
  }
  return write_compact(answer(*request, library, allow_writes));
}

// The reply to a line whose answer ran out of memory. The failure unwound
// what the answer had taken, so the line is read once more. A call of a
// tool that only reads is answered again if the library held a snapshot,
// now freed, through the statements, which hold the least memory at once:
// where the previous release answered, this answers too. (Without a
// snapshot to free, the same answer would only fail again, and leave the
// heap more broken up.) Failing that, or for save_snippet (whose write may
// have been committed), the call gets the reading tools' storage failure,
// and any other request the internal error.
std::optional<std::string> answer_without_memory(std::string_view line,
                                                 storage::SnippetLibrary& library,
                                                 bool allow_writes) {
  auto parsed = read_json(line);
  if (!parsed || !parsed->is_object()) return write_compact(envelope_error(parsed));
  const auto request = read_request(*parsed);
  if (!request) return std::nullopt;
  if (method_named(*request->method) != Method::ToolsCall) {
    return write_compact(error_reply(std::move(*request->id),
                                     RpcError{RPC_INTERNAL_ERROR, std::string(OUT_OF_MEMORY_MESSAGE)}));
  }
  const std::string tool(tool_named(*request->params).value_or(""));
  const Tool* offered = offered_tool(tool, allow_writes);
  const bool only_reads = offered == nullptr || offered->read_only;
  if (only_reads && library.release_snapshot()) {
    log(LogLevel::Warn, LOG_TARGET_MCP,
        "mcp tool " + tool + " ran out of memory; answering it again through the statements");
    (void)MemoryReserve::replenish();
    const nlohmann::json id = *request->id;  // answer() moves it out
    try {
      return write_compact(answer(*request, library, allow_writes));
    } catch (const std::bad_alloc&) {
    }
    return write_compact(success_reply(id, out_of_memory_result(tool)));
  }
  return write_compact(success_reply(std::move(*request->id), out_of_memory_result(tool)));
}

}  // namespace

std::optional<std::string> reply_line(std::string_view line, storage::SnippetLibrary& library,
                                      bool allow_writes) {
  try {
    return answer_line(line, library, allow_writes);
  } catch (const std::bad_alloc&) {
  }
  return answer_without_memory(line, library, allow_writes);
}

}  // namespace lumaket::mcp
