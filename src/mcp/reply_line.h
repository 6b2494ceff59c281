#ifndef LUMAKET_MCP_REPLY_LINE_H_
#define LUMAKET_MCP_REPLY_LINE_H_

#include <memory>
#include <string>
#include <string_view>

#include "core/json_writer.h"
#include "mcp/tool_outcome.h"

namespace lumaket::mcp {

// One reply line as the stdio loop writes it, without its line feed: text
// around at most one tool result, whose two forms are written straight from
// the result, so that a large result (every category of the library, a
// phrase of tens of megabytes) is never copied into the line as well.
class ReplyLine {
 public:
  ReplyLine() = default;
  explicit ReplyLine(std::string text) : before_(std::move(text)) {}

  // Appends `text` after everything so far.
  void append(std::string_view text);

  // Appends a tool's successful result in the MCP tool result envelope:
  // {"content":[{"text":<its quoted text>,"type":"text"}],"isError":false,
  // "structuredContent":<its compact form>}. Once per line.
  void append_tool_result(std::unique_ptr<const ResultText> result);

  // Writes the line to `out` in pieces. Allocates nothing but what `out`
  // does.
  void write_to(TextSink& out) const;

  // The line as one text.
  std::string text() const;

 private:
  std::string before_;
  std::unique_ptr<const ResultText> result_;
  std::string after_;  // only once a result is placed
};

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_REPLY_LINE_H_
