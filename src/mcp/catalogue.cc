#include "mcp/catalogue.h"

#include <string_view>
#include <utility>

namespace lumaket::mcp {

namespace {

using nlohmann::json;

// A property object with a type and, when given, a description. Schemas
// carry no `required` and no top-level `additionalProperties`: which
// combinations of arguments a tool needs is explained in its description
// and enforced by its handler.
json property(std::string_view type, std::string_view description = {}) {
  json result = json::object();
  result["type"] = type;
  if (!description.empty()) result["description"] = description;
  return result;
}

json input_schema(json properties) {
  json schema = json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  return schema;
}

json read_only_annotations() {
  json annotations = json::object();
  annotations["readOnlyHint"] = true;
  annotations["openWorldHint"] = false;
  return annotations;
}

json write_annotations() {
  json annotations = json::object();
  annotations["readOnlyHint"] = false;
  annotations["destructiveHint"] = true;
  annotations["idempotentHint"] = false;
  annotations["openWorldHint"] = false;
  return annotations;
}

json tool(std::string_view name, std::string_view title,
          std::string_view description, json properties, json annotations) {
  json entry = json::object();
  entry["name"] = name;
  entry["title"] = title;
  entry["description"] = description;
  entry["inputSchema"] = input_schema(std::move(properties));
  entry["annotations"] = std::move(annotations);
  return entry;
}

// `id` and `binding`: how get_snippet and render_snippet name their snippet.
json snippet_reference_properties() {
  json properties = json::object();
  properties["id"] = property("string", "Snippet id from search_snippets");
  properties["binding"] =
      property("string", "Binding that expands the snippet, such as ;sig");
  return properties;
}

json search_snippets_tool() {
  json limit = property("integer");
  limit["minimum"] = 1;
  limit["maximum"] = 100;
  limit["default"] = 20;
  json properties = json::object();
  properties["query"] = property("string", "Text to look for; empty lists all");
  properties["category"] = property("string", "Only snippets in this category");
  properties["limit"] = std::move(limit);
  return tool("search_snippets", "Search snippets",
              "Search the user's Lumaket snippets by title, category, phrase or "
              "binding. An empty query lists every snippet. Results include a "
              "short preview of each phrase.",
              std::move(properties), read_only_annotations());
}

json get_snippet_tool() {
  return tool("get_snippet", "Get snippet",
              "The full stored phrase of one snippet, with template variables "
              "such as {{date}} left as written. Give id or binding.",
              snippet_reference_properties(), read_only_annotations());
}

json render_snippet_tool() {
  json values = property(
      "object", "Fill-in answers by label: a list option, or a date as YYYY-MM-DD");
  values["additionalProperties"] = property("string");
  json properties = snippet_reference_properties();
  properties["values"] = std::move(values);
  return tool(
      "render_snippet", "Render snippet",
      "One snippet's phrase ready to use: {{date}} becomes today's date and "
      "{{cursor}} is removed, with its position reported. {{clipboard}} is "
      "left as written because the clipboard is never read. Fill-ins "
      "({{list:...}} dropdowns and {{pickdate:...}} dates) are listed under "
      "fillIns with their options; answer them in values, keyed by label "
      "exactly as listed. Everything under unresolved is still in the text as "
      "written, so tell the user before calling the text ready: answer "
      "unresolved fill-ins, and say that {{clipboard}} is left for them. Give "
      "id or binding.",
      std::move(properties), read_only_annotations());
}

json list_categories_tool() {
  return tool("list_categories", "List categories",
              "Snippet categories with how many snippets each holds.",
              json::object(), read_only_annotations());
}

json save_snippet_tool() {
  json properties = json::object();
  properties["id"] = property("string", "Omit to create a new snippet");
  properties["phrase"] =
      property("string", "The text; may use {{date}}, {{clipboard}}, {{cursor}}");
  properties["title"] = property("string");
  properties["category"] = property("string");
  properties["binding"] = property("string", "Such as ;addr; empty removes it");
  properties["enabled"] = property("boolean");
  properties["favorite"] = property("boolean");
  return tool("save_snippet", "Save snippet",
              "Create a personal snippet, or update one by id. Fields left out "
              "of an update keep their current values; an empty binding "
              "removes it. Enterprise snippets are read-only. Bindings must be "
              "unique.",
              std::move(properties), write_annotations());
}

json build_catalogue(bool allow_writes) {
  json tools = json::array();
  tools.push_back(search_snippets_tool());
  tools.push_back(get_snippet_tool());
  tools.push_back(render_snippet_tool());
  tools.push_back(list_categories_tool());
  if (allow_writes) tools.push_back(save_snippet_tool());
  return tools;
}

}  // namespace

nlohmann::json tool_catalogue(bool allow_writes) {
  // The catalogue depends on nothing but the flag, so each variant is built
  // once and every tools/list answer of a run is the same.
  static const json reading = build_catalogue(false);
  static const json writing = build_catalogue(true);
  return allow_writes ? writing : reading;
}

}  // namespace lumaket::mcp
