// Command-line bytes as POSIX systems deliver them.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumaket::app {
namespace LUMAKET_UNITY_ID {

TEST(ReadCommandLine, DbPathKeepsInvalidBytes) {
  const std::vector<std::string> args = {"--db", "lib\xff.db"};
  const auto outcome = read_command_line(args);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<ServerConfig>(*outcome).db_path->string(), "lib\xff.db");
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::app
