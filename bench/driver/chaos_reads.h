#ifndef LUMAKET_BENCH_DRIVER_CHAOS_READS_H_
#define LUMAKET_BENCH_DRIVER_CHAOS_READS_H_

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/storage/library.h"
#include "driver/chaos_ledger.h"
#include "gen/prng.h"

// The chaos soak's reads: calls of the four reading tools, and the
// reference that gives the statements' answer to them on the file as it
// is at that moment.
namespace lumaket::bench {

struct ReadCall {
  std::string line;  // the request line, line feed included
  std::string summary;
};

class ReadMaker {
 public:
  explicit ReadMaker(std::uint64_t seed) : prng_(seed) {}

  // search_snippets, get_snippet, render_snippet or list_categories, naming
  // the ledger's snippets, the other program's bindings, the library's probes
  // and words that tie or match nothing.
  ReadCall next(const Ledger& ledger);
  // A read whose answer hangs on the order of rows that tie in list order
  // (a search of up to 100 of them, or list_categories), where a change of
  // indexes or statistics shows first.
  ReadCall listing();

 private:
  std::string search_arguments();
  std::string snippet_arguments(const Ledger& ledger, bool render);

  Prng prng_;
};

// The statements' answer: a SnippetLibrary of the driver's own that reads
// through the statements only, on a connection opened as the server opens
// the library (without its schema step, which could write), answering
// through the server's own dispatch.
class Reference {
 public:
  Result<void> open(const std::string& library);
  void close() { library_.reset(); }

  // The reply line the statements give to `line` (with or without its line
  // feed) on the file as it is now.
  std::string answer(std::string_view line);

 private:
  std::unique_ptr<storage::SnippetLibrary> library_;
};

// The exact reply of a reading tool that could not be answered (memory
// ran out, the file was moved): the storage failure, with id 1.
std::string storage_failure_reply();
// The exact reply to a request that memory did not suffice for at all.
bool is_out_of_memory_reply(std::string_view reply);

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_DRIVER_CHAOS_READS_H_
