#include "e2e/other_writer.h"

#include <random>
#include <utility>

#include "core/storage/library.h"
#include "support/temp_library.h"

namespace lumaket::testing {
namespace {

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

}  // namespace

std::string OtherWriter::churn_id(int slot) {
  return "eeeeeeee-0000-4000-8000-0000000000c" + std::to_string(slot);
}

std::string OtherWriter::churn_binding(int slot) { return ";w" + std::to_string(slot); }

std::string OtherWriter::prepare(const std::filesystem::path& file) {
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
    : file_(std::move(file)), seed_(seed) {}

OtherWriter::~OtherWriter() { stop(); }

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

void OtherWriter::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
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

void OtherWriter::run() {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file_.string().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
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
  std::mt19937 random(seed_);
  bool present[CHURN_SLOTS] = {};
  int pair_counter = 0, churn_counter = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || allowed_ > 0; });
      if (stopping_) return;
      --allowed_;
    }
    if (random() % 5 < 2) {
      transaction(raw, pair_sql(++pair_counter), false);
      continue;
    }
    const int slot = static_cast<int>(random() % CHURN_SLOTS);
    const std::string id = churn_id(slot);
    if (!present[slot]) {
      present[slot] = transaction(raw, churn_insert_sql(slot), true);
    } else if (random() % 2 == 0) {
      present[slot] = !transaction(
          raw, "BEGIN IMMEDIATE; DELETE FROM snippets WHERE id = '" + id + "'; COMMIT;", false);
    } else {
      transaction(raw,
                  "BEGIN IMMEDIATE; UPDATE snippets SET replacement = 'churn " +
                      std::to_string(slot) + " v" + std::to_string(++churn_counter) +
                      "' WHERE id = '" + id + "'; COMMIT;",
                  false);
    }
  }
}

}  // namespace lumaket::testing
