// The one write of the library: a snippet and its text binding, saved in one
// transaction after every rule that protects the library has passed.
#include "core/storage/save.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "core/storage/library.h"
#include "core/storage/statement.h"
#include "core/storage/write_transaction.h"
#include "core/text.h"

namespace lumaket::storage {
namespace {

using SaveResult = Expected<Snippet, SaveError>;

std::unexpected<SaveError> storage_failure(Error error) {
  return std::unexpected(SaveError(StorageFailure{std::move(error)}));
}

std::int64_t now_seconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// The stored snippet an update starts from, or a fresh personal record.
SaveResult base_record(SnippetLibrary& library, const SaveRequest& request) {
  if (!request.id) {
    auto id = random_uuid_v4();
    if (!id) return storage_failure(Error("failed to create a snippet id", std::move(id.error())));
    Snippet fresh;
    fresh.id = *id;
    return fresh;
  }
  auto stored = library.snippet_by_id(*request.id);
  if (!stored) return storage_failure(std::move(stored.error()));
  if (!*stored) return std::unexpected(SaveError(SnippetGone{}));
  if ((*stored)->scope == SnippetScope::Enterprise) {
    return std::unexpected(SaveError(EnterpriseReadOnly{}));
  }
  return std::move(**stored);
}

// Byte-wise comparison: ;SIG and ;sig are different bindings, and the
// snippet's own current binding never counts against it.
Result<bool> binding_taken(sqlite3* db, const std::string& binding, const Uuid& owner) {
  auto stmt = prepare(db,
                      "SELECT COUNT(*) FROM bindings WHERE kind='text' AND value=?1 AND "
                      "snippet_id<>?2");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto bound = bind_text(db, stmt->get(), 1, binding);
  if (bound) bound = bind_text(db, stmt->get(), 2, to_string(owner));
  if (!bound) return std::unexpected(std::move(bound.error()));
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return std::unexpected(sqlite_error(db));
  return sqlite3_column_int64(stmt->get(), 0) > 0;
}

SaveResult assemble(Snippet record, const SaveRequest& request) {
  std::string_view title = trim(request.title);
  std::string_view category = trim(request.category);
  record.title = title.empty() ? "Untitled snippet" : std::string(title);
  record.category = category.empty() ? "Personal" : std::string(category);
  record.replacement = request.phrase;
  record.enabled = request.enabled;
  record.favorite = request.favorite;
  record.updated_at = now_seconds();
  if (request.id) {
    if (record.version == std::numeric_limits<std::int64_t>::max()) {
      return storage_failure(Error("the snippet's version cannot be raised any further"));
    }
    ++record.version;
  }
  return record;
}

// Runs `sql` with `values` bound in order: text as text, integers as
// integers.
template <typename... Values>
Result<void> run(sqlite3* db, std::string_view sql, const Values&... values) {
  auto stmt = prepare(db, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  int index = 0;
  Result<void> bound;
  auto bind_one = [&](const auto& value) {
    ++index;
    if (!bound) return;
    if constexpr (std::is_integral_v<std::decay_t<decltype(value)>>) {
      bound = bind_int64(db, stmt->get(), index, static_cast<std::int64_t>(value));
    } else {
      bound = bind_text(db, stmt->get(), index, value);
    }
  };
  (bind_one(values), ...);
  if (!bound) return bound;
  return step_done(db, stmt->get());
}

Result<void> write_rows(sqlite3* db, const Snippet& s, const std::string& binding,
                        const Uuid& binding_id) {
  const std::string id = to_string(s.id);
  auto done = run(db,
                  "INSERT INTO snippets(id, title, category, replacement, scope, enabled, "
                  "favorite, version, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                  "ON CONFLICT(id) DO UPDATE SET title = excluded.title, category = "
                  "excluded.category, replacement = excluded.replacement, scope = excluded.scope, "
                  "enabled = excluded.enabled, favorite = excluded.favorite, version = "
                  "excluded.version, updated_at = excluded.updated_at",
                  id, s.title, s.category, s.replacement, scope_text(s.scope),
                  s.enabled ? 1 : 0, s.favorite ? 1 : 0, s.version, s.updated_at);
  if (!done) return done;
  done = run(db, "INSERT OR IGNORE INTO categories(name) VALUES (?1)", s.category);
  if (!done) return done;
  // Only the text bindings are this server's; bindings of other kinds belong
  // to the desktop application and survive the save.
  done = run(db, "DELETE FROM bindings WHERE snippet_id = ?1 AND kind = 'text'", id);
  if (!done || binding.empty()) return done;
  done = run(db,
             "INSERT INTO bindings(id, snippet_id, kind, value, enabled) VALUES (?1, ?2, ?3, "
             "?4, ?5) ON CONFLICT(id) DO UPDATE SET snippet_id = excluded.snippet_id, kind = "
             "excluded.kind, value = excluded.value, enabled = excluded.enabled",
             to_string(binding_id), id, TEXT_BINDING_KIND, binding, 1);
  if (!done) return fail("binding " + binding + " could not be saved", std::move(done.error()));
  return {};
}

// Everything of a save that depends on what the library holds: the stored
// snippet an update starts from, the binding's owner, and the rows. Runs
// inside the caller's write transaction, so what it reads is what it writes
// over.
SaveResult save_rows(SnippetLibrary& library, sqlite3* db, const SaveRequest& request,
                     const std::string& binding) {
  auto base = base_record(library, request);
  if (!base) return base;
  if (!binding.empty()) {
    auto taken = binding_taken(db, binding, base->id);
    if (!taken) return storage_failure(std::move(taken.error()));
    if (*taken) return std::unexpected(SaveError(BindingInUse{binding}));
  }
  auto record = assemble(std::move(*base), request);
  if (!record) return record;
  Uuid binding_id;
  if (!binding.empty()) {
    auto id = random_uuid_v4();
    if (!id) return storage_failure(Error("failed to create a binding id", std::move(id.error())));
    binding_id = *id;
  }
  auto written = write_rows(db, *record, binding, binding_id);
  if (!written) return storage_failure(std::move(written.error()));
  return record;
}

}  // namespace

Expected<Snippet, SaveError> SnippetLibrary::save(WriteTransaction& transaction,
                                                  const VettedRequest& request) {
  Hold hold(*this);
  // Outside a transaction each statement would commit on its own.
  if (!transaction.active()) return storage_failure(Error("the save's transaction has ended"));
  auto saved = save_rows(*this, db_.get(), request.request(), request.binding());
  // A failed statement may have written part of the rows: they are rolled
  // back here, where the statement's error is known, so that a rollback that
  // fails too is logged with it. Any other refusal wrote nothing; the
  // transaction stays its owner's.
  if (!saved) {
    if (const auto* failure = std::get_if<StorageFailure>(&saved.error())) {
      transaction.roll_back(failure->error.message());
    }
  }
  return saved;
}

Expected<Snippet, SaveError> save_in_own_transaction(SnippetLibrary& library, SaveRequest request) {
  // The checks that need no library come first, so that a refused request
  // never waits for another writer's lock.
  auto vetted = vet_request(std::move(request));
  if (!vetted) return std::unexpected(std::move(vetted.error()));
  auto transaction = WriteTransaction::begin(library);
  if (!transaction) return storage_failure(std::move(transaction.error()));
  auto saved = library.save(*transaction, *vetted);
  if (!saved) return saved;
  auto committed = transaction->commit();
  if (!committed) return storage_failure(std::move(committed.error()));
  return saved;
}

}  // namespace lumaket::storage
