// The Windows process entry. Windows hands the command line over as UTF-16;
// main's narrow arguments would arrive in the ANSI code page, mangling a
// --db path holding characters outside it (ü, Σ). Linked with -municode so
// that the C runtime calls wmain.
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "core/utf16.h"

extern "C" int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view wide(argv[i]);
    // A lone surrogate stays as invalid UTF-8, so that it is shown as U+FFFD
    // and, in a path, refused as not valid Unicode.
    args.push_back(lumaket::utf16_to_wtf8(std::u16string(wide.begin(), wide.end())));
  }
  return lumaket::app::run_main(std::move(args));
}
