#ifndef LUMAKET_TESTS_E2E_RPC_LINES_H_
#define LUMAKET_TESTS_E2E_RPC_LINES_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Request and reply lines of the wire protocol, built and taken apart for
// whole-process tests.
namespace lumaket::testing {

// A tools/call request with the numeric `id`; `arguments` is inserted as
// written, so a test can send any JSON value (or a malformed one) there.
std::string tool_call_line(int id, std::string_view tool, std::string_view arguments);

// A ping request and the exact reply the server owes it.
std::string ping_line(int id);
std::string ping_reply(int id);

// The exact reply line of a tool that failed with `message`.
std::string tool_error_reply(int id, std::string_view message);

// The exact reply line of a JSON-RPC error; `id` is the reply's id as JSON
// text ("null" for lines that are not a JSON object).
std::string rpc_error_reply(std::string_view id, int code, std::string_view message);

// The `structuredContent` of a successful tool result line; none when the
// line is not one (not JSON, an RPC error, or isError true).
std::optional<nlohmann::json> tool_success(std::string_view line);

// The message of a failed tool result line; none when the line is not one.
std::optional<std::string> tool_failure(std::string_view line);

// `object[key]` when `object` is an object holding a string there, else "".
std::string string_member(const nlohmann::json& object, std::string_view key);

// A copy of `object[key]`, or null when `object` is not an object holding
// `key`.
nlohmann::json member_value(const nlohmann::json& object, std::string_view key);

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_E2E_RPC_LINES_H_
