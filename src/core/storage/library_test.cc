/*
 * Checks file_uri against a table of paths, comparing each whole URI so that both the escapes and
 * the characters left alone are pinned.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/storage/library.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

TEST(FileUri, NamesExactlyThePath) {
  struct Case {
    std::string path;
    std::string uri;
  } cases[] = {
      {"lumaket.db", "file:lumaket.db"},
      {"file:x/lumaket.db", "file:file:x/lumaket.db"},
      {"a?mode=memory#b%41", "file:a%3fmode=memory%23b%2541"},
      {"/home/ann/lumaket.db", "file:///home/ann/lumaket.db"},
      {"//server/lumaket.db", "file:////server/lumaket.db"},
      {"C:\\Data\\lumaket.db", "file:C:\\Data\\lumaket.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_uri(c.path), c.uri);
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
