/*
 * Runs save_in_own_transaction against temporary SQLite libraries and checks each outcome from two
 * sides: the returned snippet or SaveError, and the rows read back with plain SQL. The request
 * helper builds the input, and a request with an id updates that snippet while one without creates
 * a new one. Tests of refused or failed saves dump the library first and compare afterwards, so a
 * partly written save shows up. Triggers and a second connection provoke failures that come after
 * the save's own checks have passed.
 */
#include "core/storage/save.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/storage/library.h"
#include "core/storage/schema.h"
#include "support/log_capture.h"
#include "support/temp_library.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::insert_binding;
using lumaket::testing::insert_snippet;
using lumaket::testing::LogCapture;
using lumaket::testing::TempLibrary;

constexpr const char* ENTERPRISE_ID = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";
constexpr const char* UNKNOWN_ID = "99999999-9999-4999-8999-999999999999";

// A text that does not parse is recorded as a failure but does not stop the test, which goes on
// with a default Uuid.
Uuid uuid(std::string_view text) {
  auto id = parse_uuid(text);
  EXPECT_TRUE(id) << text;
  return id.value_or(Uuid{});
}

// Leaving out `id` asks for a new snippet, passing one asks for an update. The enabled and
// favorite flags keep whatever SaveRequest starts with.
SaveRequest request(std::string title, std::string binding, std::string phrase = "p",
                    std::optional<Uuid> id = std::nullopt) {
  SaveRequest r;
  r.title = std::move(title);
  r.category = "Work";
  r.binding = std::move(binding);
  r.phrase = std::move(phrase);
  r.id = id;
  return r;
}

// Whether a save was refused with the outcome `Outcome`.
template <typename Outcome>
bool is(const SaveError& error) {
  return std::holds_alternative<Outcome>(error);
}

// Whole seconds, so that the value can be compared directly with the updated_at of a saved
// snippet.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "kind:value" of the bindings of `id`, by kind then value.
std::string bindings_text(TempLibrary& lib, const std::string& id) {
  // The ordering sits in the inner query so that group_concat receives the rows already sorted by
  // kind, then value.
  return lib.query_text("SELECT group_concat(kind || ':' || value, ',') FROM (SELECT kind, value "
                        "FROM bindings WHERE snippet_id = '" + id + "' ORDER BY kind, value)");
}

TEST(Save, CreatesAPersonalSnippetFilledWithDefaults) {
  // Without any category in the file, the save itself has to add the one it falls back to.
  TempLibrary lib("DELETE FROM categories;");
  // The title is only whitespace and gives way to the default, the binding is trimmed to ";sig",
  // and the phrase must keep its leading spaces and its newline.
  SaveRequest r = request(" \t", "  ;sig \n", "  Hello\n");
  // A blank outside ASCII: the save must treat it as empty too and fall back to "Personal".
  r.category = "\xE3\x80\x80";
  r.enabled = false;
  r.favorite = true;
  const auto before = now_seconds();

  auto saved = save_in_own_transaction(lib.library(), r);

  ASSERT_TRUE(saved) << save_error_message(saved.error());
  const std::string id = to_string(saved->id);
  EXPECT_EQ(saved->title, "Untitled snippet");
  EXPECT_EQ(saved->category, "Personal");
  EXPECT_EQ(saved->replacement, "  Hello\n");
  EXPECT_EQ(saved->scope, SnippetScope::Personal);
  EXPECT_FALSE(saved->enabled);
  EXPECT_TRUE(saved->favorite);
  EXPECT_EQ(saved->version, 1);
  // The clock is read before and after the save, so the stored time only has to lie between the
  // two and a second ticking over cannot fail the test.
  EXPECT_GE(saved->updated_at, before);
  EXPECT_LE(saved->updated_at, now_seconds());
  // The text form has groups of 8, 4, 4, 4 and 12 digits, so the version digit, the first of the
  // third group, is at 8 + 1 + 4 + 1 = 14.
  EXPECT_EQ(id[14], '4');  // a version 4 UUID
  EXPECT_EQ(lib.query_text("SELECT title || '|' || category || '|' || replacement || '|' || scope "
                           "|| '|' || enabled || '|' || favorite || '|' || version || '|' || "
                           "typeof(updated_at) FROM snippets WHERE id = '" + id + "'"),
            "Untitled snippet|Personal|  Hello\n|personal|0|1|1|integer");
  EXPECT_EQ(lib.query_text("SELECT group_concat(name) FROM categories"), "Personal");
  EXPECT_EQ(bindings_text(lib, id), "text:;sig");
  // The binding is stored as enabled although the snippet was saved as disabled: the request's
  // flag applies to the snippet row alone.
  EXPECT_EQ(lib.query_text("SELECT enabled FROM bindings"), "1");
  auto binding_id = lib.query_text("SELECT id FROM bindings");
  auto parsed = parse_uuid(binding_id);
  ASSERT_TRUE(parsed);
  // Parsing and printing the id again must give the same text, which holds only if it was stored
  // in the form to_string produces.
  EXPECT_EQ(to_string(*parsed), binding_id);
  EXPECT_EQ(lib.library().snippet_by_id(saved->id).value(), *saved);
}

TEST(Save, UpdateRaisesTheVersionAndRenewsTheBindingId) {
  TempLibrary lib;
  auto created = save_in_own_transaction(lib.library(), request("Sig", ";sig"));
  ASSERT_TRUE(created);
  const std::string id = to_string(created->id);
  const auto first_binding_id = lib.query_text("SELECT id FROM bindings");

  // The binding is the snippet's own, so the uniqueness check must not count it as in use.
  auto updated = save_in_own_transaction(lib.library(), request(" New ", ";sig", "q", created->id));

  ASSERT_TRUE(updated) << save_error_message(updated.error());
  EXPECT_EQ(updated->id, created->id);
  EXPECT_EQ(updated->title, "New");
  EXPECT_EQ(updated->version, 2);
  EXPECT_EQ(lib.query_text("SELECT title || '|' || replacement || '|' || version FROM snippets"),
            "New|q|2");
  EXPECT_EQ(bindings_text(lib, id), "text:;sig");
  // The text binding is replaced by a new row even when its value stays the same, so a binding id
  // does not outlast an update.
  EXPECT_NE(lib.query_text("SELECT id FROM bindings"), first_binding_id);

  // An empty binding removes the stored one, and the version still rises, from 2 to 3.
  ASSERT_TRUE(save_in_own_transaction(lib.library(), request("New", "", "q", created->id)));
  EXPECT_EQ(lib.query_text("SELECT count(*) FROM bindings"), "0");
  EXPECT_EQ(lib.query_text("SELECT version FROM snippets"), "3");

  // A version that cannot be raised is refused, not wrapped around.
  lib.exec("UPDATE snippets SET version = 9223372036854775807");
  // Taken after the version was set to the largest signed 64-bit integer, so the comparison below
  // covers that value as well.
  const std::string before = lib.dump();
  auto overflowing = save_in_own_transaction(lib.library(), request("X", "", "q", created->id));
  ASSERT_FALSE(overflowing);
  EXPECT_EQ(save_error_message(overflowing.error()),
            "the snippet's version cannot be raised any further");
  EXPECT_EQ(lib.dump(), before);
}

TEST(Save, RefusalsLeaveTheLibraryUnchanged) {
  TempLibrary lib;
  insert_binding(lib, insert_snippet(lib, {.title = "Other"}), ";sig");
  insert_snippet(lib, {.id = ENTERPRISE_ID, .scope = "enterprise"});
  const std::string ssn_title = "SSN 123-45-6789";
  struct Case {
    const char* name;
    SaveRequest request;
    // Points to an instantiation of `is`, so that each row of the table can name the error type it
    // expects.
    bool (*refused_as)(const SaveError&);
    std::string message;
  };
  // Some rows also fix the order of the checks: the blank phrase is reported although the title
  // holds an identifier, and the title is reported before the phrase when both hold one. The
  // binding " ;sig\t" shows that trimming comes before the uniqueness check, and the message
  // quotes the trimmed text.
  const Case cases[] = {
      {"blank phrase", request(ssn_title, "", " \n\t"), is<EmptyPhrase>, "Phrase cannot be empty"},
      {"enterprise", request("T", "", "p", uuid(ENTERPRISE_ID)), is<EnterpriseReadOnly>,
       "Enterprise snippets are read-only"},
      {"binding of another snippet", request("T", " ;sig\t"), is<BindingInUse>,
       "Binding ;sig is already in use"},
      {"unknown id", request("T", "", "p", uuid(UNKNOWN_ID)), is<SnippetGone>,
       "Snippet no longer exists"},
      {"identifier in title and phrase", request(ssn_title, ";x", "dob 01/02/1990"),
       is<IdentifierFound>,
       "Not saved: the title has what looks like a Social Security number on line 1. "
       "Remove it or use a made-up example."},
  };
  const std::string before = lib.dump();
  // The cases can share one library because each must leave it as it was; the dump is compared
  // after every case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save_in_own_transaction(lib.library(), c.request);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(c.refused_as(saved.error()));
    EXPECT_EQ(save_error_message(saved.error()), c.message);
    EXPECT_EQ(lib.dump(), before);
  }
  auto found = save_in_own_transaction(lib.library(), request(ssn_title, ";x", "dob 01/02/1990"));
  ASSERT_FALSE(found);
  // Must stop the test on a mismatch, since std::get throws when the variant holds another type.
  ASSERT_TRUE(is<IdentifierFound>(found.error()));
  EXPECT_EQ(std::get<IdentifierFound>(found.error()).field, "title");
}

// A field the guard cannot scan is refused as if it held an identifier; the
// cause travels with the error (the tool logs it), never into the reply.
TEST(Save, TextTheGuardCannotScanIsRefused) {
  TempLibrary lib;
  insert_binding(lib, insert_snippet(lib, {.title = "Other"}), ";sig");
  const std::string before = lib.dump();
  LogCapture log;

  identifier_guard::set_match_limit_cap_for_testing(100);
  // The long run of spaces after "ssn" makes the pattern take more matching steps than the cap of
  // 100 allows.
  auto saved = save_in_own_transaction(lib.library(),
                                       request("T", ";x", "ssn" + std::string(1000, ' ') + "x"));
  // Set back before the first ASSERT, which would return from the test early and leave the low cap
  // in force for later tests.
  identifier_guard::set_match_limit_cap_for_testing(0);

  ASSERT_FALSE(saved);
  ASSERT_TRUE(is<UncheckedText>(saved.error()));
  EXPECT_EQ(std::get<UncheckedText>(saved.error()).field, "phrase");
  EXPECT_EQ(save_error_message(saved.error()),
            "Not saved: the phrase could not be checked for patient identifiers. "
            "Nothing was saved.");
  EXPECT_EQ(std::get<UncheckedText>(saved.error()).cause.chain(),
            "identifier pattern 2 (Social Security number) failed: match limit exceeded");
  EXPECT_EQ(lib.dump(), before);
  EXPECT_THAT(log.messages(), ::testing::IsEmpty());
}

// The unique index on kind and value uses SQLite's default collation, which compares bytes, so
// ";sig" and ";SIG" can both be stored.
TEST(Save, BindingInAnotherLetterCaseIsAnotherBinding) {
  TempLibrary lib;
  insert_binding(lib, insert_snippet(lib, {}), ";sig");

  auto saved = save_in_own_transaction(lib.library(), request("T", ";SIG"));

  ASSERT_TRUE(saved) << save_error_message(saved.error());
  EXPECT_EQ(bindings_text(lib, to_string(saved->id)), "text:;SIG");
}

TEST(Save, UpdateKeepsSharedScopeAndWritesOtherScopesAsPersonal) {
  struct Case {
    const char* stored;
    const char* written;
  };
  // Only the exact text "shared" survives an update. Another letter case, an unknown scope and an
  // empty one are all rewritten as "personal".
  const Case cases[] = {
      {"shared", "shared"}, {"personal", "personal"}, {"Personal", "personal"},
      {"team", "personal"}, {"", "personal"},
  };
  TempLibrary lib;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto id = insert_snippet(lib, {.scope = c.stored});

    auto saved = save_in_own_transaction(lib.library(), request("T", "", "p", uuid(id)));

    ASSERT_TRUE(saved) << save_error_message(saved.error());
    EXPECT_EQ(lib.query_text("SELECT scope FROM snippets WHERE id = '" + id + "'"), c.written);
  }
}

TEST(Save, KeepsBindingsOfOtherKinds) {
  TempLibrary lib;
  auto id = insert_snippet(lib, {});
  insert_binding(lib, id, ";a");
  insert_binding(lib, id, "ctrl+k", "hotkey");

  // Only the text binding is exchanged: ";a" gives way to ";b" while the hotkey row stays.
  ASSERT_TRUE(save_in_own_transaction(lib.library(), request("T", ";b", "p", uuid(id))));
  EXPECT_EQ(bindings_text(lib, id), "hotkey:ctrl+k,text:;b");

  ASSERT_TRUE(save_in_own_transaction(lib.library(), request("T", "", "p", uuid(id))));
  EXPECT_EQ(bindings_text(lib, id), "hotkey:ctrl+k");
}

TEST(Save, FailedStatementRollsBackAndNamesTheBinding) {
  TempLibrary lib(
      "CREATE TRIGGER refuse BEFORE INSERT ON bindings WHEN NEW.value = ';x' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::string before = lib.dump();

  auto saved = save_in_own_transaction(lib.library(), request("T", ";x"));

  ASSERT_FALSE(saved);
  ASSERT_TRUE(is<StorageFailure>(saved.error()));
  // The chain holds the context and SQLite's cause, while save_error_message below gives only the
  // outer part.
  EXPECT_EQ(std::get<StorageFailure>(saved.error()).error.chain(),
            "binding ;x could not be saved: refused");
  EXPECT_EQ(save_error_message(saved.error()), "binding ;x could not be saved");
  EXPECT_EQ(lib.dump(), before);
  // Asks the library as well as the file, so that a snippet whose save was rolled back does not
  // linger in what the library lists.
  EXPECT_EQ(lib.library().list_snippets().value().size(), 0u);
}

// Another writer can take the binding between the uniqueness check and the
// insert; the unique index then refuses the insert and the whole save is
// rolled back. The trigger plays that writer, inside the save's transaction.
TEST(Save, BindingTakenAfterTheCheckRollsTheSaveBack) {
  TempLibrary lib;
  // The row the trigger inserts needs an existing snippet to refer to; otherwise the foreign key
  // would fail instead of the unique index.
  const std::string other = insert_snippet(lib, {.title = "Other"});
  lib.exec("CREATE TRIGGER race AFTER INSERT ON snippets WHEN NEW.title = 'T' BEGIN "
           "INSERT INTO bindings(id, snippet_id, kind, value, enabled) VALUES "
           "('aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa', '" + other + "', 'text', ';race', 1); END;");
  const std::string before = lib.dump();

  auto saved = save_in_own_transaction(lib.library(), request("T", ";race"));

  ASSERT_FALSE(saved);
  EXPECT_EQ(save_error_message(saved.error()), "binding ;race could not be saved");
  EXPECT_EQ(std::get<StorageFailure>(saved.error()).error.chain(),
            "binding ;race could not be saved: UNIQUE constraint failed: bindings.kind, "
            "bindings.value");
  // The trigger's own binding row is gone too, as it was written inside the transaction that was
  // rolled back.
  EXPECT_EQ(lib.dump(), before);
}

// A deferred foreign key is checked only at COMMIT, and a COMMIT refused for
// it leaves the transaction open. Left open, the next save would run inside
// it, report success and never be committed.
TEST(Save, FailedCommitIsRolledBackSoLaterSavesCommit) {
  TempLibrary lib(
      "CREATE TABLE audit (ref TEXT REFERENCES snippets(id) DEFERRABLE INITIALLY DEFERRED);"
      "CREATE TRIGGER dangle AFTER INSERT ON snippets WHEN NEW.title = 'dangling' "
      "BEGIN INSERT INTO audit VALUES ('nowhere'); END;");
  const std::string before = lib.dump();

  auto refused = save_in_own_transaction(lib.library(), request("dangling", ";d"));

  ASSERT_FALSE(refused);
  ASSERT_TRUE(is<StorageFailure>(refused.error()));
  // The failure comes from COMMIT and not from the binding's insert, so the message does not name
  // the binding.
  EXPECT_EQ(save_error_message(refused.error()), "FOREIGN KEY constraint failed");
  EXPECT_EQ(lib.dump(), before);

  auto saved = save_in_own_transaction(lib.library(), request("fine", ";f"));

  ASSERT_TRUE(saved) << save_error_message(saved.error());
  EXPECT_EQ(lib.query_text("SELECT group_concat(title) FROM snippets"), "fine");
  // The dangling row must have gone with the refused transaction; had that stayed open, the row
  // would still be there.
  EXPECT_EQ(lib.query_text("SELECT count(*) FROM audit"), "0");
  EXPECT_EQ(lib.library().list_snippets().value().size(), 1u);
}

// The library's own connection with a short busy timeout, so that waiting
// out another writer's lock takes moments.
SnippetLibrary library_with_busy_timeout(const std::filesystem::path& file, int ms) {
  auto u8 = file.u8string();
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(std::string(u8.begin(), u8.end()).c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Wrapped before the result is checked, because SQLite usually hands out a handle even when
  // opening fails, and that handle still has to be closed.
  SqliteConnection db(raw);
  EXPECT_EQ(rc, SQLITE_OK);
  sqlite3_busy_timeout(raw, ms);
  // Needed even though the file already has its tables: foreign key enforcement is set per
  // connection.
  EXPECT_TRUE(apply_schema(raw));
  return SnippetLibrary(std::move(db));
}

TEST(Save, FailsCleanlyWhileAnotherConnectionHoldsTheWriteLock) {
  TempLibrary lib;
  auto id = insert_snippet(lib, {.title = "Old"});
  const std::string before = lib.dump();
  SnippetLibrary library = library_with_busy_timeout(lib.path(), 50);
  // Takes the write lock at once, without writing anything, and holds it until the ROLLBACK below.
  lib.exec("BEGIN IMMEDIATE");

  auto updated = save_in_own_transaction(library, request("New", ";new", "p", uuid(id)));
  auto created = save_in_own_transaction(library, request("Another", ""));

  // Comes before the assertions so that a failing one cannot leave the lock held.
  lib.exec("ROLLBACK");
  ASSERT_FALSE(updated);
  EXPECT_EQ(save_error_message(updated.error()), "database is locked");
  ASSERT_FALSE(created);
  EXPECT_EQ(save_error_message(created.error()), "database is locked");
  EXPECT_EQ(lib.dump(), before);
  // The same update goes through once the lock is gone, so the two failed saves left no open
  // transaction behind on this connection.
  EXPECT_TRUE(save_in_own_transaction(library, request("New", ";new", "p", uuid(id))));
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
