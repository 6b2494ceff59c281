/*
 * Pins what tool_catalogue() publishes: which tools appear in each mode, their texts, and their
 * schemas and annotations in compact form. Tools are addressed by their position in the array, so
 * the order of the table is part of what is tested, and a tool added before the last one shifts
 * the indices used here. find_key() supports the final checks by searching the schemas at every
 * object level.
 */
#include "mcp/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_writer.h"

namespace lumaket::mcp {
namespace LUMAKET_UNITY_ID {

using nlohmann::json;

std::vector<std::string> names(const json& tools) {
  std::vector<std::string> result;
  // On a const json, operator[] requires the key to exist, so each entry must have a name before
  // this helper can be used.
  for (const json& tool : tools) result.push_back(tool["name"].get<std::string>());
  return result;
}

TEST(ToolCatalogue, OffersSaveSnippetOnlyWithWriteAccess) {
  // Comparing whole vectors checks the order and the absence of extra tools as well as the names.
  EXPECT_EQ(names(tool_catalogue(false)),
            (std::vector<std::string>{"search_snippets", "get_snippet", "render_snippet",
                                      "list_categories"}));
  EXPECT_EQ(names(tool_catalogue(true)),
            (std::vector<std::string>{"search_snippets", "get_snippet", "render_snippet",
                                      "list_categories", "save_snippet"}));
}

TEST(ToolCatalogue, EntriesHaveTheirTitlesAndDescriptions) {
  struct Case {
    std::string title;
    // The length covers the text after the compared start, such as a space lost between joined
    // literals. For list_categories the start is itself 53 bytes, so there the whole text is
    // fixed.
    std::size_t description_bytes;
    std::string description_start;
  };
  const Case cases[] = {
      {"Search snippets", 157, "Search the user's Lumaket snippets by title, category,"},
      {"Get snippet", 116, "The full stored phrase of one snippet, with template"},
      {"Render snippet", 554, "One snippet's phrase ready to use: {{date}} becomes"},
      {"List categories", 53, "Snippet categories with how many snippets each holds."},
      {"Save snippet", 192, "Create a personal snippet, or update one by id."},
  };
  const json tools = tool_catalogue(true);
  // Must stop the test on a mismatch, because the loop uses the same index for both lists.
  ASSERT_EQ(tools.size(), std::size(cases));
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const json& tool = tools[i];
    SCOPED_TRACE(tool["name"]);
    // The five keys are annotations, description, inputSchema, name and title.
    EXPECT_EQ(tool.size(), 5u);
    EXPECT_EQ(tool["title"], cases[i].title);
    const auto& description = tool["description"].get_ref<const std::string&>();
    EXPECT_EQ(description.size(), cases[i].description_bytes);
    EXPECT_TRUE(description.starts_with(cases[i].description_start));
  }
}

// Walks a schema and collects every place where `key` occurs.
void find_key(const json& value, const std::string& key, const std::string& path,
              std::vector<std::string>& found) {
  // Arrays end the walk just as plain values do; the schemas searched here nest objects only in
  // objects.
  if (!value.is_object()) return;
  for (const auto& [name, member] : value.items()) {
    // Records the path of the object holding the key, not of the key itself. The walk still goes
    // into the matched member, so a nested second occurrence is found too.
    if (name == key) found.push_back(path);
    find_key(member, key, path + "/" + name, found);
  }
}

constexpr char READ_ONLY_ANNOTATIONS[] = R"({"openWorldHint":false,"readOnlyHint":true})";
constexpr char WRITE_ANNOTATIONS[] =
    R"({"destructiveHint":true,"idempotentHint":false,"openWorldHint":false,)"
    R"("readOnlyHint":false})";

TEST(ToolCatalogue, SchemasAreExactlyAsWritten) {
  struct Case {
    // The leading number is the tool's index, so /2 is render_snippet and /4 is save_snippet.
    std::string pointer;
    std::string compact;
  };
  const Case cases[] = {
      {"/0/inputSchema/properties/limit",
       R"({"default":20,"maximum":100,"minimum":1,"type":"integer"})"},
      {"/0/inputSchema/properties/query",
       R"({"description":"Text to look for; empty lists all","type":"string"})"},
      {"/1/inputSchema",
       R"({"properties":{"binding":{"description":"Binding that expands the snippet, )"
       R"(such as ;sig","type":"string"},"id":{"description":"Snippet id from )"
       R"(search_snippets","type":"string"}},"type":"object"})"},
      {"/2/inputSchema/properties/values",
       R"({"additionalProperties":{"type":"string"},"description":"Fill-in answers by )"
       R"(label: a list option, or a date as YYYY-MM-DD","type":"object"})"},
      {"/3/inputSchema", R"({"properties":{},"type":"object"})"},
      {"/4/inputSchema/properties",
       R"({"binding":{"description":"Such as ;addr; empty removes it","type":"string"},)"
       R"("category":{"type":"string"},"enabled":{"type":"boolean"},)"
       R"("favorite":{"type":"boolean"},"id":{"description":"Omit to create a new )"
       R"(snippet","type":"string"},"phrase":{"description":"The text; may use )"
       R"({{date}}, {{clipboard}}, {{cursor}}","type":"string"},"title":{"type":"string"}})"},
  };
  // Write access is needed for index 4 to exist.
  const json tools = tool_catalogue(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    // at() throws when the pointer leads nowhere, so a missing member fails the test instead of
    // comparing as null.
    EXPECT_EQ(write_compact(tools.at(json::json_pointer(c.pointer))), c.compact);
  }

  std::vector<std::string> required;
  std::vector<std::string> additional;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const std::string path = "/" + std::to_string(i);
    // Exactly type and properties, which rules out any other top-level schema key.
    EXPECT_EQ(tools[i]["inputSchema"].size(), 2u) << path;
    EXPECT_EQ(write_compact(tools[i]["annotations"]),
              i == 4 ? WRITE_ANNOTATIONS : READ_ONLY_ANNOTATIONS)
        << path;
    // The path starts at the tool's index and leaves out inputSchema, hence /2/properties/values
    // in the last check.
    find_key(tools[i]["inputSchema"], "required", path, required);
    find_key(tools[i]["inputSchema"], "additionalProperties", path, additional);
  }
  EXPECT_TRUE(required.empty());
  EXPECT_EQ(additional, std::vector<std::string>{"/2/properties/values"});
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::mcp
