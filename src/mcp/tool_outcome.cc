#include "mcp/tool_outcome.h"

#include "core/json_tree.h"
#include "core/json_writer.h"
#include "core/log.h"

namespace lumaket::mcp {

std::string json_string(std::string text) {
  return write_compact(nlohmann::json(std::move(text)));
}

namespace {

// A result written in advance, in both forms.
class WrittenResult final : public ResultText {
 public:
  WrittenResult(std::string compact, std::string quoted_text)
      : compact_(std::move(compact)), quoted_text_(std::move(quoted_text)) {}
  void write_quoted_text(TextSink& out) const override { out.write(quoted_text_); }
  void write_compact(TextSink& out) const override { out.write(compact_); }

 private:
  std::string compact_;
  std::string quoted_text_;
};

}  // namespace

ToolResult tool_result(nlohmann::json value) {
  JsonTree tree(std::move(value));
  std::string compact = write_compact(*tree);
  std::string indented = write_indented(*tree);
  // Gone before the text is quoted: a result may hold a phrase of tens of
  // megabytes, and its two texts hold it twice already.
  dismantle(*tree);
  std::string quoted = json_string(std::move(indented));
  ToolResult result;
  result.text = std::make_unique<const WrittenResult>(std::move(compact), std::move(quoted));
  return result;
}

std::string ToolResult::compact() const {
  return written_text([&](TextSink& sink) { text->write_compact(sink); });
}

std::string ToolResult::quoted_text() const {
  return written_text([&](TextSink& sink) { text->write_quoted_text(sink); });
}

namespace {

// The value of `key` in `arguments` as a T when `is_kind` holds for it; none
// when it is absent or null; otherwise the ToolError "<key> must be <kind>".
template <typename T>
Expected<std::optional<T>, ToolError> optional_argument(const nlohmann::json& arguments,
                                                        std::string_view key,
                                                        bool (nlohmann::json::*is_kind)() const
                                                            noexcept,
                                                        std::string_view kind) {
  if (!arguments.is_object()) return std::nullopt;
  const auto value = arguments.find(key);
  if (value == arguments.end() || value->is_null()) return std::nullopt;
  if (!((*value).*is_kind)()) {
    return std::unexpected(ToolError{std::string(key) + " must be " + std::string(kind)});
  }
  return value->get<T>();
}

}  // namespace

Expected<std::optional<std::string>, ToolError> optional_text_argument(
    const nlohmann::json& arguments, std::string_view key) {
  return optional_argument<std::string>(arguments, key, &nlohmann::json::is_string, "a string");
}

Expected<std::optional<bool>, ToolError> optional_flag_argument(
    const nlohmann::json& arguments, std::string_view key) {
  return optional_argument<bool>(arguments, key, &nlohmann::json::is_boolean, "true or false");
}

ToolError storage_failure(const Error& error) {
  log(LogLevel::Error, LOG_TARGET_MCP, "mcp storage error: " + error.chain());
  return ToolError{"Lumaket could not read its library"};
}

ToolError write_failure(const Error& error) {
  log(LogLevel::Error, LOG_TARGET_MCP, "mcp storage error: " + error.chain());
  return ToolError{error.message()};
}

}  // namespace lumaket::mcp
