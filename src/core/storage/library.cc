// Work in progress: placeholder so that the tree links.
#include "core/storage/schema.h"
#include "core/storage/library.h"

namespace lumaket::storage {
SnippetLibrary::SnippetLibrary(SqliteConnection db) : db_(std::move(db)) {}
Result<std::unique_ptr<SnippetLibrary>> open_snippet_database(std::string_view) { return fail("not implemented"); }
Result<std::vector<Snippet>> SnippetLibrary::list_snippets() { return fail("not implemented"); }
Result<std::optional<Snippet>> SnippetLibrary::snippet_by_id(const Uuid&) { return fail("not implemented"); }
Result<std::optional<Snippet>> SnippetLibrary::snippet_by_text_binding(std::string_view) { return fail("not implemented"); }
Result<std::vector<Binding>> SnippetLibrary::bindings_of(const Uuid&) { return fail("not implemented"); }
Result<std::vector<Binding>> SnippetLibrary::all_bindings() { return fail("not implemented"); }
Result<std::vector<Snippet>> SnippetLibrary::query_snippets(std::string_view, std::span<const std::string>) { return fail("not implemented"); }
Result<std::vector<Snippet>> SnippetLibrary::find_snippets(std::string_view) { return fail("not implemented"); }
Result<std::vector<std::string>> SnippetLibrary::category_names() { return fail("not implemented"); }
Result<std::vector<ChoiceList>> SnippetLibrary::load_choice_lists() { return fail("not implemented"); }
std::expected<Snippet, SaveError> SnippetLibrary::save(const SaveRequest&) { return std::unexpected(StorageFailure{Error("not implemented")}); }
std::string_view scope_text(SnippetScope) { return "personal"; }
SnippetScope read_scope(std::string_view) { return SnippetScope::Personal; }
std::optional<std::string> first_enabled_binding(std::span<const Binding>) { return std::nullopt; }
std::string save_error_message(const SaveError&) { return "not implemented"; }
Result<void> apply_schema(sqlite3*) { return fail("not implemented"); }
}  // namespace lumaket::storage
