/*
 * Checks how optional tool arguments are read and how a storage failure is worded. Each reader
 * test passes a table of Reading rows to expect_readings, which calls the reader on every row and
 * compares either the value or the message. The last test captures the log to tell apart what is
 * logged and what is returned.
 */
#include "mcp/tool_outcome.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/log_capture.h"

namespace lumaket::mcp {
namespace LUMAKET_UNITY_ID {

using nlohmann::json;
using testing::LogCapture;

// One argument read from `arguments`: its value, or the reader's message.
template <typename T>
struct Reading {
  json arguments;
  std::optional<T> value;
  // Empty when the read must succeed; otherwise the exact message, and value is not looked at.
  std::string error;
};

template <typename T, typename Reader>
void expect_readings(Reader read, std::string_view key, const std::vector<Reading<T>>& cases) {
  for (const Reading<T>& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto result = read(c.arguments, key);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value());
      // The result holds an optional, so an absent or null argument (nullopt) stays distinct from
      // an empty string, which must come back as "".
      EXPECT_EQ(*result, c.value);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(OptionalTextArgument, ReadsAStringOrNothing) {
  expect_readings<std::string>(optional_text_argument, "phrase", {
      {json::object(), std::nullopt, ""},
      {{{"phrase", nullptr}}, std::nullopt, ""},
      {{{"phrase", ""}}, "", ""},
      {{{"phrase", " a\nb "}}, " a\nb ", ""},
      {{{"phrase", 5}}, std::nullopt, "phrase must be a string"},
      {{{"phrase", false}}, std::nullopt, "phrase must be a string"},
      {{{"phrase", json::array({"a"})}}, std::nullopt, "phrase must be a string"},
      {{{"phrase", {{"a", "b"}}}}, std::nullopt, "phrase must be a string"},
  });
}

TEST(OptionalFlagArgument, ReadsTrueFalseOrNothing) {
  // Nothing is converted to a flag: the string "true" and the number 1 are refused just as 0 is.
  expect_readings<bool>(optional_flag_argument, "enabled", {
      {json::object(), std::nullopt, ""},
      {{{"enabled", nullptr}}, std::nullopt, ""},
      {{{"enabled", true}}, true, ""},
      {{{"enabled", false}}, false, ""},
      {{{"enabled", "true"}}, std::nullopt, "enabled must be true or false"},
      {{{"enabled", "false"}}, std::nullopt, "enabled must be true or false"},
      {{{"enabled", 1}}, std::nullopt, "enabled must be true or false"},
      {{{"enabled", 0}}, std::nullopt, "enabled must be true or false"},
  });
}

TEST(StorageFailure, LogsTheChainAndHidesIt) {
  const LogCapture capture;
  const ToolError error = storage_failure(
      Error("failed to read snippets", Error("database is locked")));
  EXPECT_EQ(error.message, "Lumaket could not read its library");
  // The chain joins the outer message and its cause with a colon; neither part may appear in the
  // returned message.
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{
                "[ERROR] mcp storage error: failed to read snippets: database is locked"});
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::mcp
