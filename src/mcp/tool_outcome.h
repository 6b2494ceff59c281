#ifndef LUMAKET_MCP_TOOL_OUTCOME_H_
#define LUMAKET_MCP_TOOL_OUTCOME_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/json_writer.h"
#include "core/storage/write_transaction.h"

// What every tool handler shares with the others and with the tools/call
// envelope above them: the outcome a handler returns, the readers of its
// optional arguments, and the words for a failure of the library.
namespace lumaket::mcp {

// A failure of a tool that ran: a message for the assistant, shown in full.
struct ToolError {
  std::string message;
};

// A tool's structured result as the reply carries it, in both forms:
// compact for structuredContent, and indented by two spaces for the text
// copy, that text written as a JSON string (as json_string gives it). The
// reply line is written from it piece by piece, so that neither form need
// be held as one text besides the result itself. Writing allocates
// nothing: a reply line once begun is always written whole.
class ResultText {
 public:
  virtual ~ResultText() = default;
  virtual void write_quoted_text(TextSink& out) const = 0;
  virtual void write_compact(TextSink& out) const = 0;
};

// What a tool that ran returns.
struct ToolResult {
  std::unique_ptr<const ResultText> text;
  // For a tool that writes: the transaction that holds what it wrote, not
  // yet committed. The tools/call envelope commits it only once the reply
  // line that reports the result is built in full, so that no reply can
  // claim a write that is not in the library, nor deny one that is.
  std::optional<storage::WriteTransaction> uncommitted;

  // The two forms as whole texts.
  std::string compact() const;
  std::string quoted_text() const;
};

// `value` written in both forms; the value is then taken apart without
// allocating (json_tree.h), however large it is.
ToolResult tool_result(nlohmann::json value);

// `text` as a JSON string, quoted and escaped exactly as write_compact
// writes a string. Takes the text so that a large one is not copied first.
std::string json_string(std::string text);

// What a tool handler returns: its result, or a ToolError.
using ToolOutcome = Expected<ToolResult, ToolError>;

// Absent or null: none. A string: that string. Anything else:
// "<key> must be a string". `arguments` must be an object.
Expected<std::optional<std::string>, ToolError> optional_text_argument(
    const nlohmann::json& arguments, std::string_view key);

// Absent or null: none. true/false: that value. Anything else:
// "<key> must be true or false".
Expected<std::optional<bool>, ToolError> optional_flag_argument(
    const nlohmann::json& arguments, std::string_view key);

// Logs "mcp storage error: <chain>" at ERROR and returns the only words the
// assistant gets: "Lumaket could not read its library".
ToolError storage_failure(const Error& error);

// A write's own storage failure: logs "mcp storage error: <chain>" at ERROR
// and returns the outermost message, which says what did not happen.
ToolError write_failure(const Error& error);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_TOOL_OUTCOME_H_
