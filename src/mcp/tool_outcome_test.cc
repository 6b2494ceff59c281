#include "mcp/tool_outcome.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace lumaket::mcp {
namespace LUMAKET_UNITY_ID {

using nlohmann::json;
using testing::LogCapture;

TEST(OptionalTextArgument, ReadsAStringOrNothing) {
  struct Case {
    json arguments;
    std::optional<std::string> value;
    std::string error;
  };
  const Case cases[] = {
      {json::object(), std::nullopt, ""},
      {{{"phrase", nullptr}}, std::nullopt, ""},
      {{{"phrase", ""}}, "", ""},
      {{{"phrase", " a\nb "}}, " a\nb ", ""},
      {{{"phrase", 5}}, std::nullopt, "phrase must be a string"},
      {{{"phrase", false}}, std::nullopt, "phrase must be a string"},
      {{{"phrase", json::array({"a"})}}, std::nullopt, "phrase must be a string"},
      {{{"phrase", {{"a", "b"}}}}, std::nullopt, "phrase must be a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto result = optional_text_argument(c.arguments, "phrase");
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, c.value);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(OptionalFlagArgument, ReadsTrueFalseOrNothing) {
  struct Case {
    json arguments;
    std::optional<bool> value;
    std::string error;
  };
  const Case cases[] = {
      {json::object(), std::nullopt, ""},
      {{{"enabled", nullptr}}, std::nullopt, ""},
      {{{"enabled", true}}, true, ""},
      {{{"enabled", false}}, false, ""},
      {{{"enabled", "true"}}, std::nullopt, "enabled must be true or false"},
      {{{"enabled", "false"}}, std::nullopt, "enabled must be true or false"},
      {{{"enabled", 1}}, std::nullopt, "enabled must be true or false"},
      {{{"enabled", 0}}, std::nullopt, "enabled must be true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto result = optional_flag_argument(c.arguments, "enabled");
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, c.value);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(StorageFailure, LogsTheChainAndHidesIt) {
  const LogCapture capture;
  const ToolError error = storage_failure(
      Error("failed to read snippets", Error("database is locked")));
  EXPECT_EQ(error.message, "Lumaket could not read its library");
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{
                "[ERROR] mcp storage error: failed to read snippets: database is locked"});
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::mcp
