#include "core/json_tree.h"
#include "core/templates/dates.h"
#include "core/templates/fill_ins.h"
#include "core/templates/render.h"
#include "core/templates/tokens.h"
#include "core/uuid.h"
#include "mcp/tools/snippet_ref.h"
#include "mcp/tools/tools.h"

namespace lumaket::mcp {
namespace {

constexpr std::string_view CLIPBOARD_VARIABLE = "{{clipboard}}";

// The answers object, or null for none. Checked before the choice lists are
// read, so a malformed call costs no library access.
std::expected<const nlohmann::json*, ToolError> read_values(const nlohmann::json& arguments) {
  const auto it = arguments.find("values");
  if (it == arguments.end() || it->is_null()) return nullptr;
  if (!it->is_object())
    return std::unexpected(ToolError{"values must be an object of label to answer"});
  return &*it;
}

// The fillIns array, into `array`: answered, kind, label, and options for
// lists only.
void fill_in_entries(nlohmann::json& array, std::vector<templates::FillInEntry> entries) {
  array = nlohmann::json::array();
  for (templates::FillInEntry& entry : entries) {
    const bool list = entry.kind == templates::FillInKind::List;
    nlohmann::json object = nlohmann::json::object();
    object["answered"] = entry.answered;
    object["kind"] = list ? "list" : "date";
    object["label"] = std::move(entry.label);
    if (list) object["options"] = std::move(entry.options);
    array.push_back(std::move(object));
  }
}

// A phrase may hold any number of fill-ins, so the result is built inside
// a JsonTree, in place: if memory runs out halfway, what was built is taken
// apart without allocating.
ToolResult output(const storage::Snippet& snippet, templates::RenderedPhrase rendered,
                  templates::AnsweredFillIns answered) {
  if (rendered.clipboard_left) answered.unresolved.emplace_back(CLIPBOARD_VARIABLE);
  JsonTree result(nlohmann::json::object());
  (*result)["cursorOffsetFromEnd"] =
      rendered.cursor_offset_from_end
          ? nlohmann::json(static_cast<std::uint64_t>(*rendered.cursor_offset_from_end))
          : nlohmann::json(nullptr);
  fill_in_entries((*result)["fillIns"], std::move(answered.entries));
  (*result)["id"] = to_string(snippet.id);
  (*result)["text"] = std::move(rendered.text);
  (*result)["title"] = snippet.title;
  nlohmann::json& unresolved = (*result)["unresolved"];
  unresolved = nlohmann::json::array();
  for (std::string& variable : answered.unresolved) unresolved.push_back(std::move(variable));
  return tool_result(result.take());
}

}  // namespace

ToolOutcome render_snippet(storage::SnippetLibrary& library,
                           const nlohmann::json& arguments) {
  auto resolved = resolve_snippet_ref(library, arguments);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto values = read_values(arguments);
  if (!values) return std::unexpected(std::move(values.error()));
  // Read on every call, fill-ins or not: nothing is cached between requests.
  auto choice_lists = library.load_choice_lists();
  if (!choice_lists) return std::unexpected(storage_failure(choice_lists.error()));

  // The tokens view into the phrase; `resolved` keeps it alive to the end.
  const storage::Snippet& snippet = resolved->snippet;
  const auto tokens = templates::parse_template(snippet.replacement);
  const auto fill_ins = templates::collect_fill_ins(tokens);
  auto keys = templates::check_answer_keys(fill_ins, *values);
  if (!keys) return std::unexpected(ToolError{keys.error().message()});
  auto answered = templates::answer_fill_ins(fill_ins, *values, *choice_lists);
  if (!answered) return std::unexpected(ToolError{answered.error().message()});

  // One reading of the clock, so every date of the phrase is the same day.
  const templates::CalendarDate today = templates::local_today();
  auto rendered = templates::render_phrase(tokens, today, answered->answers);
  return output(snippet, std::move(rendered), std::move(*answered));
}

}  // namespace lumaket::mcp
