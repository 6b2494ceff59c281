// Large JSON values go without allocating: taken apart by a JsonTree, and
// by the reader when a fault or an allocation failure stops it halfway.
#include "core/json_tree.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "core/json_reader.h"
#include "support/allocation_faults.h"

namespace lumaket {
namespace LUMAKET_UNITY_ID {

using nlohmann::json;
using testing::AllocationFault;

// 100,000 elements, each an array holding an object that holds an array.
std::string large_document() {
  std::string text = R"({"a":[)";
  for (int i = 0; i < 100'000; ++i) text += R"([1,{"b":[2,"c"]}],)";
  text += R"(0],"z":{"y":[]}})";
  return text;
}

TEST(JsonTree, TakesLargeValuesApartWithoutAllocating) {
  json value = *read_json(large_document());
  json copy = value;
  {
    const AllocationFault counter = AllocationFault::nth(0);
    dismantle(value);
    { const JsonTree tree(std::move(copy)); }
    EXPECT_EQ(counter.count(), 0u);
  }
  EXPECT_TRUE(value.is_null());
}

TEST(JsonTree, HandsItsValueOverWhole) {
  JsonTree tree(*read_json(R"({"a":[1,{"b":2}]})"));
  const json taken = tree.take();
  EXPECT_EQ(taken, json::parse(R"({"a":[1,{"b":2}]})"));
  EXPECT_TRUE(tree->is_null());
}

// Under an address space that the whole value does not fit in, the reader
// stops wherever memory runs out, and what it had read goes without taking
// memory: nlohmann::json's own destructor would allocate a stack as large as
// the array and, failing inside a destructor, end the process. A fault after
// the whole value was read (no closing brace) is the same, under a budget
// that holds the value and little more.
TEST(ReadJson, LargeValuesStoppedHalfwayGoWithoutAllocating) {
  const std::string text = large_document();
  std::size_t peak = 0;
  {
    const AllocationFault counter = AllocationFault::nth(0);
    ASSERT_TRUE(read_json(text));
    peak = counter.peak();
  }
  for (const std::size_t budget : {peak / 4, peak / 2, peak - peak / 8}) {
    SCOPED_TRACE("budget " + std::to_string(budget) + " of " + std::to_string(peak));
    const AllocationFault fault = AllocationFault::budget(budget);
    EXPECT_THROW((void)read_json(text), std::bad_alloc);
  }
  const std::string unfinished = text.substr(0, text.size() - 1);
  const AllocationFault fault = AllocationFault::budget(peak + 16 * 1024);
  const auto read = read_json(unfinished);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "EOF while parsing an object at line 1 column " + std::to_string(unfinished.size()));
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket
