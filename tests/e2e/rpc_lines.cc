/*
 * Builds request lines and exact reply lines by joining text, and takes reply lines apart again
 * through a parse that does not throw. The reply builders write their keys in alphabetical order,
 * since the result stands for a whole line and another order would be another text. tool_success
 * and tool_failure both start from result_of and then split on is_error_result, so a line can
 * satisfy at most one of them, and an RPC error satisfies neither.
 */
#include "e2e/rpc_lines.h"

namespace lumaket::testing {
namespace {

// The JSON string literal for `text`. nlohmann's writer escapes exactly as
// the server does for the texts tests use (ASCII and UTF-8, no control
// characters beyond the named escapes).
std::string quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// The result object of a reply line, or null when there is none.
nlohmann::json result_of(std::string_view line) {
  // With exceptions off, bad text parses to a discarded value, which is not an object and so takes
  // the same null return as an array or a number.
  auto reply = nlohmann::json::parse(line, nullptr, false);
  if (!reply.is_object()) return nullptr;
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return nullptr;
  return *result;
}

bool is_error_result(const nlohmann::json& result) {
  auto flag = result.find("isError");
  // A missing or non-boolean isError counts as no error.
  return flag != result.end() && flag->is_boolean() && flag->get<bool>();
}

}  // namespace

std::string tool_call_line(int id, std::string_view tool, std::string_view arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":)" + quoted(tool) + R"(,"arguments":)" +
         std::string(arguments) + "}}";
}

std::string ping_line(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
}

std::string ping_reply(int id) {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})";
}

std::string tool_error_reply(int id, std::string_view message) {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{"content":[{"text":)" +
         quoted(message) + R"(,"type":"text"}],"isError":true}})";
}

std::string rpc_error_reply(std::string_view id, int code, std::string_view message) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":)" + quoted(message) +
         R"(},"id":)" + std::string(id) + R"(,"jsonrpc":"2.0"})";
}

std::optional<nlohmann::json> tool_success(std::string_view line) {
  nlohmann::json result = result_of(line);
  if (!result.is_object() || is_error_result(result)) return std::nullopt;
  auto content = result.find("structuredContent");
  if (content == result.end()) return std::nullopt;
  return *content;
}

std::optional<std::string> tool_failure(std::string_view line) {
  nlohmann::json result = result_of(line);
  if (!result.is_object() || !is_error_result(result)) return std::nullopt;
  auto content = result.find("content");
  // The size is checked before element 0 is read. A text that is missing or not a string still
  // counts as a failure, with "" as its message.
  if (content == result.end() || !content->is_array() || content->size() != 1) return std::nullopt;
  std::string text = string_member((*content)[0], "text");
  return text;
}

std::string string_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return "";
  auto member = object.find(std::string(key));
  if (member == object.end() || !member->is_string()) return "";
  return member->get<std::string>();
}

nlohmann::json member_value(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto member = object.find(std::string(key));
  // A missing key and a stored null give the same result.
  return member == object.end() ? nlohmann::json() : *member;
}

}  // namespace lumaket::testing
