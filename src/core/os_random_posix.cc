/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes than asked for.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/os_random.h"
#include "core/os_random_testing.h"

namespace lumaket {

Result<void> os_random_bytes(std::span<std::uint8_t> out) {
  if (const RandomSource source = random_source_for_testing()) return source(out);
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      // A signal interrupted the call before it delivered anything, so the same remaining range is
      // requested again.
      if (errno == EINTR) continue;
      return fail("random source failed", Error(std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace lumaket
