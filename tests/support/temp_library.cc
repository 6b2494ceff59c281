/*
 * Builds throwaway SQLite files for tests and reads them back, reporting setup failures through
 * gtest while handing callers a value they can carry on with. A fixture copies a library file
 * prepared once per process, lets the real opening code take it, then opens a second connection
 * that arranges rows and dumps contents. The insert helpers go through that second connection,
 * while the helpers taking a file path open a short-lived connection of their own. Cleanup follows
 * ownership: connections and files close first, then the folder that holds them is deleted.
 */
#include "support/temp_library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "core/uuid.h"

namespace lumaket::testing {
namespace {

std::string utf8_path(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

std::string random_id() {
  auto id = random_uuid_v4();
  if (!id) {
    ADD_FAILURE() << "random_uuid_v4: " << id.error().chain();
    return "00000000-0000-4000-8000-000000000000";
  }
  return to_string(*id);
}

storage::SqliteConnection open_raw(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(utf8_path(file).c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The handle is wrapped before the result code is looked at, because SQLite usually hands back a
  // handle even when opening fails and that handle must still be closed.
  storage::SqliteConnection db(raw);
  if (rc != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << utf8_path(file) << ": "
                  << (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return db;
  }
  // The library under test holds its own connection to the same file, so a lock it has at this
  // moment is waited for instead of failing the statement at once.
  sqlite3_busy_timeout(raw, storage::BUSY_TIMEOUT_MS);
  return db;
}

// The length is passed along, so the view needs no terminating NUL. Just the first statement in
// the text is compiled. On an error the result is empty, which callers test before they bind or
// step.
storage::SqliteStatement prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  storage::SqliteStatement stmt(raw);
  if (rc != SQLITE_OK) ADD_FAILURE() << "prepare " << sql << ": " << sqlite3_errmsg(db);
  return stmt;
}

void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call. insert_binding relies on this: it
  // binds a temporary id string that is gone before the statement is stepped.
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void step_to_done(sqlite3* db, sqlite3_stmt* stmt) {
  if (stmt == nullptr) return;
  if (sqlite3_step(stmt) != SQLITE_DONE) ADD_FAILURE() << "step: " << sqlite3_errmsg(db);
}

// One value in a form that tells the storage classes apart, so that a text
// "1" and an integer 1 never dump alike.
std::string dump_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT: {
      char buffer[40];
      // Seventeen significant digits tell any two different doubles apart, and the trailing r
      // marks a real: 1.0 dumps as 1r, while the integer 1 dumps as 1.
      std::snprintf(buffer, sizeof buffer, "%.17gr", sqlite3_column_double(stmt, column));
      return buffer;
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
      std::string out = "x'";
      static constexpr char HEX[] = "0123456789abcdef";
      // The byte 0x0a becomes 0a, high half first. An empty blob may come back as a null pointer,
      // but its length of 0 keeps the loop from touching it and gives x''.
      for (int i = 0; i < sqlite3_column_bytes(stmt, column); ++i) {
        out += HEX[bytes[i] >> 4];
        out += HEX[bytes[i] & 15];
      }
      return out + "'";
    }
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      std::string out = "'";
      // The loop goes by byte count, so a NUL inside the text does not cut the dump short. Quotes
      // are doubled: it's becomes 'it''s'. The text is fetched before its size so that the size
      // counts UTF-8 bytes.
      for (int i = 0; i < sqlite3_column_bytes(stmt, column); ++i) {
        if (text[i] == '\'') out += '\'';
        out += text[i];
      }
      return out + "'";
    }
  }
}

std::vector<std::string> dump_table(sqlite3* db, const std::string& table) {
  // A table name cannot be bound as a parameter, so it is quoted as an identifier with inner
  // quotes doubled: a"b becomes "a""b".
  std::string quoted = "\"";
  for (char c : table) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  auto stmt = prepare(db, "SELECT * FROM " + quoted + "\"");
  std::vector<std::string> rows;
  if (!stmt) return rows;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    std::string row = table;
    for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
      row += '|';
      row += dump_value(stmt.get(), i);
    }
    rows.push_back(std::move(row));
  }
  // Sorting the finished lines removes any dependence on insertion order or row ids. Duplicate
  // rows stay, so their number still counts in a comparison.
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string first_text(sqlite3* db, std::string_view sql) {
  auto stmt = prepare(db, sql);
  if (!stmt) return "";
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return "";
  if (rc != SQLITE_ROW) {
    ADD_FAILURE() << "query " << sql << ": " << sqlite3_errmsg(db);
    return "";
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  if (text == nullptr) return "";
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 0)));
}

// A version-1 library made once per process. Each TempLibrary starts from a
// copy of it: initialising a library commits several times, and the syncs
// would otherwise dominate the tests' running time. The copy is still opened
// through open_snippet_database, which then finds nothing to do.
const std::filesystem::path& template_library() {
  static TempFolder folder;
  static const std::filesystem::path file = [] {
    auto path = folder.path() / "template.db";
    // The opened library is a temporary that is destroyed once this condition has been evaluated,
    // so its connection is gone before anyone copies the file. An empty path signals failure and
    // makes TempLibrary skip the copy.
    if (folder.path().empty() || !storage::open_snippet_database(utf8_path(path))) return std::filesystem::path();
    return path;
  }();
  return file;
}

}  // namespace

TempFolder::TempFolder() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("lumaket-test-" + random_id());
    // create_directory returns false when the name already exists, which leads to another attempt
    // with a new id. path_ is therefore set just for a folder this object created, and the
    // destructor may delete it with its contents.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary folder under " << utf8_path(base);
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

ScratchFile::ScratchFile() {
  if (folder_.path().empty()) return;
  const std::filesystem::path path = folder_.path() / "scratch";
#ifdef _WIN32
  file_ = _wfopen(path.c_str(), L"w+b");
#else
  file_ = std::fopen(path.c_str(), "w+b");
#endif
  if (file_ == nullptr) ADD_FAILURE() << "cannot create " << utf8_path(path);
}

ScratchFile::~ScratchFile() {
  // The destructor body runs before folder_ is destroyed, so the file is closed by the time its
  // folder is removed.
  if (file_ != nullptr) std::fclose(file_);
}

TempLibrary::TempLibrary() : path_(folder_.path() / "lumaket.db") {
  std::error_code ec;
  if (!template_library().empty()) std::filesystem::copy_file(template_library(), path_, ec);
  auto opened = storage::open_snippet_database(utf8_path(path_));
  if (opened) {
    library_ = std::move(*opened);
  } else {
    ADD_FAILURE() << "open_snippet_database: " << opened.error().chain();
    library_ = std::make_unique<storage::SnippetLibrary>(open_raw(folder_.path() / "bare.db"));
  }
  // Opened after the library, so this connection meets a file that open_snippet_database has
  // already dealt with.
  second_ = open_raw(path_);
  // Rows arranged by a test need not survive a power cut.
  if (second_) sqlite3_exec(second_.get(), "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
}

// The delegated constructor has finished by the time exec runs, so the second connection has been
// set up.
TempLibrary::TempLibrary(std::string_view setup_sql) : TempLibrary() { exec(setup_sql); }

TempLibrary::~TempLibrary() {
  // The connections go before the folder: an open file cannot be removed on
  // every platform.
  library_.reset();
  second_.reset();
}

void TempLibrary::exec(std::string_view sql) {
  if (!second_) return;
  char* message = nullptr;
  // sqlite3_exec wants a NUL-terminated string, which a view does not promise, hence the copy. A
  // NUL inside the SQL would end it there.
  std::string text(sql);
  if (sqlite3_exec(second_.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    ADD_FAILURE() << "exec " << sql << ": " << (message ? message : "unknown error");
  }
  sqlite3_free(message);
}

std::string TempLibrary::query_text(std::string_view sql) {
  return second_ ? first_text(second_.get(), sql) : "";
}

std::string TempLibrary::dump() {
  if (!second_) return "";
  // Everything here is read through the second connection, so a transaction still open on it shows
  // its uncommitted changes in the dump.
  std::string out = "user_version=" + query_text("PRAGMA user_version") + "\n";
  auto tables = prepare(second_.get(),
                        "SELECT name FROM sqlite_master WHERE type = 'table' "
                        "AND name NOT LIKE 'sqlite_%' ORDER BY name");
  if (!tables) return out;
  std::vector<std::string> names;
  while (sqlite3_step(tables.get()) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(tables.get(), 0)));
  }
  for (const auto& name : names) {
    out += "table " + name + "\n";
    for (const auto& row : dump_table(second_.get(), name)) out += row + "\n";
  }
  return out;
}

std::string insert_snippet(TempLibrary& lib, const SnippetRow& row) {
  std::string id = row.id.empty() ? random_id() : row.id;
  auto stmt = prepare(lib.second_connection(),
                      "INSERT INTO snippets(id, title, category, replacement, scope, enabled, "
                      "favorite, version, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, 0)");
  if (!stmt) return id;
  bind_text(stmt.get(), 1, id);
  bind_text(stmt.get(), 2, row.title);
  bind_text(stmt.get(), 3, row.category);
  // The phrase field lands in the column named replacement; the other fields share their column's
  // name.
  bind_text(stmt.get(), 4, row.phrase);
  bind_text(stmt.get(), 5, row.scope);
  sqlite3_bind_int(stmt.get(), 6, row.enabled);
  sqlite3_bind_int(stmt.get(), 7, row.favorite);
  step_to_done(lib.second_connection(), stmt.get());
  // The id is returned even if the insert failed, since that failure has already been recorded.
  return id;
}

void insert_binding(TempLibrary& lib, std::string_view snippet_id, std::string_view value,
                    std::string_view kind, int enabled) {
  auto stmt = prepare(lib.second_connection(),
                      "INSERT INTO bindings(id, snippet_id, kind, value, enabled) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!stmt) return;
  bind_text(stmt.get(), 1, random_id());
  bind_text(stmt.get(), 2, snippet_id);
  bind_text(stmt.get(), 3, kind);
  bind_text(stmt.get(), 4, value);
  sqlite3_bind_int(stmt.get(), 5, enabled);
  step_to_done(lib.second_connection(), stmt.get());
}

// An SQL error is returned, not recorded as a test failure, so a test can expect one. Execution
// stops at the first failing statement, and earlier ones keep their effect unless the SQL opened a
// transaction, which is rolled back when this connection closes.
std::string exec_on_file(const std::filesystem::path& file, std::string_view sql) {
  auto db = open_raw(file);
  if (!db) return "cannot open";
  char* message = nullptr;
  std::string text(sql);
  std::string result;
  if (sqlite3_exec(db.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    result = message ? message : "unknown error";
  }
  sqlite3_free(message);
  return result;
}

std::string query_file_text(const std::filesystem::path& file, std::string_view sql) {
  // A fresh connection sees committed data, unlike TempLibrary::query_text, which also sees what
  // its own open transaction has changed.
  auto db = open_raw(file);
  return db ? first_text(db.get(), sql) : "";
}

std::string read_file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An answer with no matches gives an empty vector, which stays distinct from an error. The matches
// are taken by value, so they live until each one has been turned into a snippet.
Result<std::vector<storage::Snippet>> snippets_of(Result<storage::SnippetMatches> matches) {
  if (!matches) return std::unexpected(std::move(matches.error()));
  std::vector<storage::Snippet> snippets;
  snippets.reserve(matches->size());
  for (std::size_t i = 0; i < matches->size(); ++i) snippets.push_back(matches->snippet(i).to_snippet());
  return snippets;
}

}  // namespace lumaket::testing
