/*
 * Keeps a second SQLite connection busy on a thread of its own, so that the server under test
 * meets competing writes. run() sleeps until allow() gives it credit, hold() asks for an open
 * transaction, or stop() ends it. Credit is spent in free_transaction(), a hold in
 * held_transaction(); both make contested changes through open_contested() followed by
 * commit_contested(). mutex_ guards the handshake, while slots, counters and results belong to the
 * thread, so the results are read after stop() has joined it.
 */
#include "e2e/other_writer.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <utility>

#include "core/storage/library.h"
#include "support/temp_library.h"

namespace lumaket::testing {
namespace {

// For n = 3 both rows get title 'pair 3', replacement 'pair 3 body 3' and category PairOdd. BEGIN
// IMMEDIATE takes the write lock before the first UPDATE, so waiting for another writer happens
// there and not halfway.
std::string pair_sql(int n) {
  const std::string counter = std::to_string(n);
  const std::string category = n % 2 == 0 ? "PairEven" : "PairOdd";
  std::string sql = "BEGIN IMMEDIATE;";
  // Two statements, one per row: a reader that could see between them would
  // find the pair split.
  for (const char* id : OtherWriter::PAIR_IDS) {
    sql += "UPDATE snippets SET title = 'pair " + counter + "', replacement = 'pair " + counter +
           " body " + counter + "', category = '" + category + "', version = version + 1 " +
           "WHERE id = '" + id + "';";
  }
  return sql + "COMMIT;";
}

std::string churn_insert_sql(int slot) {
  const std::string id = OtherWriter::churn_id(slot);
  return "BEGIN IMMEDIATE;"
         "INSERT INTO snippets(id, title, category, replacement, scope, enabled, favorite, "
         "version, updated_at) VALUES ('" +
         id + "', 'churn " + std::to_string(slot) + "', 'Churn', 'churn " + std::to_string(slot) +
         " v0', 'personal', 1, 0, 1, 0);"
         "INSERT INTO bindings(id, snippet_id, kind, value, enabled) VALUES "
         "('eeeeeeee-0000-4000-8000-0000000000b" +
         std::to_string(slot) + "', '" + id + "', 'text', '" + OtherWriter::churn_binding(slot) +
         "', 1);"
         "COMMIT;";
}

// Four and eight hex digits fill the last group of a UUID after a 24-character prefix: high 2 and
// low 17 give 000200000011.
std::string hex_id(const char* prefix, unsigned high, unsigned long low) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%04x%08lx", prefix, high, low);
  return text;
}

std::string snippet_update(const std::string& id, const std::string& assignments) {
  return "UPDATE snippets SET " + assignments + ", version = version + 1 WHERE id = '" + id + "';";
}

}  // namespace

std::string OtherWriter::pool_binding(int index) { return ";k" + std::to_string(index); }

std::string OtherWriter::churn_id(int slot) {
  return "eeeeeeee-0000-4000-8000-0000000000c" + std::to_string(slot);
}

std::string OtherWriter::churn_binding(int slot) { return ";w" + std::to_string(slot); }

std::string OtherWriter::prepare(const std::filesystem::path& file) {
  // N = 0 is even, hence PairEven. pair_counter_ also starts at 0 and is raised before use, so the
  // writer's first rewrite is N = 1.
  std::string sql =
      "INSERT INTO categories(name) VALUES ('PairEven'), ('PairOdd');"
      "INSERT INTO snippets(id, title, category, replacement, scope, enabled, favorite, version, "
      "updated_at) VALUES ";
  // By position, not by comparing pointers: two uses of one string literal
  // need not share an address (AddressSanitizer builds don't merge them).
  for (std::size_t i = 0; i < std::size(PAIR_IDS); ++i) {
    sql += std::string(i == 0 ? "" : ",") + "('" + PAIR_IDS[i] +
           "', 'pair 0', 'PairEven', 'pair 0 body 0', 'personal', 1, 0, 1, 0)";
  }
  return exec_on_file(file, sql);
}

OtherWriter::OtherWriter(std::filesystem::path file, unsigned seed)
    : file_(std::move(file)), random_(seed) {}

OtherWriter::~OtherWriter() { stop(); }

// Meant to be called once per object: assigning over a running thread would terminate the program,
// and stopping_ is not reset after stop().
void OtherWriter::start() {
  thread_ = std::thread([this] { run(); });
}

void OtherWriter::allow(int transactions) {
  {
    std::lock_guard lock(mutex_);
    allowed_ += transactions;
  }
  wake_.notify_one();
}

// May run twice, by the caller and then the destructor, as joinable() is false after the first
// join. The mutex is released before joining because run() needs it to see stopping_. A
// transaction being held open is still committed first.
void OtherWriter::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  opened_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool OtherWriter::transaction(sqlite3* db, const std::string& sql, bool may_yield) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  const std::string text = message != nullptr ? message : "";
  sqlite3_free(message);
  if (rc == SQLITE_OK) {
    ++committed_;
    return true;
  }
  // sqlite3_exec stops at the first failing statement, so a failure before the COMMIT leaves the
  // transaction open. If BEGIN itself failed there is nothing to roll back.
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  // Only a binding value the server holds may stop the writer; any other
  // failure (a lock held past the busy timeout above all) is a finding.
  if (may_yield && (rc & 0xff) == SQLITE_CONSTRAINT) {
    ++yielded_;
  } else {
    problems_.push_back(text + " in " + sql);
  }
  return false;
}

// Rolls back after `sql` failed; a binding held elsewhere (when `yields`) is
// the writer giving way, anything else a finding. Always false.
bool OtherWriter::fail_statement(sqlite3* db, const std::string& sql, bool yields) {
  // Code and message are read first, since the ROLLBACK replaces the connection's last error.
  const int code = sqlite3_extended_errcode(db);
  const std::string text = sqlite3_errmsg(db);
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  if (yields && (code & 0xff) == SQLITE_CONSTRAINT) {
    ++yielded_;
  } else {
    problems_.push_back(text + " in " + sql);
  }
  return false;
}

// One change of a contested snippet, chosen at random; every one raises the
// version, as the desktop application's edits do.
std::string OtherWriter::contested_change(const SnippetState& before, std::string& kind) {
  const std::string n = std::to_string(++counter_);
  const bool hidden =
      before.scope == "enterprise" || before.category == "Clinical" || !before.enabled;
  // A hidden row is shown again two times in three; otherwise it goes through the draw below like
  // a visible one.
  if (hidden && random_() % 3 != 0) {
    kind = "show";
    const char* scope = random_() % 2 == 0 ? "shared" : "personal";
    return snippet_update(
        before.id, std::string("scope = '") + scope + "', category = 'Contest', enabled = 1");
  }
  // Renames and rebindings four times in ten, each way of hiding once.
  switch (random_() % 10) {
    case 0:
    case 1:
      kind = "rename";
      return snippet_update(before.id, "title = 'other " + n + "'");
    case 2:
    case 3:
      kind = "rephrase";
      return snippet_update(before.id, "replacement = 'other " + n + "'");
    case 4:
      kind = "delete";
      return "DELETE FROM snippets WHERE id = '" + before.id + "';";
    case 5:
      kind = "enterprise";
      return snippet_update(before.id, "scope = 'enterprise', title = 'other " + n + " ent'");
    case 6:
      kind = "clinical";
      return snippet_update(before.id, "category = 'Clinical'");
    case 7:
      kind = "disable";
      return snippet_update(before.id, "enabled = 0");
    default:
      kind = "binding";
      // Reached for draws 8 and 9. Assigning favorite to itself only serves to raise the version,
      // because the binding lives in another table. The old text binding goes first, so that
      // drawing the value the snippet already has, such as ;k2 for ;k2, does not collide with
      // itself.
      return snippet_update(before.id, "favorite = favorite") +
             "DELETE FROM bindings WHERE kind = 'text' AND snippet_id = '" + before.id +
             "'; INSERT INTO bindings(id, snippet_id, kind, value, enabled) VALUES ('" +
             hex_id("eeeeeeee-0000-4000-8001-", 0, static_cast<unsigned long>(counter_)) + "', '" +
             before.id + "', 'text', '" +
             pool_binding(static_cast<int>(random_() % POOL_BINDINGS)) + "', 1);";
  }
}

bool OtherWriter::open_contested(sqlite3* db, OtherCommit& commit) {
  open_slot_ = static_cast<int>(random_() % CONTESTED_SLOTS);
  // With the write lock taken here, no other connection can change the row between reading
  // `before` and committing.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail_statement(db, "BEGIN IMMEDIATE", false);
  }
  std::string sql;
  if (current_[open_slot_].empty()) {
    commit.kind = "create";
    // generation_ rises even if the insert then fails, so an id is not handed out twice.
    commit.id = hex_id("dddddddd-0000-4000-8000-", static_cast<unsigned>(open_slot_),
                       static_cast<unsigned long>(++generation_));
    sql =
        "INSERT INTO snippets(id, title, category, replacement, scope, enabled, favorite, "
        "version, updated_at) VALUES ('" +
        commit.id + "', 'contest " + commit.id.substr(24) +
        "', 'Contest', 'contest phrase', 'personal', 1, 0, 1, 0);";
  } else {
    commit.id = current_[open_slot_];
    commit.before = stored_state(db, commit.id);
    if (!commit.before)
      return fail_statement(db, "a contested snippet vanished: " + commit.id, false);
    sql = contested_change(*commit.before, commit.kind);
  }
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail_statement(db, sql, commit.kind == "binding");
  }
  commit.after = stored_state(db, commit.id);
  return true;
}

void OtherWriter::commit_contested(sqlite3* db, OtherCommit commit) {
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail_statement(db, "COMMIT", false);
    return;
  }
  // The slots change only after COMMIT has succeeded; any earlier, a failure would leave current_
  // naming a snippet that was not stored.
  ++committed_;
  if (commit.kind == "create") {
    current_[open_slot_] = commit.id;
    // contested_ids() reads created_ while the writer runs. The caller must not hold mutex_ here,
    // as it is not recursive.
    std::lock_guard lock(mutex_);
    created_.push_back(commit.id);
  }
  if (commit.kind == "delete") current_[open_slot_].clear();
  commits_.push_back(std::move(commit));
}

std::string OtherWriter::hold() {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [this] { return stopping_ || !hold_wanted_; });
  if (stopping_) return "";
  hold_wanted_ = true;
  wake_.notify_one();
  opened_.wait(lock, [this] { return stopping_ || holding_; });
  // holding_ is set even when the transaction failed, so release() is due after that empty id too;
  // until then the writer stays parked.
  return holding_ ? held_id_ : "";
}

void OtherWriter::release() {
  {
    std::lock_guard lock(mutex_);
    // The flag preserves a release that arrives before the writer starts waiting. Set without a
    // hold pending, it would let the next held transaction commit without waiting.
    released_ = true;
  }
  wake_.notify_one();
}

std::vector<std::string> OtherWriter::contested_ids() {
  std::lock_guard lock(mutex_);
  return created_;
}

// Enters with `lock` held and leaves with it held; the transaction itself
// runs without it, so hold() and release() never wait on SQLite.
void OtherWriter::held_transaction(sqlite3* db, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  OtherCommit commit;
  const bool open = open_contested(db, commit);
  lock.lock();
  held_id_ = open ? commit.id : "";
  holding_ = true;
  opened_.notify_all();
  wake_.wait(lock, [this] { return stopping_ || released_; });
  lock.unlock();
  if (open) {
    // The other program's remaining work inside its transaction: long
    // enough for the request just sent to reach the server and find the
    // lock taken; the checks hold whatever the interleaving turns out to be.
    std::this_thread::sleep_for(std::chrono::milliseconds(random_() % 8));
    commit_contested(db, std::move(commit));
  }
  lock.lock();
  // Cleared together under the lock: hold_wanted_ admits the next hold(), and a leftover released_
  // would end its wait at once.
  holding_ = released_ = hold_wanted_ = false;
  opened_.notify_all();
}

void OtherWriter::free_transaction(sqlite3* db) {
  // 0 to 2 rewrite the pair, 3 to 5 change a contested snippet, 6 to 9 work on a churn slot.
  const unsigned pick = random_() % 10;
  if (pick < 3) {
    transaction(db, pair_sql(++pair_counter_), false);
    return;
  }
  if (pick < 6) {
    OtherCommit commit;
    if (open_contested(db, commit)) commit_contested(db, std::move(commit));
    return;
  }
  const int slot = static_cast<int>(random_() % CHURN_SLOTS);
  const std::string id = churn_id(slot);
  if (!present_[slot]) {
    // Stays false when the server holds the binding value, so a later draw of the slot tries the
    // insert again.
    present_[slot] = transaction(db, churn_insert_sql(slot), true);
  } else if (random_() % 2 == 0) {
    present_[slot] = !transaction(
        db, "BEGIN IMMEDIATE; DELETE FROM snippets WHERE id = '" + id + "'; COMMIT;", false);
  } else {
    transaction(db,
                "BEGIN IMMEDIATE; UPDATE snippets SET replacement = 'churn " +
                    std::to_string(slot) + " v" + std::to_string(++churn_counter_) +
                    "' WHERE id = '" + id + "'; COMMIT;",
                false);
  }
}

void OtherWriter::run() {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file_.string().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // Wrapped before rc is tested, because sqlite3_open_v2 usually hands back a handle even when it
  // fails, and that one has to be closed too.
  storage::SqliteConnection db(raw);
  if (rc != SQLITE_OK) {
    problems_.push_back("cannot open the library");
    return;
  }
  sqlite3_busy_timeout(raw, storage::BUSY_TIMEOUT_MS);
  // Cascading deletes keep the writer's bindings with its snippets; its
  // commits need not survive a power cut.
  sqlite3_exec(raw, "PRAGMA foreign_keys = ON; PRAGMA synchronous = OFF", nullptr, nullptr,
               nullptr);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || (hold_wanted_ && !holding_) || allowed_ > 0; });
    if (stopping_) return;
    // A hold goes before waiting credit and spends none of it.
    if (hold_wanted_ && !holding_) {
      held_transaction(raw, lock);
      continue;
    }
    --allowed_;
    lock.unlock();
    free_transaction(raw);
    lock.lock();
  }
}

}  // namespace lumaket::testing
