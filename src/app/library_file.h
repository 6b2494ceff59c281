#ifndef LUMAKET_APP_LIBRARY_FILE_H_
#define LUMAKET_APP_LIBRARY_FILE_H_

#include <filesystem>
#include <memory>

#include "core/error.h"
#include "core/storage/library.h"

// The library file belongs to Lumaket, which creates it; the server only
// finds it and opens it. Paths in messages are shown with invalid parts
// replaced by U+FFFD.
namespace lumaket::app {

// Succeeds when the file system knows something at `path` (a folder too,
// which then fails to open). Otherwise fails with "no Lumaket library at
// <path>. Open Lumaket once to create it."; creates nothing.
Result<void> find_library(const std::filesystem::path& path);

// How every failure to open the library found at `path` is reported:
// "failed to open snippet database at <path>", around `cause`.
Error library_open_failure(const std::filesystem::path& path, Error cause);

// Opens the library at `path` through SQLite, which would create a missing
// file: call find_library first. Creates no folder. Fails with
// library_open_failure around "failed to open <path>: Invalid path: <path>"
// for a path that is not valid Unicode, or around the storage layer's error.
Result<std::unique_ptr<storage::SnippetLibrary>> open_library(const std::filesystem::path& path);

}  // namespace lumaket::app

#endif  // LUMAKET_APP_LIBRARY_FILE_H_
