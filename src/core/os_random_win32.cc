#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h depends on it.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/os_random.h"
#include "core/os_random_testing.h"

namespace lumaket {

Result<void> os_random_bytes(std::span<std::uint8_t> out) {
  if (const RandomSource source = random_source_for_testing()) return source(out);
  // The system-preferred generator needs no algorithm handle to be opened
  // and closed, and is the operating system's cryptographic source.
  while (!out.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
      return fail("random source failed", Error(std::string("BCryptGenRandom returned ") + code));
    }
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace lumaket
