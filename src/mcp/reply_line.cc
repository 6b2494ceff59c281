#include "mcp/reply_line.h"

#include <cassert>
#include <utility>

namespace lumaket::mcp {
namespace {

// The tool result envelope around a result's two forms, its keys in byte
// order: content, isError, structuredContent; text, type.
constexpr std::string_view RESULT_OPEN = R"({"content":[{"text":)";
constexpr std::string_view RESULT_MIDDLE =
    R"(,"type":"text"}],"isError":false,"structuredContent":)";
constexpr std::string_view RESULT_CLOSE = "}";

}  // namespace

void ReplyLine::append(std::string_view text) { (result_ ? after_ : before_).append(text); }

void ReplyLine::append_tool_result(std::unique_ptr<const ResultText> result) {
  assert(!result_ && result);
  result_ = std::move(result);
}

void ReplyLine::write_to(TextSink& out) const {
  out.write(before_);
  if (!result_) return;
  out.write(RESULT_OPEN);
  result_->write_quoted_text(out);
  out.write(RESULT_MIDDLE);
  result_->write_compact(out);
  out.write(RESULT_CLOSE);
  out.write(after_);
}

std::string ReplyLine::text() const {
  return written_text([&](TextSink& sink) { write_to(sink); });
}

}  // namespace lumaket::mcp
