#ifndef LUMAKET_CORE_STORAGE_WRITE_TRANSACTION_H_
#define LUMAKET_CORE_STORAGE_WRITE_TRANSACTION_H_

#include <string_view>

#include "core/error.h"
#include "core/storage/library.h"

namespace lumaket::storage {

// One write to the library, decided and written under one lock: from begin()
// until commit() or destruction, the transaction holds the library's lock
// and SQLite's write lock ("BEGIN IMMEDIATE"), so no other process can write
// the file in between. Everything a save decides on (does the snippet exist,
// may assistants see it, who owns a binding) is read through the library
// while the transaction is held, and so is the state that the save writes
// over. The library's operations called meanwhile run inside it, and
// SnippetLibrary::save writes in it.
//
// Never held across requests: the owner is one tool call. A move of the
// file found while the transaction lives (by begin(), a read inside it or
// commit()) makes commit() fail; the library's connection is closed once
// the transaction has been rolled back and destroyed.
class WriteTransaction {
 public:
  // Takes both locks, then checks that the file is still the one at the
  // library's path (it may have been replaced while BEGIN waited for another
  // writer) and one this build may write. Fails with SQLite's error (after
  // the busy timeout: "database is locked"), with LIBRARY_MOVED_MESSAGE, or
  // with the newer-schema error of check_schema_version; nothing is held
  // then.
  static Result<WriteTransaction> begin(SnippetLibrary& library);

  WriteTransaction(WriteTransaction&& other) noexcept;
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  // Rolls back unless committed. Allocates nothing unless the rollback
  // fails, and then only to log it, which is given up rather than let
  // std::bad_alloc leave a destructor.
  ~WriteTransaction();

  // Commits, once more after checking that the file is still the one at the
  // library's path. On failure the transaction is rolled back (a COMMIT that
  // SQLite refuses may leave it open) and LIBRARY_MOVED_MESSAGE or SQLite's
  // error returned. On success nothing is allocated through operator new
  // (the caller may have promised the commit already), and the journal's
  // frames are then moved into the library file and the journal truncated,
  // as far as that can be done at once: never waiting for another program's
  // lock, and never failing or undoing the commit.
  Result<void> commit();

  // Whether the transaction is still open: neither committed, rolled back
  // nor moved from.
  bool active() const { return db_ != nullptr; }

  // Rolls back after the failure `failure` names. A rollback that fails too
  // is logged as "rollback failed after <failure>: <SQLite message>", since
  // the caller reports the first failure.
  void roll_back(std::string_view failure);

 private:
  WriteTransaction(SnippetLibrary::Hold hold, SnippetLibrary& library, sqlite3* db);

  // The library's lock, and its connection kept open, until the
  // transaction is destroyed: a move found meanwhile closes the connection
  // only after the rollback.
  SnippetLibrary::Hold hold_;
  SnippetLibrary* library_;
  sqlite3* db_ = nullptr;  // null once committed, rolled back or moved from
};

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_WRITE_TRANSACTION_H_
