#include "mcp/dispatch.h"

#include <cassert>
#include <expected>
#include <new>
#include <utility>

#include "core/json_reader.h"
#include "core/json_tree.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "mcp/catalogue.h"
#include "mcp/handshake.h"
#include "mcp/memory_reserve.h"
#include "mcp/rpc_error.h"
#include "mcp/tool_call.h"
#include "mcp/tool_outcome.h"

// Replies are written as text around their parts, never built as one tree:
// a result, a request id or a message of any size is then written once, and
// nothing of the reply must be taken apart if memory runs out. The request
// itself is held in a JsonTree for the same reason. Keys appear in byte
// order: id, jsonrpc, result; error (code, message), id, jsonrpc.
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
  std::string id;                // as compact text
  const nlohmann::json* params;  // a null value when absent
};

// What a line holds, read into a JsonTree of the caller's: the reply a line
// gets that holds no JSON-RPC object (its id is unknown, so null), or the
// request to answer; neither for a client's reply (no string method) or a
// notification (no id), known method or not.
struct Incoming {
  std::optional<std::string> reply;
  std::optional<Request> request;
};

std::string error_line(std::string_view id, const RpcError& error) {
  return R"({"error":{"code":)" + std::to_string(error.code) +
         R"(,"message":)" + json_string(error.message) + R"(},"id":)" + std::string(id) +
         R"(,"jsonrpc":"2.0"})";
}

// The start of a success reply, up to its result.
std::string result_start(std::string_view id) {
  return R"({"id":)" + std::string(id) + R"(,"jsonrpc":"2.0","result":)";
}

std::string result_line(std::string_view id, std::string_view result) {
  return result_start(id) + std::string(result) + "}";
}

Incoming read_line(std::string_view line, JsonTree& message) {
  auto parsed = read_json(line);
  if (!parsed) {
    return {error_line("null", RpcError{RPC_PARSE_ERROR,
                                        "Invalid JSON: " + parsed.error().chain()}),
            std::nullopt};
  }
  *message = std::move(*parsed);
  if (!message->is_object()) {
    return {error_line("null", RpcError{RPC_INVALID_REQUEST, "Expected a JSON-RPC object"}),
            std::nullopt};
  }
  const auto method = message->find("method");
  if (method == message->end() || !method->is_string()) return {};
  const auto id = message->find("id");
  if (id == message->end()) return {};
  static const nlohmann::json NO_PARAMS;  // null
  const auto params = message->find("params");
  return {std::nullopt, Request{&method->get_ref<const std::string&>(), write_compact(*id),
                                params == message->end() ? &NO_PARAMS : &*params}};
}

nlohmann::json tools_list_result(bool allow_writes) {
  nlohmann::json result = nlohmann::json::object();
  result["tools"] = tool_catalogue(allow_writes);
  return result;
}

// Appends the result of a method, as compact text, to `reply`, and hands
// back the write it reports; or the error of a request that cannot be
// answered, `reply` then unchanged.
Expected<PendingWrite, RpcError> route(const Request& request, storage::SnippetLibrary& library,
                                       bool allow_writes, ReplyLine& reply) {
  const auto method = method_named(*request.method);
  if (!method) {
    return std::unexpected(RpcError{RPC_METHOD_NOT_FOUND, "Method not found: " + *request.method});
  }
  // The tools never change within a run, so each list is written once.
  static const std::string reading = write_compact(tools_list_result(false));
  static const std::string writing = write_compact(tools_list_result(true));
  switch (*method) {
    case Method::Initialize: reply.append(write_compact(initialize_result(*request.params))); break;
    case Method::Ping: reply.append("{}"); break;
    case Method::ToolsList: reply.append(allow_writes ? writing : reading); break;
    case Method::ToolsCall: return call_tool(*request.params, library, allow_writes, reply);
  }
  return PendingWrite();
}

// The reply line is made in full before anything of it is written, and a
// save is committed only once it is complete; what runs after COMMIT
// allocates nothing, writing the line included: the line returned is
// exactly what the save reports, committed, and a failure to build it
// (memory running out) rolls the save back.
ReplyLine answer(const Request& request, storage::SnippetLibrary& library, bool allow_writes) {
  ReplyLine reply(result_start(request.id));
  auto routed = route(request, library, allow_writes, reply);
  if (!routed) return ReplyLine(error_line(request.id, routed.error()));
  reply.append("}");
  if (auto refused = routed->commit()) return ReplyLine(result_line(request.id, *refused));
  return reply;
}

std::optional<ReplyLine> as_reply_line(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return ReplyLine(std::move(*text));
}

std::optional<ReplyLine> answer_line(std::string_view line, storage::SnippetLibrary& library,
                                     bool allow_writes) {
  JsonTree message;
  Incoming incoming = read_line(line, message);
  if (!incoming.request) return as_reply_line(std::move(incoming.reply));
  return answer(*incoming.request, library, allow_writes);
}

// The reply to a line whose answer ran out of memory. The failure unwound
// what the answer had taken (a write it had begun was rolled back), so the
// line is read once more. A call of a tool that only reads is answered
// again if the library held a snapshot, now freed, through the statements,
// which hold the least memory at once: where the previous release
// answered, this answers too. (Without a snapshot to free, the same answer
// would only fail again, and leave the heap more broken up.) Failing that,
// a call gets its tool's storage failure (a write's says that nothing was
// saved, and is never tried again), and any other request the internal
// error.
std::optional<ReplyLine> answer_without_memory(std::string_view line,
                                               storage::SnippetLibrary& library,
                                               bool allow_writes) {
  JsonTree message;
  Incoming incoming = read_line(line, message);
  if (!incoming.request) return as_reply_line(std::move(incoming.reply));
  const Request& request = *incoming.request;
  if (method_named(*request.method) != Method::ToolsCall) {
    return ReplyLine(error_line(request.id,
                                RpcError{RPC_INTERNAL_ERROR, std::string(OUT_OF_MEMORY_MESSAGE)}));
  }
  const std::string tool(tool_named(*request.params).value_or(""));
  const Tool* offered = offered_tool(tool, allow_writes);
  const bool only_reads = offered == nullptr || offered->read_only;
  if (only_reads && library.release_snapshot()) {
    log(LogLevel::Warn, LOG_TARGET_MCP,
        "mcp tool " + tool + " ran out of memory; answering it again through the statements");
    (void)MemoryReserve::replenish();
    try {
      return answer(request, library, allow_writes);
    } catch (const std::bad_alloc&) {
    }
  }
  return ReplyLine(result_line(request.id, out_of_memory_result(tool, only_reads)));
}

}  // namespace

std::optional<ReplyLine> reply_to(std::string_view line, storage::SnippetLibrary& library,
                                  bool allow_writes) {
  try {
    return answer_line(line, library, allow_writes);
  } catch (const std::bad_alloc&) {
  }
  return answer_without_memory(line, library, allow_writes);
}

std::optional<std::string> reply_line(std::string_view line, storage::SnippetLibrary& library,
                                      bool allow_writes) {
  auto reply = reply_to(line, library, allow_writes);
  if (!reply) return std::nullopt;
  return reply->text();
}

std::optional<nlohmann::json> handle_message(std::string_view line,
                                             storage::SnippetLibrary& library,
                                             bool allow_writes) {
  const auto reply = reply_line(line, library, allow_writes);
  if (!reply) return std::nullopt;
  auto value = read_json(*reply);
  assert(value);  // every reply line is JSON the reader takes
  return std::move(*value);
}

}  // namespace lumaket::mcp
