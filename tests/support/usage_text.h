#ifndef LUMAKET_TESTS_SUPPORT_USAGE_TEXT_H_
#define LUMAKET_TESTS_SUPPORT_USAGE_TEXT_H_

#include <string>

namespace lumaket::testing {

// The usage text as the user must see it, written out here rather than taken
// from the program, so that a change to it fails the tests that pin it.
inline const std::string EXPECTED_USAGE =
    "Usage: lumaket-mcp [--allow-writes] [--db <path>]\n"
    "\n"
    "Serves the Lumaket snippet library to MCP clients over stdio.\n"
    "\n"
    "  --allow-writes  Also offer save_snippet, so assistants can create and edit\n"
    "                  personal snippets. Without it the library is read-only.\n"
    "  --db <path>     Use this library instead of the one Lumaket uses.\n"
    "  --version       Print the version.";

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_SUPPORT_USAGE_TEXT_H_
