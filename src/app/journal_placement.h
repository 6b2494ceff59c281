#ifndef LUMAKET_APP_JOURNAL_PLACEMENT_H_
#define LUMAKET_APP_JOURNAL_PLACEMENT_H_

#include <filesystem>
#include <string>

#include "app/platform/path_resolver.h"

namespace lumaket::app {

// Whether SQLite's journal of the library (the "-wal" and "-shm" files kept
// beside it) would be the one every other process sees at the library's
// path. A host that virtualises the file system of its child processes
// creates their new files in a private folder of its own: the server would
// then journal its commits where Lumaket never looks, and two journals of
// one database lose saves and corrupt it.
struct JournalPlacement {
  enum class Verdict {
    Shared,      // beside the library, where everyone finds them (or no library)
    Unknown,     // the system could not say; `detail` tells why
    Redirected,  // elsewhere; `detail` says what was found and what to do
  };
  Verdict verdict = Verdict::Shared;
  std::string detail;
};

// Resolves the library, each journal file that exists, and, when either
// does not exist yet, the folder in which a new file in the library's folder
// lands: Redirected when any of them is another folder than the one the
// library resolves into. Leaves nothing behind; a library that does not
// exist is Shared (finding it reports that).
JournalPlacement check_journal_placement(const std::filesystem::path& library,
                                         const platform::PathResolver& resolver);

}  // namespace lumaket::app

#endif  // LUMAKET_APP_JOURNAL_PLACEMENT_H_
