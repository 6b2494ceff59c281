/*
 * Assembles the reply to an initialize request from constants and one computed field, the protocol
 * version, and keeps no state between calls.
 */
#include "mcp/handshake.h"

#include <array>
#include <string>

namespace lumaket::mcp {

namespace {

// Newest first; the first is offered when the client's wish cannot be met.
constexpr std::array<std::string_view, 4> SUPPORTED_VERSIONS = {
    "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

constexpr std::string_view INSTRUCTIONS =
    "Lumaket is the user's text-expansion library. Each snippet is a saved "
    "phrase, usually with a binding such as ;sig that expands it while "
    "typing. Use search_snippets to find phrases, get_snippet for the stored "
    "template, and render_snippet for ready-to-use text. Template variables: "
    "{{date}} or {{date:FORMAT}} is today's date, {{clipboard}} is the user's "
    "clipboard (never resolved here), {{cursor}} marks where the caret lands, "
    "and {{list:NAME}} and {{pickdate:LABEL}} are fill-ins the user normally "
    "answers when expanding.";

// The returned view points into SUPPORTED_VERSIONS, not into params, so it stays valid after the
// request is gone.
std::string_view negotiated_version(const nlohmann::json& params) {
  if (!params.is_object()) return SUPPORTED_VERSIONS.front();
  const auto wanted = params.find("protocolVersion");
  // The type is checked first because get_ref throws when the value is not a string.
  if (wanted == params.end() || !wanted->is_string()) {
    return SUPPORTED_VERSIONS.front();
  }
  const auto& text = wanted->get_ref<const std::string&>();
  for (const std::string_view version : SUPPORTED_VERSIONS) {
    // The match is exact, with no trimming or date comparison: "2024-10-07" equals no entry and
    // yields "2025-11-25".
    if (text == version) return version;
  }
  return SUPPORTED_VERSIONS.front();
}

}  // namespace

nlohmann::json initialize_result(const nlohmann::json& params) {
  // The doubled braces matter: {{"listChanged", false}} becomes an object, while {"listChanged",
  // false} would become a two-element array.
  return {
      {"capabilities", {{"tools", {{"listChanged", false}}}}},
      {"instructions", INSTRUCTIONS},
      {"protocolVersion", negotiated_version(params)},
      {"serverInfo",
       {{"name", "lumaket"}, {"title", "Lumaket"}, {"version", SERVER_VERSION}}},
  };
}

}  // namespace lumaket::mcp
