// The soak's ordinary work: the client's reads and saves, judged as they
// come back, and the other program's writes and schema changes beside them.
#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/storage/library.h"
#include "driver/chaos_soak.h"

namespace lumaket::bench {
namespace {

// Decimal megabytes, for phrase sizes. Address-space limits are counted in MiB instead, which is
// why big_phrase_bytes() converts them with a shift by 20.
constexpr std::size_t MB = 1000 * 1000;

std::string limit_text(std::optional<std::size_t> limit) {
  return limit ? "--as " + std::to_string(*limit) + " MiB" : "no limit";
}

// A refusal's cause, for the counts.
std::string refusal_kind(const SaveCall& call, const std::string& message) {
  // Tested first, so a refusal the call was built to provoke is counted as the rules' own. The
  // same "already in use" text falls through to "binding in use" when the call did not predict it.
  if (!call.refusal.empty() && message == call.refusal) return "as the rules require";
  if (message == "Lumaket could not read its library") return "storage failure (memory ran out)";
  if (message.find("out of memory") != std::string::npos) return "out of memory";
  if (message == storage::LIBRARY_MOVED_MESSAGE) return "the library was moved";
  if (message.find("database is locked") != std::string::npos) return "the write lock not had in time";
  // The two binding cases differ in the case of their first letter and in their ending, and
  // starts_with tells "Binding " from "binding ".
  if (message.starts_with("Binding ") && message.ends_with(" is already in use")) return "binding in use";
  if (message.starts_with("binding ") && message.ends_with(" could not be saved")) {
    return "binding taken meanwhile";
  }
  return "other: " + abbreviated(message, 80);
}

}  // namespace

void Soak::quiet_reads(int n) {
  // running() is asked again before each read, since a read that gets no answer goes to
  // server_lost() and may leave no server to ask.
  for (int i = 0; i < n && server_.running(); ++i) read(ReadContext::Quiet);
}

void Soak::read(ReadContext context) { read(reads_.next(ledger_), context); }

void Soak::read(const ReadCall& call, ReadContext context) {
  // Written to the trail before the request is sent, so the trail names this call even when the
  // server dies on it.
  tally_.event(call.summary);
  const Reply reply = server_.ask(call.line);
  if (reply.kind != Reply::Kind::Answered) return server_lost(reply, call.summary);
  judge_read(call, reply, context);
}

void Soak::judge_read(const ReadCall& call, const Reply& reply, ReadContext context) {
  if (context == ReadContext::Busy) {
    // Another program writes meanwhile: the file has no one state to
    // compare with, so only the form of the answer is judged.
    const auto parsed = nlohmann::json::parse(reply.line, nullptr, false);
    // With exceptions turned off, text that is not JSON parses to a discarded value. That is not
    // an object either, so it lands in this same branch.
    if (!parsed.is_object() || !(parsed.contains("result") || parsed.contains("error"))) {
      contradiction("a reply that is not a JSON-RPC reply", call.summary + "\n  reply " + abbreviated(reply.line));
    }
    tally_.check("reads answered beside the other program's writes (form only)");
    return;
  }
  if (context == ReadContext::Moved) return judge_moved_read(call, reply);
  // Asked only after the server has replied, so the comparison holds only while nothing writes in
  // between. That is what the Quiet context stands for.
  const std::string want = reference_.answer(call.line);
  // The value before the increment: how many quiet reads came earlier since changed() last reset
  // the count. The first read after a change gets 0 and the third gets 2, which is where the
  // second tally below begins.
  const int unchanged = unchanged_reads_++;
  if (reply.line == want) {
    tally_.check("reads equal to the statements' answer on the same file");
    if (unchanged >= 2) {
      tally_.check("reads equal to the statements' answer on the same file, 2+ reads after its last change");
    }
    return;
  }
  // Reached only when the reply differs from the reference, so a refusal that the reference gives
  // too has already passed as equal. A refusal is accepted under a limit; without one it is a
  // contradiction with its own title.
  const bool refused = reply.line == storage_failure_reply() || is_out_of_memory_reply(reply.line);
  if (refused && server_.limit_mib()) return tally_.check("reads refused under an address-space limit");
  contradiction(refused ? "a read was refused with nothing to cause it"
                        : "a read differs from the statements' answer on the same file",
                call.summary + ", " + limit_text(server_.limit_mib()) + ", " + std::to_string(unchanged) +
                    " reads since the file changed\n  " + first_difference(reply.line, want) +
                    "\n  the server's log ends:\n" + server_.log_tail());
}

// A server started before a rename has no file to answer from: it must
// refuse every read, with the storage failure (or, under a limit, running
// out of memory). Without a limit only the library's check of the file
// refuses so: the server has found the move then, and let go of the old
// file's journal index.
void Soak::judge_moved_read(const ReadCall& call, const Reply& reply) {
  const bool storage_failure = reply.line == storage_failure_reply();
  // found_move_ is set in this branch alone. Under a limit the same reply may come from memory
  // running out, so it proves nothing about the move and the flag stays as it was.
  if (storage_failure && !server_.limit_mib()) {
    found_move_ = true;
    return tally_.check("reads refused after a rename over the library");
  }
  if (server_.limit_mib() && (storage_failure || is_out_of_memory_reply(reply.line))) {
    return tally_.check("reads refused under an address-space limit");
  }
  // Whatever is left ends here: a real answer, right or wrong, and also an out-of-memory reply
  // from a server that runs without a limit.
  contradiction("a read was answered after the library was renamed over its path",
                call.summary + ", " + limit_text(server_.limit_mib()) + "\n  reply " +
                    abbreviated(reply.line) + "\n  the server's log ends:\n" + server_.log_tail());
}

std::size_t Soak::big_phrase_bytes() {
  // Most of them between the largest phrase acknowledged and the smallest
  // refused under the limit the server runs under: where memory runs out,
  // perhaps only after the commit, while the reply is built.
  const auto limit = server_.limit_mib();
  if (limit && prng_.chance(0.7)) {
    // try_emplace inserts (0, 0) for a limit not seen before and otherwise hands back the stored
    // pair untouched. Zero means that nothing has been learned on that side yet.
    const auto [ok, refused] = boundary_.try_emplace(*limit, 0, 0).first->second;
    const std::size_t lo = std::max(ok, 10 * MB);
    // Until a refusal is known, a sixth of the limit stands in for it. Under 120 MiB that is
    // 20,971,520 bytes, so the range starts as 10,000,000 to 20,971,520. Once 14 MB was
    // acknowledged and 17 MB refused, it narrows to 14-17 MB.
    const std::size_t hi = std::min(refused != 0 ? refused : (*limit << 20) / 6, 50 * MB);
    // The range can be empty: 48 MiB gives an upper end of 8,388,608 bytes, below the 10 MB floor,
    // and a phrase may be acknowledged at a size refused earlier. The full range below is used
    // then.
    if (lo < hi) return prng_.between(lo, hi);
  }
  return prng_.between(10 * MB, 50 * MB);
}

void Soak::learn_boundary(std::size_t phrase_bytes, const SaveReply& outcome) {
  const auto limit = server_.limit_mib();
  if (!limit || phrase_bytes < 10 * MB) return;
  // Bound by reference, so the assignments below update the map itself.
  auto& [ok, refused] = boundary_[*limit];
  if (outcome.kind == SaveReply::Kind::Acknowledged) ok = std::max(ok, phrase_bytes);
  const bool out_of_memory = outcome.message == "Lumaket could not read its library" ||
                             outcome.message.find("out of memory") != std::string::npos;
  // Only refusals for lack of memory move the upper end. One made by the rules, such as a binding
  // in use, says nothing about size, and an unreadable reply moves neither end.
  if (outcome.kind == SaveReply::Kind::Refused && out_of_memory) {
    // Zero has to be handled apart, or std::min would keep it for good and no refusal would ever
    // be recorded.
    refused = refused == 0 ? phrase_bytes : std::min(refused, phrase_bytes);
  }
}

void Soak::save(std::optional<std::size_t> phrase_bytes) {
  const SaveCall call = saves_.next(ledger_, phrase_bytes);
  if (phrase_bytes) tally_.fault("big phrases (10-50 MB) sent to be saved");
  tally_.event(call.summary + ", " + limit_text(server_.limit_mib()));
  const Reply reply = server_.ask(call.line);
  const auto outcome = judge_save(call, reply);
  if (phrase_bytes && outcome) learn_boundary(*phrase_bytes, *outcome);
  // Done whatever the outcome, because a refused or unanswered save may have touched the file too.
  // The next quiet read counts from zero again.
  changed();
}

std::optional<SaveReply> Soak::judge_save(const SaveCall& call, const Reply& reply) {
  if (reply.kind != Reply::Kind::Answered) {
    // Without a reply nobody knows whether the save was committed, so nothing is promised. The
    // ledger is given the old state, the state asked for and the mark instead.
    ledger_.unknown(call.before, call.asked, call.mark);
    server_lost(reply, call.summary);
    return std::nullopt;
  }
  const SaveReply read = read_save_reply(call, reply.line);
  if (read.kind == SaveReply::Kind::Acknowledged) check_saved(call, read);
  if (read.kind == SaveReply::Kind::Refused) check_refused(call, read.message);
  if (read.kind == SaveReply::Kind::Unreadable) {
    ledger_.unknown(call.before, call.asked, call.mark);
    contradiction("a save's reply cannot be read",
                  call.summary + ": " + read.message + "\n  reply " + abbreviated(reply.line));
    verify_all("after a reply that cannot be read");
  }
  return read;
}

void Soak::check_saved(const SaveCall& call, const SaveReply& read) {
  const ClientSnippet& shown = read.shown;
  tally_.event("acknowledged " + shown.id);
  if (!read.mismatch.empty()) {
    contradiction("a save was acknowledged with other fields than it asked for",
                  call.summary + "\n  " + read.mismatch);
  }
  if (!call.refusal.empty()) {
    contradiction("a save that must be refused was acknowledged", call.summary + "\n  reply " + describe(shown));
  }
  // The promise is what the reply showed, not what was asked, since that is what the client was
  // told. A difference between the two is reported above, and the file is then held to the reply.
  ledger_.promise(shown);
  sqlite3* db = verifier();
  if (db == nullptr) return;
  auto row = read_row(db, shown.id);
  // The order matters: first a failed read, then a missing row, and only then is the row
  // dereferenced and compared.
  if (!row || !*row || **row != shown) {
    contradiction("an acknowledged save is not in the file as acknowledged",
                  call.summary + ", " + limit_text(server_.limit_mib()) + "\n  reply " + describe(shown) +
                      "\n  file  " + (!row ? row.error().chain() : *row ? describe(**row) : "no such row") +
                      "\n  the server's log ends:\n" + server_.log_tail());
  }
  tally_.check("acknowledged saves found in the file as acknowledged");
}

void Soak::check_refused(const SaveCall& call, const std::string& message) {
  tally_.event("refused: " + abbreviated(message, 200));
  tally_.check("saves refused: " + refusal_kind(call, message));
  sqlite3* db = verifier();
  if (db == nullptr) return;
  // An update has an id, so its one row can be compared directly. A refused create never got an
  // id; its mark goes to the ledger, and the whole file is then verified against that.
  if (call.before) {
    auto row = read_row(db, call.before->id);
    if (!row || !*row || **row != *call.before) {
      contradiction("a refused update changed the file",
                    call.summary + " -> " + message + ", " + limit_text(server_.limit_mib()) +
                        "\n  before " + describe(*call.before) +
                        "\n  file   " + (row && *row ? describe(**row) : std::string("no such row")) +
                        "\n  the server's log ends:\n" + server_.log_tail());
      if (row && *row) ledger_.promise(**row);  // reported once
    }
  } else {
    ledger_.refused_create(call.mark, call.summary + " -> " + abbreviated(message, 200) + ", " +
                                          limit_text(server_.limit_mib()));
    for (const std::string& problem : ledger_.verify(db)) {
      contradiction("the file contradicts the client's ledger (after a refused create)", problem);
    }
  }
  tally_.check("refused saves checked to have left the file as it was");
}

void Soak::client_op(ReadContext context) {
  const std::uint64_t roll = prng_.between(0, 99);
  // Out of 100 rolls, 65 give a small save, 5 a big one and 30 a read. The context reaches only
  // the read; saves are judged alike in all contexts.
  if (roll < 65) return save(std::nullopt);
  if (roll < 70) return save(big_phrase_bytes());
  read(context);
}

void Soak::busy() {
  const std::string command = "burst " + std::to_string(prng_.between(3, 20)) + " " +
                              std::to_string(prng_.between(0, 40));
  if (auto sent = other_->order(command); !sent) {
    contradiction("the other program is gone", sent.error().chain());
    give_up_ = true;
    return;
  }
  // The burst has been ordered but its outcome not yet collected, so these one to four operations
  // run beside the other program's writes.
  for (std::uint64_t n = prng_.between(1, 4); n > 0 && server_.running(); --n) {
    client_op(ReadContext::Busy);
  }
  auto outcome = other_->outcome();
  // A failure is put into the burst's own format, so count_burst() adds one failed transaction and
  // the reason still reaches the trail.
  count_burst(outcome ? *outcome : "failed=1 | " + outcome.error().chain());
  changed();
}

// Reads "key=number" words up to " | " and leaves the rest for the trail. "committed=12 yielded=2
// | text" adds 12 and 2 to their counts. Without a bar the whole text is read, words without "="
// are skipped, and an unlisted key gets a count under its own name.
void Soak::count_burst(const std::string& outcome) {
  const std::size_t bar = outcome.find(" | ");
  std::istringstream words(outcome.substr(0, bar));
  for (std::string word; words >> word;) {
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    // The part after "=" must start with a number, as std::stoul throws otherwise.
    const std::size_t n = std::stoul(word.substr(eq + 1));
    const std::string key = word.substr(0, eq);
    if (key == "committed") tally_.fault("other program: transactions committed", n);
    else if (key == "yielded") tally_.fault("other program: transactions that gave way to a binding", n);
    else if (key == "failed") tally_.fault("other program: transactions that failed", n);
    else tally_.fault("other program: " + key, n);
  }
  tally_.event("other program: " + outcome);
}

void Soak::schema_change() {
  // Mostly on a quiet file that has answered one to five reads since it
  // last changed (from the third on, the snapshot's): the next read must
  // see the new schema, not the one the snapshot was planned with.
  const bool quiet = prng_.chance(0.8);
  if (quiet) {
    for (std::uint64_t n = prng_.between(1, 5); n > 0 && server_.running(); --n) {
      read(reads_.listing(), ReadContext::Quiet);
    }
  }
  if (auto sent = other_->order("schema"); !sent) {
    contradiction("the other program is gone", sent.error().chain());
    give_up_ = true;
    return;
  }
  if (!quiet) client_op(ReadContext::Busy);
  // Collected before the reads below, which are judged as Quiet and so need the other program to
  // have finished.
  auto outcome = other_->outcome();
  const std::string kind = outcome ? outcome->substr(0, outcome->find(" | ")) : "refused by SQLite";
  tally_.fault("schema change: " + kind);
  tally_.event("other program: schema change: " + (outcome ? *outcome : outcome.error().chain()));
  // Reset before the listing reads, so they count from the new schema. With three of them the
  // counts are 0, 1 and 2, and the third already falls under the "2+ reads" tally.
  changed();
  for (std::uint64_t n = prng_.between(1, 3); n > 0 && server_.running(); --n) {
    read(reads_.listing(), ReadContext::Quiet);
  }
  quiet_reads(static_cast<int>(prng_.between(0, 2)));
}

}  // namespace lumaket::bench
