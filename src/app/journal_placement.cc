#include "app/journal_placement.h"

#include <optional>
#include <string_view>
#include <utility>

#include "app/platform/platform.h"

namespace lumaket::app {
namespace {

namespace fs = std::filesystem;
using Verdict = JournalPlacement::Verdict;

constexpr std::string_view JOURNAL_SUFFIXES[] = {"-wal", "-shm"};

// Both ways out leave one journal that Lumaket and the server share: made
// by Lumaket beside the library, or in a folder the host does not redirect.
constexpr std::string_view WAYS_OUT =
    "start Lumaket before the MCP host, or serve a library outside AppData with --db";

// A refusal to guess: the start-up goes on as it always has.
JournalPlacement unknown(const std::string& what, const Error& why) {
  return {Verdict::Unknown, what + ": " + why.chain()};
}

JournalPlacement unresolved(const fs::path& path, const Error& why) {
  return unknown("could not resolve " + platform::shown_path(path), why);
}

JournalPlacement journal_elsewhere(const fs::path& journal, const fs::path& resolved,
                                   const fs::path& home) {
  return {Verdict::Redirected,
          platform::shown_path(journal) + " resolves to " + platform::shown_path(resolved) +
              ", outside the library's folder " + platform::shown_path(home) +
              ", so this server and Lumaket would keep separate journals of one library, which "
              "loses saves and corrupts it. An MCP host installed as an app package keeps the "
              "files its servers create in a folder of its own: remove that copy or link while "
              "Lumaket and the MCP host are closed, then " +
              std::string(WAYS_OUT)};
}

JournalPlacement new_files_elsewhere(const fs::path& home, const fs::path& resolved) {
  return {Verdict::Redirected,
          "new files in the library's folder " + platform::shown_path(home) + " are created in " +
              platform::shown_path(resolved) +
              " instead, so this server would keep the library's journal where Lumaket never "
              "looks, which loses saves and corrupts the library. An MCP host installed as an "
              "app package redirects the files its servers create this way: " +
              std::string(WAYS_OUT)};
}

}  // namespace

JournalPlacement check_journal_placement(const fs::path& library,
                                         const platform::PathResolver& resolver) {
  auto resolved_library = resolver.final_path(library);
  if (!resolved_library) return unresolved(library, resolved_library.error());
  if (!*resolved_library) return {};
  // SQLite names the journal after the library as it resolves it, and
  // creates it in that folder.
  const fs::path& base = **resolved_library;
  const fs::path home = base.parent_path();
  bool all_exist = true;
  for (const std::string_view suffix : JOURNAL_SUFFIXES) {
    fs::path journal = base;
    journal += std::string(suffix);
    auto resolved = resolver.final_path(journal);
    if (!resolved) return unresolved(journal, resolved.error());
    if (!*resolved) {
      all_exist = false;
    } else if (!resolver.same_folder((*resolved)->parent_path(), home)) {
      return journal_elsewhere(journal, **resolved, home);
    }
  }
  if (all_exist) return {};
  // A journal file SQLite would create goes wherever a new file in the
  // library's folder goes.
  auto lands_in = resolver.new_files_folder(home);
  if (!lands_in) {
    return unknown(
        "could not create a file in " + platform::shown_path(home) + " to see where it goes",
        lands_in.error());
  }
  if (!resolver.same_folder(*lands_in, home)) return new_files_elsewhere(home, *lands_in);
  return {};
}

}  // namespace lumaket::app
