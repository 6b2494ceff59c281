// The manifests of the Windows bundles (packaging/mcpb) describe the server
// that ships inside them: what a host shows before installing must be what
// tools/list answers after, and the command line must add nothing to what
// the variant promises.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <string>

#include "mcp/catalogue.h"
#include "mcp/handshake.h"

namespace lumaket {
namespace LUMAKET_UNITY_ID {

using nlohmann::json;

json read_manifest(const std::string& file) {
  std::ifstream in(std::string(LUMAKET_SOURCE_DIR) + "/packaging/mcpb/" + file);
  EXPECT_TRUE(in) << file;
  return json::parse(in, nullptr, /*allow_exceptions=*/false);
}

// The catalogue as a bundle manifest lists it: name and description only.
json manifest_tools(bool allow_writes) {
  json tools = json::array();
  for (const json& tool : mcp::tool_catalogue(allow_writes)) {
    tools.push_back({{"name", tool["name"]}, {"description", tool["description"]}});
  }
  return tools;
}

struct Variant {
  const char* file;
  bool allow_writes;
  json args;
};

const Variant kVariants[] = {
    {"manifest.read-only.json", false, json::array()},
    {"manifest.allow-writes.json", true, json::array({"--allow-writes"})},
};

TEST(BundleManifest, ToolsAreTheCatalogueOfItsMode) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.file);
    json manifest = read_manifest(v.file);
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(manifest["tools"], manifest_tools(v.allow_writes));
    EXPECT_EQ(manifest["version"], std::string(mcp::SERVER_VERSION));
  }
}

// The bundle's version is semver of exactly three numbers, the form a host
// compares with the installed bundle's (the bundle tools only ask for a
// string). The manifest format is 0.3, the one the bundle tools document as
// current; 0.4 is marked experimental and only adds a launcher this bundle
// has no use for.
TEST(BundleManifest, FormatAndVersionAreWhatHostsRead) {
  const std::regex three_part(R"((0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))");
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.file);
    const json manifest = read_manifest(v.file);
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(manifest["manifest_version"], "0.3");
    ASSERT_TRUE(manifest["version"].is_string());
    EXPECT_TRUE(std::regex_match(manifest["version"].get<std::string>(), three_part))
        << manifest["version"];
  }
}

// The host runs exactly the shipped .exe with the variant's flag: no --db,
// no environment, no settings it could turn into either.
TEST(BundleManifest, CommandLineIsTheExeAndTheModeFlagOnly) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.file);
    json manifest = read_manifest(v.file);
    ASSERT_TRUE(manifest.is_object());
    json& server = manifest["server"];
    EXPECT_EQ(server["type"], "binary");
    EXPECT_EQ(server["entry_point"], "server/lumaket-mcp.exe");
    const json expected_config = {{"command", "${__dirname}/server/lumaket-mcp.exe"},
                                  {"args", v.args}};
    EXPECT_EQ(server["mcp_config"], expected_config);
    EXPECT_FALSE(manifest.contains("user_config"));
    EXPECT_EQ(manifest["compatibility"], json({{"platforms", {"win32"}}}));
  }
}

// Both variants are one extension to a host, so installing one replaces the
// other instead of offering the reading tools twice.
TEST(BundleManifest, VariantsDifferOnlyInModeAndItsWords) {
  json read_only = read_manifest(kVariants[0].file);
  json allow_writes = read_manifest(kVariants[1].file);
  for (const char* key : {"display_name", "description", "long_description", "tools"}) {
    SCOPED_TRACE(key);
    EXPECT_NE(read_only[key], allow_writes[key]);
    read_only.erase(key);
    allow_writes.erase(key);
  }
  allow_writes["server"]["mcp_config"]["args"] = json::array();
  EXPECT_EQ(read_only, allow_writes);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket
