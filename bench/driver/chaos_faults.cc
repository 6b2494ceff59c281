// The soak's faults: kills of the server (idle, mid-request, mid-start-up),
// restarts under random address-space limits, and other libraries renamed
// over the library's path, as another program replaces the file.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/storage/library.h"
#include "driver/chaos_soak.h"
#include "support/sql_floor.h"
#include "support/sqlite_util.h"

namespace lumaket::bench {

namespace fs = std::filesystem;
namespace {

// FNV-1a over the bytes of the file at `path`; "" when it cannot be read.
std::string file_digest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::uint64_t hash = fnv1a("");
  std::vector<char> buffer(1 << 16);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    hash = fnv1a(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())), hash);
  }
  return std::to_string(hash);
}

bool killed_by_us(const ExitInfo& exit) {
  return exit.status >= 0 && WIFSIGNALED(exit.status) && WTERMSIG(exit.status) == SIGKILL;
}

std::string limit_bucket(std::optional<std::size_t> limit) {
  if (!limit) return "restart without a limit";
  if (*limit < 128) return "restart under --as 48-127 MiB";
  if (*limit < 256) return "restart under --as 128-255 MiB";
  if (*limit < 384) return "restart under --as 256-383 MiB";
  return "restart under --as 384-576 MiB";
}

}  // namespace

void Soak::kill_server() {
  const std::uint64_t way = prng_.between(0, 2);
  if (way == 1) {
    const bool big = prng_.chance(0.4);
    const SaveCall call = saves_.next(ledger_, big ? std::optional(big_phrase_bytes()) : std::nullopt);
    tally_.event("kill during: " + call.summary);
    (void)server_.send(call.line);
    std::this_thread::sleep_for(std::chrono::microseconds(prng_.between(0, big ? 1500000 : 3000)));
    ledger_.unknown(call.before, call.asked, call.mark);
    tally_.fault(big ? "kill -9: during a big save" : "kill -9: during a save");
  } else if (way == 2) {
    const ReadCall call = reads_.next(ledger_);
    tally_.event("kill during: " + call.summary);
    (void)server_.send(call.line);
    std::this_thread::sleep_for(std::chrono::microseconds(prng_.between(0, 3000)));
    tally_.fault("kill -9: during a read");
  } else {
    tally_.fault("kill -9: idle");
  }
  const ExitInfo exit = server_.kill();
  tally_.event("killed: " + describe_exit(exit));
  if (!killed_by_us(exit)) {
    contradiction("the server had ended before it was killed",
                  describe_exit(exit) + "\n  its standard error ends:\n" + server_.stderr_tail());
  }
  changed();
  ensure_server();
  verify_all("after a kill");
}

void Soak::killed_startups() {
  if (server_.running()) check_exit(server_.stop(), "before killed start-ups");
  for (std::uint64_t n = prng_.between(1, 6); n > 0; --n) {
    const auto delay = std::chrono::microseconds(prng_.between(0, 12000));
    auto exit = server_.start_and_kill(limit_, delay);
    tally_.fault("kill -9: during start-up (0-12 ms after spawn)");
    if (!exit) {
      tally_.event("start-up not spawned: " + exit.error().chain());
      continue;
    }
    tally_.event("start-up killed after " + std::to_string(delay.count()) + " us: " + describe_exit(*exit));
    if (!killed_by_us(*exit) && !ended_cleanly(*exit)) {
      contradiction("the server died starting", describe_exit(*exit) + "\n" + server_.stderr_tail());
    }
  }
  check_folder("after killed start-ups");
  ensure_server();
}

std::optional<std::size_t> Soak::random_limit() {
  if (prng_.chance(0.35)) return std::nullopt;
  if (prng_.chance(0.5)) return 48 + 16 * prng_.between(0, 33);  // 48 to 576 MiB
  // Or 3 to 12 times the file's size: where whole-library answers (a
  // snapshot, a list of 100,000 categories) run out of memory.
  std::error_code ec;
  const std::size_t mib = (fs::file_size(library_, ec) >> 20) + 1;
  const std::size_t limit = mib * prng_.between(3, 12);
  return std::clamp<std::size_t>(limit / 16 * 16, 48, 576);
}

void Soak::new_limit() {
  if (server_.running()) check_exit(server_.stop(), "before a restart under a new limit");
  limit_ = random_limit();
  tally_.fault(limit_bucket(limit_));
  ensure_server();
}

void Soak::make_copy() {
  verify_all("before a copy");
  if (!ledger_.settled()) return;
  const std::string path = staging_ + "/copy-" + std::to_string(++files_made_) + ".db";
  if (auto made = other_->run("copy " + path); !made) {
    tally_.event("other program: no copy: " + made.error().chain());
    return;
  }
  tally_.fault("other program: VACUUM INTO a copy (renamed over the path later)");
  tally_.event("copy made: " + path);
  copies_.push_back({path, ledger_.promised(), "", "", ""});
  if (copies_.size() > 2) {
    std::error_code ec;
    fs::remove(copies_.front().path, ec);
    copies_.erase(copies_.begin());
  }
}

// A copy made earlier, or a fresh copy of the library the run began with
// or of the many-categories library: another library to rename over the
// path, with the client snippets it holds.
std::optional<Soak::Copy> Soak::rename_source() {
  if (!copies_.empty() && prng_.chance(0.5)) {
    Copy copy = std::move(copies_.back());
    copies_.pop_back();
    return copy;
  }
  const bool categories = !config_.categories_library.empty() && prng_.chance(0.6);
  Copy copy{staging_ + "/renamed-" + std::to_string(++files_made_) + ".db", {}, "",
            categories ? config_.categories_library : config_.library, ""};
  std::error_code ec;
  fs::copy_file(copy.origin, copy.path, ec);
  if (ec) {
    tally_.event("no library to rename over the path: " + ec.message());
    return std::nullopt;
  }
  return copy;
}

// Puts a category of its own into `source` (closed again at once, so the
// file goes over the path without a journal of its own) and reads its
// client snippets, which must be what the ledger held for a copy.
Result<void> Soak::mark_source(Copy& source) {
  source.sentinel = "chaos source " + std::to_string(++files_made_);
  auto db = open_floor_connection(source.path.c_str(), Tuning::Default);
  if (!db) return std::unexpected(db.error());
  if (auto put = execute_script(db->get(), "INSERT INTO categories(name) VALUES ('" + source.sentinel + "')"); !put) {
    return put;
  }
  auto rows = read_client_rows(db->get());
  if (!rows) return std::unexpected(rows.error());
  if (source.path.find("/copy-") != std::string::npos && *rows != source.promised) {
    contradiction("a copy of the library holds other client snippets than the ledger did", source.path);
  }
  source.promised = std::move(*rows);
  return {};
}

void Soak::rename_over() {
  verify_all("before a rename over the library");
  auto source = rename_source();
  if (!source) return;
  if (auto marked = mark_source(*source); !marked) {
    tally_.event("rename source not usable: " + marked.error().chain());
    return;
  }
  source->digest = file_digest(source->path);
  tally_.event("renaming " + source->path + " over the library");
  if (prng_.chance(0.3)) {
    rename_with_save_waiting(*source);
  } else {
    rename_after_save(*source);
  }
  after_rename(*source);
}

void Soak::rename_after_save(const Copy& source) {
  // The other program's frames checkpointed, so that the journal holds only
  // the server's save when the file is replaced; no connection of this
  // driver stays on the old file.
  (void)other_->run("checkpoint");
  (void)other_->run("close");
  save(std::nullopt);
  close_connections();
  std::error_code ec;
  fs::rename(source.path, library_, ec);
  starts_at_rename_ = starts_;
  found_move_ = false;
  tally_.fault("rename over the library: after a save");
}

void Soak::rename_with_save_waiting(const Copy& source) {
  (void)other_->run("checkpoint");
  (void)other_->run("lock");
  close_connections();
  const SaveCall call = saves_.next(ledger_, std::nullopt);
  tally_.event(call.summary + " waits for the lock");
  (void)server_.send(call.line);
  std::this_thread::sleep_for(std::chrono::milliseconds(prng_.between(50, 300)));
  std::error_code ec;
  fs::rename(source.path, library_, ec);
  starts_at_rename_ = starts_;
  found_move_ = false;
  tally_.fault("rename over the library: while a save waits for the lock");
  (void)other_->run("unlock");
  (void)other_->run("close");
  const Reply reply = server_.await_reply();
  if (reply.kind != Reply::Kind::Answered) return server_lost(reply, call.summary);
  const SaveReply read = read_save_reply(call, reply.line);
  if (read.kind == SaveReply::Kind::Acknowledged) {
    contradiction("a save that waited for the lock while the library was renamed over was acknowledged",
                  call.summary + "\n  reply " + describe(read.shown));
  } else {
    found_move_ = found_move_ || read.message == storage::LIBRARY_MOVED_MESSAGE;
    tally_.check("saves refused that waited while the library was renamed over");
    tally_.event("refused: " + abbreviated(read.message, 200));
  }
}

// What the old server may still do (refuse reads and saves) and what the
// new file must keep: while the server has not yet found the move, once it
// has (and so let go of the old file), and after it has exited.
void Soak::after_rename(const Copy& source) {
  ledger_.replace(source.promised);
  changed();
  // Only a server started before the rename still holds the old file.
  const auto on_old_file = [&] { return server_.running() && starts_ == starts_at_rename_; };
  // Half the time the new file is read at once, as another program may,
  // perhaps before the server knows of the move. The connection that reads
  // it, the new file's last one when it closes, also deletes the journal
  // files at the path, which puts right any reading after it: so the other
  // half leaves the first reading to the check below, after the server's
  // requests, where only the server can have put it right.
  if (!on_old_file() || found_move_ || prng_.chance(0.5)) {
    check_renamed_in(source, "right after the rename", on_old_file() && !found_move_);
  }
  for (std::uint64_t n = prng_.between(0, 2); n > 0 && on_old_file(); --n) read(ReadContext::Moved);
  if (on_old_file()) save_after_rename();
  // No connection of this driver may be the last one left on the old file
  // when the server closes it.
  close_connections();
  if (on_old_file() && found_move_) {
    tally_.check("libraries renamed over the path read after the server found the move, while it runs");
    check_renamed_in(source, "after the server found the move, while it runs", false);
  }
  if (server_.running()) check_exit(server_.stop(), "after a rename over the library");
  // A damaged file goes on as a fresh copy of what was renamed in, when that
  // was one of the run's libraries, so that its kind still gets its turn.
  if (!check_renamed_in(source, "after the server exited", false)) return restore_library(source.origin);
  (void)other_->run("open");
  if (auto open = reference_.open(library_); !open) tally_.event("reference: " + open.error().chain());
  ensure_server();
  verify_all("after a rename over the library");
}

void Soak::save_after_rename() {
  const SaveCall call = saves_.next(ledger_, std::nullopt);
  tally_.event(call.summary + " after the rename");
  const Reply reply = server_.ask(call.line);
  if (reply.kind != Reply::Kind::Answered) return server_lost(reply, call.summary);
  const SaveReply read = read_save_reply(call, reply.line);
  if (read.kind == SaveReply::Kind::Acknowledged) {
    contradiction("a save was acknowledged after the library was renamed over its path",
                  call.summary + "\n  reply " + describe(read.shown));
    return;
  }
  if (!call.before) ledger_.refused_create(call.mark, call.summary + " after a rename");
  found_move_ = found_move_ || read.message == storage::LIBRARY_MOVED_MESSAGE;
  tally_.check("saves refused after a rename over the library");
  tally_.event("refused: " + abbreviated(read.message, 200));
}

bool Soak::check_renamed_in(const Copy& source, std::string_view when, bool server_unaware) {
  tally_.check("libraries renamed over the path checked for their own content");
  const std::string where = " (" + std::string(when) + ")";
  // While a process holds the old file, SQLite shares the journal index at
  // the path (-shm) between it and every connection to the new file, and
  // that index carries the old file's size in pages from its last commit:
  // a reader then sees a new file of another size cut short or padded
  // ("malformed", or pages "never used"), though not one byte of it has
  // changed. An idle server cannot know of the move; the first request
  // that reaches its library finds it, and the server closes the old file
  // before it answers. So such a reading is not counted against the server
  // while it has not found the move and the file's bytes are unchanged;
  // once it has, and after it has exited, a reading is strict.
  const auto unreadable = [&](const std::string& what, const std::string& detail) {
    if (server_unaware && file_digest(library_) == source.digest) {
      tally_.check("renamed-in libraries misread through the old file's journal index before the "
                   "server had found the move, their bytes unchanged");
      tally_.event("misread through the old file's journal index: " + what + ": " + detail);
      return true;
    }
    contradiction(what + where, detail);
    return false;
  };
  auto db = open_floor_connection(library_.c_str(), Tuning::Default);
  if (!db) return unreadable("a library renamed over the path cannot be opened", db.error().chain());
  auto integrity = column_texts(db->get(), "PRAGMA integrity_check");
  if (!integrity || integrity->empty() || integrity->front() != "ok") {
    const std::string detail =
        integrity ? (integrity->empty() ? "no answer" : integrity->front()) : integrity.error().chain();
    db->reset();
    return unreadable("a library renamed over the path is damaged", detail);
  }
  auto sentinel = column_texts(db->get(), "SELECT name FROM categories WHERE name = '" + source.sentinel + "'");
  auto rows = read_client_rows(db->get());
  if (sentinel && sentinel->size() == 1 && rows && *rows == source.promised) return true;
  std::string detail = "its own category " + source.sentinel +
                       (sentinel && sentinel->size() == 1 ? " is there" : " is missing");
  if (rows) {
    detail += "; " + std::to_string(rows->size()) + " client snippets where it had " +
              std::to_string(source.promised.size());
  }
  contradiction("a library renamed over the path does not keep its own content" + where, detail);
  return false;
}

}  // namespace lumaket::bench
