/*
 * Lists the server's tools as JSON and finds a tool by name, both from one static table. Each row
 * of TOOLS joins a Tool with its title, its description and a function that builds its schema
 * properties. describe() turns a row into JSON, and build_catalogue() does so for the rows that
 * offered() lets through. offered_tool() puts a name lookup through the same offered() rule, so
 * for one flag the listed tools and the callable tools agree.
 */
#include "mcp/catalogue.h"

#include <string_view>
#include <utility>

#include "mcp/tools/tools.h"

namespace lumaket::mcp {

namespace {

using nlohmann::json;

// A property object with a type and, when given, a description.
json property(std::string_view type, std::string_view description = {}) {
  json result = json::object();
  result["type"] = type;
  // An empty description leaves the key out, so property("integer") gives just {"type":"integer"}.
  if (!description.empty()) result["description"] = description;
  return result;
}

json read_only_annotations() {
  json annotations = json::object();
  // MCP gives the destructive and idempotent hints meaning only for tools that are not read-only,
  // so they are left out here.
  annotations["readOnlyHint"] = true;
  annotations["openWorldHint"] = false;
  return annotations;
}

json write_annotations() {
  json annotations = json::object();
  annotations["readOnlyHint"] = false;
  annotations["destructiveHint"] = true;
  // A call without an id creates a snippet, so sending it twice is not the same as sending it
  // once.
  annotations["idempotentHint"] = false;
  annotations["openWorldHint"] = false;
  return annotations;
}

// `id` and `binding`: how get_snippet and render_snippet name their snippet.
json snippet_reference_properties() {
  json properties = json::object();
  properties["id"] = property("string", "Snippet id from search_snippets");
  properties["binding"] =
      property("string", "Binding that expands the snippet, such as ;sig");
  return properties;
}

json search_properties() {
  json limit = property("integer");
  // These bounds are only published to the client; a call's arguments do not pass through here.
  limit["minimum"] = 1;
  limit["maximum"] = 100;
  limit["default"] = 20;
  json properties = json::object();
  properties["query"] = property("string", "Text to look for; empty lists all");
  properties["category"] = property("string", "Only snippets in this category");
  properties["limit"] = std::move(limit);
  return properties;
}

json render_properties() {
  json values = property(
      "object", "Fill-in answers by label: a list option, or a date as YYYY-MM-DD");
  // The keys are the snippet's own labels, unknown in advance, so a schema for the values stands
  // in for named properties.
  values["additionalProperties"] = property("string");
  json properties = snippet_reference_properties();
  properties["values"] = std::move(values);
  return properties;
}

// An object, not a default json, which would be written as null instead of {}.
json no_properties() { return json::object(); }

// Does not reuse snippet_reference_properties(): here the id chooses between updating and
// creating, and the binding is a value to store.
json save_properties() {
  json properties = json::object();
  properties["id"] = property("string", "Omit to create a new snippet");
  properties["phrase"] =
      property("string", "The text; may use {{date}}, {{clipboard}}, {{cursor}}");
  properties["title"] = property("string");
  properties["category"] = property("string");
  properties["binding"] = property("string", "Such as ;addr; empty removes it");
  properties["enabled"] = property("boolean");
  properties["favorite"] = property("boolean");
  return properties;
}

// Adjacent literals join with nothing between them, so each piece carries its own trailing space.
// The tests pin these texts, so rewording one means updating them too.
constexpr std::string_view SEARCH_DESCRIPTION =
    "Search the user's Lumaket snippets by title, category, phrase or "
    "binding. An empty query lists every snippet. Results include a "
    "short preview of each phrase.";
constexpr std::string_view GET_DESCRIPTION =
    "The full stored phrase of one snippet, with template variables "
    "such as {{date}} left as written. Give id or binding.";
constexpr std::string_view RENDER_DESCRIPTION =
    "One snippet's phrase ready to use: {{date}} becomes today's date and "
    "{{cursor}} is removed, with its position reported. {{clipboard}} is "
    "left as written because the clipboard is never read. Fill-ins "
    "({{list:...}} dropdowns and {{pickdate:...}} dates) are listed under "
    "fillIns with their options; answer them in values, keyed by label "
    "exactly as listed. Everything under unresolved is still in the text as "
    "written, so tell the user before calling the text ready: answer "
    "unresolved fill-ins, and say that {{clipboard}} is left for them. Give "
    "id or binding.";
constexpr std::string_view LIST_DESCRIPTION =
    "Snippet categories with how many snippets each holds.";
constexpr std::string_view SAVE_DESCRIPTION =
    "Create a personal snippet, or update one by id. Fields left out "
    "of an update keep their current values; an empty binding "
    "removes it. Enterprise snippets are read-only. Bindings must be "
    "unique.";

// A tool with how tools/list describes it.
struct Entry {
  Tool tool;
  std::string_view title;
  std::string_view description;
  // A function, not a built value, so the table itself holds no JSON.
  json (*properties)();
};

// Every tool, in the order tools/list gives them.
const Entry TOOLS[] = {
    {{"search_snippets", search_snippets, true}, "Search snippets", SEARCH_DESCRIPTION,
     search_properties},
    {{"get_snippet", get_snippet, true}, "Get snippet", GET_DESCRIPTION,
     snippet_reference_properties},
    {{"render_snippet", render_snippet, true}, "Render snippet", RENDER_DESCRIPTION,
     render_properties},
    {{"list_categories",
      [](storage::SnippetLibrary& library, const json&) { return list_categories(library); },
      true},
     "List categories", LIST_DESCRIPTION, no_properties},
    {{"save_snippet", save_snippet, false}, "Save snippet", SAVE_DESCRIPTION, save_properties},
};

bool offered(const Tool& tool, bool allow_writes) { return tool.read_only || allow_writes; }

// Schemas carry no `required` and no top-level `additionalProperties`:
// which combinations of arguments a tool needs is explained in its
// description and enforced by its handler.
json describe(const Entry& entry) {
  json schema = json::object();
  schema["type"] = "object";
  schema["properties"] = entry.properties();
  json described = json::object();
  // nlohmann::json sorts object keys, so the order of these assignments does not show in the
  // output.
  described["name"] = entry.tool.name;
  described["title"] = entry.title;
  described["description"] = entry.description;
  described["inputSchema"] = std::move(schema);
  described["annotations"] =
      entry.tool.read_only ? read_only_annotations() : write_annotations();
  return described;
}

json build_catalogue(bool allow_writes) {
  json tools = json::array();
  for (const Entry& entry : TOOLS) {
    if (offered(entry.tool, allow_writes)) tools.push_back(describe(entry));
  }
  return tools;
}

}  // namespace

const Tool* offered_tool(std::string_view name, bool allow_writes) {
  for (const Entry& entry : TOOLS) {
    // The first match settles the answer, even when the tool is not offered. The pointer leads
    // into the static table, so it stays valid for callers to keep.
    if (entry.tool.name == name) return offered(entry.tool, allow_writes) ? &entry.tool : nullptr;
  }
  return nullptr;
}

nlohmann::json tool_catalogue(bool allow_writes) {
  // The catalogue depends on nothing but the flag, so each variant is built
  // once and every tools/list answer of a run is the same.
  static const json reading = build_catalogue(false);
  // The first call builds both variants, whichever flag it has. If building one throws, that
  // static stays unset and the next call tries again.
  static const json writing = build_catalogue(true);
  // Returns a copy, so a caller may change its array without touching the kept one.
  return allow_writes ? writing : reading;
}

}  // namespace lumaket::mcp
