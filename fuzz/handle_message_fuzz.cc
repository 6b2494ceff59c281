// Any line reaches the whole message path with writes allowed, over the demo
// library (copied to a temporary file, renewed every 20,000 inputs): every
// tool can be reached with arbitrary arguments. Whatever happens, a reply is
// a JSON-RPC object with exactly one of result and error.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "core/json_writer.h"
#include "core/storage/library.h"
#include "mcp/dispatch.h"

namespace {

std::filesystem::path library_file;

void remove_library_file() {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(library_file.string() + suffix, ignored);
  }
}

// Saves add to the library with every run, and every search reads all of
// it, so a long campaign would slow down as it goes: the library starts
// afresh from the demo after this many inputs, which keeps the cost of an
// input bounded.
constexpr int INPUTS_PER_LIBRARY = 20000;

// The demo library's SQL, read once.
const std::string& demo_sql() {
  static const std::string sql = [] {
    std::ifstream demo(LUMAKET_SOURCE_DIR "/demo/library.sql");
    std::stringstream text;
    text << demo.rdbuf();
    return text.str();
  }();
  return sql;
}

std::unique_ptr<lumaket::storage::SnippetLibrary> fresh_library() {
  remove_library_file();
  auto opened = lumaket::storage::open_snippet_database(library_file.string());
  if (!opened) std::abort();
  sqlite3* db = nullptr;
  if (sqlite3_open(library_file.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, demo_sql().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::abort();
  }
  sqlite3_close(db);
  return std::move(*opened);
}

std::unique_ptr<lumaket::storage::SnippetLibrary> instance;

// The connection is closed before its files are removed.
void close_library() {
  instance.reset();
  remove_library_file();
}

lumaket::storage::SnippetLibrary& library() {
  static int inputs = 0;
  if (!instance) {
    library_file = std::filesystem::temp_directory_path() /
                   ("lumaket-fuzz-" + std::to_string(getpid()) + ".db");
    std::atexit(close_library);
  } else if (++inputs < INPUTS_PER_LIBRARY) {
    return *instance;
  }
  instance.reset();  // closed before fresh_library removes its files
  instance = fresh_library();
  inputs = 0;
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto reply = lumaket::mcp::handle_message(line, library(), true);
  if (!reply) return 0;
  if (!reply->is_object() || !reply->contains("jsonrpc")) std::abort();
  if (reply->contains("result") == reply->contains("error")) std::abort();
  (void)lumaket::write_compact(*reply);
  return 0;
}
