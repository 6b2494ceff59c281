/*
 * Keeps account of what the client's snippets in the library file should look like and compares
 * that with the file. Acknowledged saves are recorded as promises, saves without a reply as
 * unknowns, and refused creates by their mark. verify first settles the unknowns against the rows
 * it reads, then compares the promises, and finally takes over the file's state so that the next
 * call starts from there. Rows and promises share one type that holds a phrase as size, hash and
 * opening bytes, which makes comparing them cheap even for large phrases.
 */
#include "driver/chaos_ledger.h"

#include <utility>

#include "driver/chaos_changes.h"
#include "mcp/tools/snippet_ref.h"
#include "support/sqlite_util.h"

namespace lumaket::bench {
namespace {

// Counted in bytes, so the cut may fall inside a UTF-8 character. Marks are looked for in this
// head alone, so a mark longer than this would never be found.
constexpr std::size_t HEAD_BYTES = 40;

// row_at reads these columns by position, so the two must change together. The trailing space lets
// a WHERE clause follow directly.
constexpr const char* ROW_COLUMNS =
    "SELECT id, title, category, replacement, scope, enabled, favorite, version FROM snippets ";

// NULL becomes an empty string. The length is asked for after the text, so it counts the converted
// UTF-8, and zero bytes inside the text survive.
std::string text_at(sqlite3_stmt* stmt, int column) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return p == nullptr ? "" : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// Joins the phrases with spaces in sorted order, so the same set gives the same string, such as
// ";a ;b". Disabled bindings count too.
Result<std::string> text_bindings(sqlite3* db, const std::string& id) {
  auto stmt = prepare_statement(db,
      "SELECT value FROM bindings WHERE snippet_id = ?1 AND kind = 'text' ORDER BY value");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = bind_param(db, stmt->get(), 1, id); !bound) return std::unexpected(bound.error());
  std::string joined;
  int rc;
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
    if (!joined.empty()) joined += ' ';
    joined += text_at(stmt->get(), 0);
  }
  // The loop ends on anything but a row, so an error midway must be told apart from the normal end
  // or a partial result would pass as complete.
  if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
  return joined;
}

// The row `stmt` stands on, with its text bindings.
Result<ClientSnippet> row_at(sqlite3* db, sqlite3_stmt* stmt) {
  ClientSnippet s;
  s.id = text_at(stmt, 0);
  s.title = text_at(stmt, 1);
  s.category = text_at(stmt, 2);
  // SQLite returns a null pointer for an empty blob, which is replaced by an empty text with
  // length 0.
  const auto* phrase = static_cast<const char*>(sqlite3_column_blob(stmt, 3));
  set_phrase(s, std::string_view(phrase != nullptr ? phrase : "",
                                 static_cast<std::size_t>(sqlite3_column_bytes(stmt, 3))));
  s.scope = text_at(stmt, 4);
  s.enabled = sqlite3_column_int64(stmt, 5) != 0;
  s.favorite = sqlite3_column_int64(stmt, 6) != 0;
  s.version = sqlite3_column_int64(stmt, 7);
  auto bindings = text_bindings(db, s.id);
  if (!bindings) return std::unexpected(bindings.error());
  s.binding = std::move(*bindings);
  return s;
}

}  // namespace

// Passing an earlier result as `hash` continues it, so hashing a file block by block gives the
// same value as hashing it in one piece.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash) {
  for (const char c : bytes) {
    // Without the cast, bytes from 0x80 up would be sign-extended where char is signed and would
    // alter the upper bits of the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string describe(const ClientSnippet& s) {
  return "{id " + s.id + ", title \"" + s.title + "\", category \"" + s.category + "\", scope " +
         s.scope + ", enabled " + (s.enabled ? "1" : "0") + ", favorite " + (s.favorite ? "1" : "0") +
         ", version " + std::to_string(s.version) + ", binding \"" + s.binding + "\", phrase " +
         std::to_string(s.phrase_bytes) + " bytes hash " + std::to_string(s.phrase_hash) +
         " starting \"" + s.phrase_head + "\"}";
}

void set_phrase(ClientSnippet& snippet, std::string_view phrase) {
  snippet.phrase_bytes = phrase.size();
  snippet.phrase_hash = fnv1a(phrase);
  snippet.phrase_head = std::string(phrase.substr(0, HEAD_BYTES));
}

bool visible(const ClientSnippet& s) {
  return s.enabled && s.scope != "enterprise" && !mcp::is_clinical_category(s.category);
}

Result<std::map<std::string, ClientSnippet>> read_client_rows(sqlite3* db) {
  // Compares the first six characters exactly, where LIKE would ignore case. SQL counts characters
  // and size() counts bytes, which agree as long as the mark is ASCII.
  auto stmt = prepare_statement(db, std::string(ROW_COLUMNS) + "WHERE substr(replacement, 1, " +
                                        std::to_string(CLIENT_MARK.size()) + ") = '" +
                                        std::string(CLIENT_MARK) + "'");
  if (!stmt) return std::unexpected(stmt.error());
  std::map<std::string, ClientSnippet> rows;
  int rc;
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
    auto row = row_at(db, stmt->get());
    if (!row) return std::unexpected(row.error());
    rows[row->id] = std::move(*row);
  }
  if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
  return rows;
}

// Has three outcomes: the row, an empty optional when no row has this id, and an error. It does
// not ask for the client mark, so it finds other snippets too.
Result<std::optional<ClientSnippet>> read_row(sqlite3* db, const std::string& id) {
  auto stmt = prepare_statement(db, std::string(ROW_COLUMNS) + "WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = bind_param(db, stmt->get(), 1, id); !bound) return std::unexpected(bound.error());
  const int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_DONE) return std::optional<ClientSnippet>();
  if (rc != SQLITE_ROW) return fail(sqlite3_errmsg(db));
  auto row = row_at(db, stmt->get());
  if (!row) return std::unexpected(row.error());
  return std::optional<ClientSnippet>(std::move(*row));
}

// A later promise for the same id replaces the earlier one, so only the newest state is expected.
// The id is copied first because the snippet is moved from.
void Ledger::promise(ClientSnippet snippet) {
  const std::string id = snippet.id;
  promised_[id] = std::move(snippet);
}

// An empty `before` marks a create, whose id the client never learned; settle then needs the mark
// to recognise the row.
void Ledger::unknown(std::optional<ClientSnippet> before, ClientSnippet after, std::string mark) {
  unknown_.push_back({std::move(before), std::move(after), std::move(mark)});
}

void Ledger::refused_create(std::string mark, std::string summary) {
  refused_creates_[std::move(mark)] = std::move(summary);
}

// The pointer stays valid until the entry is erased or the ledger replaced, but a later promise or
// verify may change what it points to.
const ClientSnippet* Ledger::find(const std::string& id) const {
  auto it = promised_.find(id);
  return it == promised_.end() ? nullptr : &it->second;
}

// Compares with the joined string, so a snippet with two bindings is not found by one of them. The
// test for empty keeps an unbound snippet from matching an empty phrase.
const ClientSnippet* Ledger::holder_of(std::string_view binding) const {
  for (const auto& [id, snippet] : promised_) {
    if (!binding.empty() && snippet.binding == binding) return &snippet;
  }
  return nullptr;
}

// Decides whether a save without a reply took effect. Both outcomes are allowed, but nothing in
// between; an empty string means the file fits one of them.
std::string Ledger::settle(const Unknown& entry, std::map<std::string, ClientSnippet>& rows) {
  if (entry.before) {
    auto it = rows.find(entry.before->id);
    if (it != rows.end() && it->second == entry.after) {
      promise(entry.after);
      return "";
    }
    // The update did not reach the file, so the existing promise stands.
    if (it != rows.end() && it->second == *entry.before) return "";
    return "an update whose reply never came left neither the state before it nor the one it "
           "asked for:\n  before " + describe(*entry.before) + "\n  asked  " + describe(entry.after) +
           "\n  file   " + (it == rows.end() ? std::string("no such row") : describe(it->second));
  }
  for (auto& [id, row] : rows) {
    // Skipping promised rows keeps two lost creates from claiming the same row.
    if (promised_.contains(id) || !row.phrase_head.starts_with(entry.mark)) continue;
    ClientSnippet asked = entry.after;
    // The file chose the id, so it is copied in and the comparison covers all the other fields.
    asked.id = id;
    if (row == asked) {
      promise(asked);
      return "";
    }
    return "a create whose reply never came left a row other than the one it asked for:\n  asked " +
           describe(asked) + "\n  file  " + describe(row);
  }
  return "";
}

// When the rows cannot be read, it returns before changing anything, so the unknowns remain for a
// later call. Otherwise they must be settled before the comparison, because a lost save that did
// land changes what is promised.
std::vector<std::string> Ledger::verify(sqlite3* db) {
  auto rows = read_client_rows(db);
  if (!rows) return {"the client's rows cannot be read: " + rows.error().chain()};
  std::vector<std::string> problems;
  for (const Unknown& entry : unknown_) {
    if (std::string problem = settle(entry, *rows); !problem.empty()) problems.push_back(problem);
  }
  unknown_.clear();
  // Each difference is reported once: afterwards the ledger holds what the
  // file holds.
  for (auto it = promised_.begin(); it != promised_.end();) {
    auto row = rows->find(it->first);
    if (row == rows->end() || row->second != it->second) {
      problems.push_back("an acknowledged save is not in the file as acknowledged:\n  promised " +
                         describe(it->second) + "\n  file     " +
                         (row == rows->end() ? std::string("no such client row") : describe(row->second)));
    }
    if (row == rows->end()) {
      it = promised_.erase(it);
      continue;
    }
    it->second = row->second;
    // Matched rows are taken out, so what remains was promised by nobody. With A and B promised
    // and B and C in the file, A is reported and dropped, B is matched, and C is left for the loop
    // below.
    rows->erase(row);
    ++it;
  }
  for (const auto& [id, row] : *rows) {
    std::string made_by = "no save the client knows of";
    // A refused create is used only to explain the row; the row is a problem either way.
    for (const auto& [mark, summary] : refused_creates_) {
      if (row.phrase_head.starts_with(mark)) made_by = "the refused save " + summary;
    }
    problems.push_back("a row that no acknowledged save made is in the file (" + made_by +
                       "):\n  file " + describe(row));
    promise(row);
  }
  return problems;
}

// For when another library takes the path: lost and refused saves belonged to the old file and
// would be judged against rows they never touched.
void Ledger::replace(std::map<std::string, ClientSnippet> promised) {
  promised_ = std::move(promised);
  unknown_.clear();
  refused_creates_.clear();
}

}  // namespace lumaket::bench
