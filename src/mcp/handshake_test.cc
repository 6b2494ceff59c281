/*
 * Pins down the initialize result by calling initialize_result directly: one table-driven test for
 * the version choice, one for the shape and fixed contents of the reply.
 */
#include "mcp/handshake.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json_writer.h"

namespace lumaket::mcp {
namespace LUMAKET_UNITY_ID {

using nlohmann::json;

TEST(InitializeResult, EchoesOnlyAVersionWeSpeak) {
  struct Case {
    json params;
    std::string expected;
  };
  // The first four rows are echoed; the others fall back to the newest version, whether the date
  // is unlisted, padded with whitespace, not a string, absent, or params is no object. A new front
  // entry in SUPPORTED_VERSIONS changes every fallback expectation here.
  const Case cases[] = {
      {{{"protocolVersion", "2025-11-25"}}, "2025-11-25"},
      {{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
      {{{"protocolVersion", "2025-03-26"}, {"capabilities", {{"x", 1}}}}, "2025-03-26"},
      {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
      {{{"protocolVersion", "2099-01-01"}}, "2025-11-25"},
      {{{"protocolVersion", "2024-10-07"}}, "2025-11-25"},
      {{{"protocolVersion", " 2025-06-18"}}, "2025-11-25"},
      {{{"protocolVersion", "2025-06-18\n"}}, "2025-11-25"},
      {{{"protocolVersion", 20250618}}, "2025-11-25"},
      {{{"protocolVersion", nullptr}}, "2025-11-25"},
      {json::object(), "2025-11-25"},
      {json(), "2025-11-25"},
      {json::array({"2025-06-18"}), "2025-11-25"},
      {json("2025-06-18"), "2025-11-25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    EXPECT_EQ(initialize_result(c.params)["protocolVersion"], c.expected);
  }
}

TEST(InitializeResult, HasExactlyTheFourKeys) {
  const json result = initialize_result({{"protocolVersion", "2024-11-05"}});
  // Stops the test on a wrong count, before operator[] below could insert a null under a missing
  // key.
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(write_compact(result["capabilities"]), R"({"tools":{"listChanged":false}})");
  EXPECT_EQ(write_compact(result["serverInfo"]),
            R"({"name":"lumaket","title":"Lumaket","version":"1.0.0"})");
  // A fatal check, since get_ref on the next line throws for a non-string.
  ASSERT_TRUE(result["instructions"].is_string());
  const auto& instructions = result["instructions"].get_ref<const std::string&>();
  // Together with the two checks below, this catches an edit to INSTRUCTIONS that alters its
  // length, opening or ending.
  EXPECT_EQ(instructions.size(), 521u);
  EXPECT_TRUE(instructions.starts_with("Lumaket is the user's text-expansion library. "));
  EXPECT_TRUE(instructions.ends_with(" are fill-ins the user normally answers when expanding."));
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::mcp
