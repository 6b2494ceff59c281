// Any bytes: the reader answers a value or a fault, and a value it reads
// survives being written and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json_reader.h"
#include "core/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = lumaket::read_json(text);
  if (!value) return 0;
  const std::string written = lumaket::write_compact(*value);
  auto again = lumaket::read_json(written);
  if (!again) std::abort();
  // NaN cannot come out of the reader, so equality is exact.
  if (*again != *value) std::abort();
  (void)lumaket::write_indented(*value);
  return 0;
}
