// Any argument list (NUL-separated in the input): reading it gives one of
// the outcomes or a failure message, never anything else.
#include <cstdint>
#include <string>
#include <vector>

#include "app/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  auto outcome = lumaket::app::read_command_line(args);
  if (!outcome) (void)outcome.error().chain();
  return 0;
}
