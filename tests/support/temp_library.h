#ifndef LUMAKET_TESTS_SUPPORT_TEMP_LIBRARY_H_
#define LUMAKET_TESTS_SUPPORT_TEMP_LIBRARY_H_

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/storage/library.h"
#include "core/storage/sqlite_handle.h"

namespace lumaket::testing {

// The way a comparison reads: from the snapshot wherever it can answer, or
// through the statements, the reference.
inline storage::ReadPath comparison_path(bool from_snapshot) {
  return from_snapshot ? storage::ReadPath::SnapshotAlways : storage::ReadPath::Statements;
}

// A new, empty folder under the system's temporary folder; removed with
// everything in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An empty file opened for reading and writing in binary mode, in a
// temporary folder of its own; closed and removed with the object. Stands in
// for tmpfile(), which on Windows creates its file in the root of the
// current drive, where a user may not write.
class ScratchFile {
 public:
  ScratchFile();
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  std::FILE* get() const { return file_; }

 private:
  TempFolder folder_;
  std::FILE* file_ = nullptr;
};

// A version-1 library file "lumaket.db" in a fresh temporary folder, opened
// through open_snippet_database, plus a second connection of its own for
// arranging rows and inspecting the file behind the library's back. The
// second connection stays open for the fixture's life, so a transaction begun
// with exec("BEGIN IMMEDIATE") holds its lock until exec("ROLLBACK") or the
// end of the fixture.
class TempLibrary {
 public:
  TempLibrary();
  // Same, then `setup_sql` executed on the second connection.
  explicit TempLibrary(std::string_view setup_sql);
  ~TempLibrary();
  TempLibrary(const TempLibrary&) = delete;
  TempLibrary& operator=(const TempLibrary&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  // When opening failed (a test failure has been recorded), a library on a
  // bare connection whose every call fails cleanly.
  storage::SnippetLibrary& library() { return *library_; }

  // Runs `sql` (any number of statements) on the second connection; records
  // a test failure on error.
  void exec(std::string_view sql);
  // The first column of the first row as text, "" when there is no row or
  // the value is NULL; second connection. Records a test failure on error.
  std::string query_text(std::string_view sql);
  // Every table's rows (sorted by all columns) and user_version, one line a
  // row with typed values; equal dumps mean equal contents.
  std::string dump();

  // The raw second connection, for tests that need SQLite directly.
  sqlite3* second_connection() const { return second_.get(); }

 private:
  TempFolder folder_;
  std::filesystem::path path_;
  std::unique_ptr<storage::SnippetLibrary> library_;
  storage::SqliteConnection second_;
};

// A snippet row; the defaults keep tests short.
struct SnippetRow {
  std::string id = "";  // empty: a random lowercase UUID is generated
  std::string title = "T";
  std::string category = "Work";
  std::string phrase = "p";
  std::string scope = "personal";
  int enabled = 1;
  int favorite = 0;
};

// Inserts `row` (version 1, updated_at 0) on the second connection and
// returns its id text.
std::string insert_snippet(TempLibrary& lib, const SnippetRow& row);

// Inserts a binding with a random id on the second connection.
void insert_binding(TempLibrary& lib, std::string_view snippet_id, std::string_view value,
                    std::string_view kind = "text", int enabled = 1);

// `sql` run on its own connection to `file`; the first failure's message, or
// "" when every statement succeeded.
std::string exec_on_file(const std::filesystem::path& file, std::string_view sql);

// The first column of the first row of `sql` on its own connection to
// `file`, as text ("" when there is no row or the value is NULL).
std::string query_file_text(const std::filesystem::path& file, std::string_view sql);

// The byte contents of `file` ("" when it cannot be read).
std::string read_file_bytes(const std::filesystem::path& file);

// The snippets of a read's answer, in order, or its error: whole rows to
// compare.
Result<std::vector<storage::Snippet>> snippets_of(Result<storage::SnippetMatches> matches);

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_SUPPORT_TEMP_LIBRARY_H_
