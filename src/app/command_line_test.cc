/*
 * Runs read_command_line over a table of argument lists and checks the shape of the usage text.
 * The function describe turns each outcome into a short string, so that successes, early exits and
 * failures can share one table and one comparison.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/usage_text.h"

namespace lumaket::app {
namespace LUMAKET_UNITY_ID {

// The failure check comes first because the outcome may be dereferenced only when it holds a
// value. For example, a configuration with writes on and path a.db reads "run rw db=a.db".
std::string describe(const Result<CommandLineOutcome>& outcome) {
  if (!outcome) return "error: " + outcome.error().chain();
  if (std::holds_alternative<PrintHelp>(*outcome)) return "help";
  if (std::holds_alternative<PrintVersion>(*outcome)) return "version";
  const auto& config = std::get<ServerConfig>(*outcome);
  std::string text = config.allow_writes ? "run rw" : "run ro";
  if (config.db_path) text += " db=" + config.db_path->string();
  return text;
}

const std::string& USAGE = lumaket::testing::EXPECTED_USAGE;

TEST(ReadCommandLine, Outcomes) {
  const std::string usage_error = "error: unknown argument ";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // Pairs such as "--help --nonsense" and "--nonsense --help" pin the left-to-right rule: the
  // first deciding argument wins. The literal "a\xff" "b" is split because a hex escape would
  // otherwise take the b as another digit.
  const Case cases[] = {
      {{}, "run ro"},
      {{"--allow-writes"}, "run rw"},
      {{"--allow-writes", "--allow-writes"}, "run rw"},
      {{"--db", "a.db", "--db", "b.db"}, "run ro db=b.db"},
      {{"--db", "--allow-writes"}, "run ro db=--allow-writes"},
      {{"--db"}, "error: --db needs a path"},
      {{"-h"}, "help"},
      {{"--help", "--nonsense"}, "help"},
      {{"--version", "--db"}, "version"},
      {{"--nonsense", "--help"}, usage_error + "--nonsense\n\n" + USAGE},
      {{""}, usage_error + "\n\n" + USAGE},
      {{"-V"}, usage_error + "-V\n\n" + USAGE},
      {{"--Help"}, usage_error + "--Help\n\n" + USAGE},
      {{"--db=x"}, usage_error + "--db=x\n\n" + USAGE},
      {{"a\xff" "b"}, usage_error + "a\xEF\xBF\xBD" "b\n\n" + USAGE},
  };
  for (const Case& c : cases) {
    // Brackets keep an empty argument visible in a failure trace: {""} shows as [], while no
    // arguments show as nothing.
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    EXPECT_EQ(describe(read_command_line(c.args)), c.expected);
  }
}

TEST(UsageText, IsEightLinesWithoutFinalLineFeed) {
  // Seven line feeds separate eight lines, the blank ones included.
  EXPECT_EQ(std::count(USAGE_TEXT.begin(), USAGE_TEXT.end(), '\n'), 7);
  EXPECT_NE(USAGE_TEXT.back(), '\n');
  // The options -h and --help are accepted, yet the usage text does not list them.
  EXPECT_EQ(USAGE_TEXT.find("help"), std::string_view::npos);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::app
