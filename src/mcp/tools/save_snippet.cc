#include <span>
#include <variant>

#include "core/log.h"
#include "core/storage/write_transaction.h"
#include "core/text.h"
#include "mcp/tools/snippet_ref.h"
#include "mcp/tools/tools.h"

namespace lumaket::mcp {
namespace {

// What the assistant's arguments are laid over: the stored snippet for an
// update, the defaults of a new snippet for a create (which has no phrase).
struct SaveBase {
  storage::SaveRequest request;
  std::optional<std::string> phrase;
};

// The server understands only text bindings; bindings of other kinds belong
// to the desktop application. So an update that leaves the binding out keeps
// the first enabled text binding, never the value of another kind's binding
// that the resolver may report as the snippet's binding.
std::string kept_text_binding(std::span<const storage::Binding> bindings) {
  for (const storage::Binding& binding : bindings) {
    if (binding.enabled && binding.kind == storage::TEXT_BINDING_KIND) return binding.value;
  }
  return "";
}

// The stored snippet an update starts from, with the text binding it keeps
// when the assistant leaves `binding` out.
SaveBase update_base(ResolvedSnippet resolved) {
  storage::Snippet& snippet = resolved.snippet;
  SaveBase base;
  base.request.id = snippet.id;
  base.request.title = std::move(snippet.title);
  base.request.category = std::move(snippet.category);
  base.request.binding = kept_text_binding(resolved.bindings);
  base.request.enabled = snippet.enabled;
  base.request.favorite = snippet.favorite;
  base.phrase = std::move(snippet.replacement);
  return base;
}

Expected<void, ToolError> take_text(const nlohmann::json& arguments, std::string_view key,
                                    std::string& field) {
  auto value = optional_text_argument(arguments, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value) field = std::move(**value);
  return {};
}

Expected<void, ToolError> take_flag(const nlohmann::json& arguments, std::string_view key,
                                    bool& field) {
  auto value = optional_flag_argument(arguments, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value) field = **value;
  return {};
}

// Lays the arguments over the base in their fixed reading order, so the
// first malformed argument in that order is the one reported.
Expected<storage::SaveRequest, ToolError> read_request(
    SaveBase base, const nlohmann::json& arguments) {
  auto phrase = optional_text_argument(arguments, "phrase");
  if (!phrase) return std::unexpected(std::move(phrase.error()));
  if (*phrase) base.phrase = std::move(**phrase);
  if (!base.phrase) return std::unexpected(ToolError{"phrase is required for a new snippet"});
  storage::SaveRequest& request = base.request;
  request.phrase = std::move(*base.phrase);
  for (auto [key, field] : {std::pair{"title", &request.title},
                            std::pair{"category", &request.category},
                            std::pair{"binding", &request.binding}}) {
    if (auto taken = take_text(arguments, key, *field); !taken)
      return std::unexpected(std::move(taken.error()));
  }
  for (auto [key, field] : {std::pair{"enabled", &request.enabled},
                            std::pair{"favorite", &request.favorite}}) {
    if (auto taken = take_flag(arguments, key, *field); !taken)
      return std::unexpected(std::move(taken.error()));
  }
  return std::move(request);
}

// Clinical snippets are hidden from assistants, so letting one save into that
// category would let it write what it may never read back.
std::optional<ToolError> clinical_refusal(const storage::SaveRequest& request) {
  if (!is_clinical_category(request.category)) return std::nullopt;
  return ToolError{std::string(trim(request.category)) +
                   " snippets are kept away from assistants; choose another category"};
}

// The reply to a save that failed: its own words. What caused a failure of
// the library or of the guard goes to the log, once, here: the reply keeps
// only the outermost message.
ToolError save_failure(const storage::SaveError& error) {
  if (const auto* failure = std::get_if<storage::StorageFailure>(&error)) {
    return write_failure(failure->error);
  }
  if (const auto* unchecked = std::get_if<storage::UncheckedText>(&error)) {
    log(LogLevel::Error, LOG_TARGET_MCP,
        "identifier scan of the " + unchecked->field + " failed: " + unchecked->cause.chain());
  }
  return ToolError{storage::save_error_message(error)};
}

// The answer to a save whose rows are written: the saved snippet, and the
// transaction that holds them, left for the envelope to commit once the
// reply that reports them is built. The phrase is moved into the answer,
// not copied: it may be tens of megabytes.
ToolResult save_result(storage::Snippet saved, const std::string& binding, bool created,
                       storage::WriteTransaction transaction) {
  nlohmann::json snippet = snippet_summary(
      saved, binding.empty() ? std::nullopt : std::optional<std::string>(binding));
  snippet["phrase"] = std::move(saved.replacement);
  nlohmann::json result = nlohmann::json::object();
  result["created"] = created;
  result["snippet"] = std::move(snippet);
  ToolResult written = tool_result(std::move(result));
  written.uncommitted.emplace(std::move(transaction));
  return written;
}

// Writes a vetted request inside `transaction`; the binding in the answer is
// the one saved, trimmed. The request is let go before the answer is
// written: its phrase may be tens of megabytes, and the answer holds it
// twice already.
ToolOutcome save_vetted(storage::SnippetLibrary& library, storage::WriteTransaction transaction,
                        std::optional<storage::VettedRequest> vetted, bool created) {
  auto saved = library.save(transaction, *vetted);
  if (!saved) return std::unexpected(save_failure(saved.error()));
  const std::string binding = vetted->binding();
  vetted.reset();
  return save_result(std::move(*saved), binding, created, std::move(transaction));
}

// A create depends on the library only through the binding's owner, which
// the save reads inside the transaction it opens. The checks that need no
// library come first, so that a refused request never waits for another
// writer's lock.
ToolOutcome create_snippet(storage::SnippetLibrary& library, const nlohmann::json& arguments) {
  auto request = read_request(SaveBase{}, arguments);
  if (!request) return std::unexpected(std::move(request.error()));
  if (auto refused = clinical_refusal(*request)) return std::unexpected(std::move(*refused));
  auto vetted = storage::vet_request(std::move(*request));
  if (!vetted) return std::unexpected(save_failure(vetted.error()));
  auto transaction = storage::WriteTransaction::begin(library);
  if (!transaction) return std::unexpected(write_failure(transaction.error()));
  return save_vetted(library, std::move(*transaction), std::move(*vetted), true);
}

// An update is decided on the snippet as it is under the write lock: it is
// resolved, checked for visibility, laid under the arguments and written in
// one transaction, so a snippet that another process deletes, hides or
// renames meanwhile is never brought back or written over with old fields.
ToolOutcome update_snippet(storage::SnippetLibrary& library, const nlohmann::json& arguments) {
  auto ref = read_snippet_ref(arguments);
  if (!ref) return std::unexpected(std::move(ref.error()));
  auto transaction = storage::WriteTransaction::begin(library);
  if (!transaction) return std::unexpected(write_failure(transaction.error()));
  auto resolved = resolve_snippet_ref(library, *ref);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto request = read_request(update_base(std::move(*resolved)), arguments);
  if (!request) return std::unexpected(std::move(request.error()));
  if (auto refused = clinical_refusal(*request)) return std::unexpected(std::move(*refused));
  auto vetted = storage::vet_request(std::move(*request));
  if (!vetted) return std::unexpected(save_failure(vetted.error()));
  return save_vetted(library, std::move(*transaction), std::move(*vetted), false);
}

}  // namespace

ToolOutcome save_snippet(storage::SnippetLibrary& library, const nlohmann::json& arguments) {
  auto id = optional_text_argument(arguments, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  return *id ? update_snippet(library, arguments) : create_snippet(library, arguments);
}

}  // namespace lumaket::mcp
