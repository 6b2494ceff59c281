#ifndef LUMAKET_BENCH_DRIVER_CHAOS_LEDGER_H_
#define LUMAKET_BENCH_DRIVER_CHAOS_LEDGER_H_

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

// What the chaos soak's client was promised about the library file, and
// the comparison of those promises with the file. The client's snippets are
// the rows whose phrase begins with CLIENT_MARK (chaos_changes.h) followed
// by the number of the save that wrote it; nothing else writes such a
// phrase, so a row of that kind that no acknowledged save made is a save
// that was refused, or never answered, and still left something behind.
namespace lumaket::bench {

// FNV-1a of `bytes`, continued from `hash` (a previous call's result, for
// text read in parts).
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ULL);

// A client snippet as a reply promises it or the file holds it. Phrases run
// to 50 MB, so a phrase is kept as its length, hash and first bytes.
struct ClientSnippet {
  std::string id, title, category, scope = "personal";
  bool enabled = true;
  bool favorite = false;
  std::int64_t version = 1;
  std::string binding;  // its text bindings joined by blanks; "" for none
  std::size_t phrase_bytes = 0;
  std::uint64_t phrase_hash = 0;
  std::string phrase_head;  // the first bytes, which carry the save's mark

  bool operator==(const ClientSnippet&) const = default;
};

std::string describe(const ClientSnippet& snippet);
void set_phrase(ClientSnippet& snippet, std::string_view phrase);
// Whether the tools show it: enabled, not enterprise, not clinical.
bool visible(const ClientSnippet& snippet);

// The client snippets the file holds, by id.
Result<std::map<std::string, ClientSnippet>> read_client_rows(sqlite3* db);
// The row of that id, client's or not, or none.
Result<std::optional<ClientSnippet>> read_row(sqlite3* db, const std::string& id);

class Ledger {
 public:
  // An acknowledged save: from now on the file holds `snippet` exactly.
  void promise(ClientSnippet snippet);
  // A save whose reply never came: the file holds `before` (none for a
  // create) or `after`; a create's `after` has no id yet and is found by
  // its `mark`, the start of its phrase.
  void unknown(std::optional<ClientSnippet> before, ClientSnippet after, std::string mark);
  // A refused create, named by `mark`: no row may carry it.
  void refused_create(std::string mark, std::string summary);

  const ClientSnippet* find(const std::string& id) const;
  const std::map<std::string, ClientSnippet>& promised() const { return promised_; }
  bool settled() const { return unknown_.empty(); }
  // The promised snippet that holds text binding `binding`, if any.
  const ClientSnippet* holder_of(std::string_view binding) const;

  // Compares every promise with the file and settles the unknown outcomes.
  // Each contradiction is one text in the result.
  std::vector<std::string> verify(sqlite3* db);
  // A library renamed over the path: its own client snippets are the
  // promises from now on.
  void replace(std::map<std::string, ClientSnippet> promised);

 private:
  struct Unknown {
    std::optional<ClientSnippet> before;
    ClientSnippet after;
    std::string mark;
  };
  // Settles `entry` against the file's `rows`; "" or the contradiction.
  std::string settle(const Unknown& entry, std::map<std::string, ClientSnippet>& rows);

  std::map<std::string, ClientSnippet> promised_;
  std::vector<Unknown> unknown_;
  std::map<std::string, std::string> refused_creates_;  // mark -> the save
};

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_DRIVER_CHAOS_LEDGER_H_
