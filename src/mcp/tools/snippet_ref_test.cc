/*
 * Checks how JSON arguments are turned into a snippet, which snippets stay hidden, and what the
 * summary and get_snippet then write. The ResolveSnippetRef tests share a fixture with two known
 * snippets and compare either an id or an error line. The category and summary tests need no
 * library and call the functions on plain values. The get_snippet tests run the whole path,
 * including storage failures made by leaving tables out.
 */
#include "mcp/tools/snippet_ref.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/uuid.h"
#include "mcp/tools/tools.h"
#include "support/log_capture.h"
#include "support/temp_library.h"
#include "support/tool_outcome.h"

namespace lumaket::mcp {
namespace LUMAKET_UNITY_ID {

using testing::insert_binding;
using testing::insert_snippet;
using testing::json_value;
using testing::outcome_text;
using testing::TempLibrary;

// These are in the form to_string writes, lower case with hyphens, so results compare to them
// directly.
constexpr const char* NAMED_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* OTHER_ID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// Well formed but not inserted by the fixture, so it passes parsing and fails only at the lookup.
constexpr const char* MISSING_ID = "11111111-2222-4333-8444-555555555555";

// The resolved snippet's id, or "error: " and the message.
std::string resolve_text(TempLibrary& lib, std::string_view arguments) {
  // Uses the overload that takes JSON, so errors from reading the arguments and from the lookup
  // both arrive here.
  auto resolved = resolve_snippet_ref(lib.library(), json_value(arguments));
  return resolved ? to_string(resolved->snippet.id) : "error: " + resolved.error().message;
}

// GoogleTest builds a new fixture object for each test, so every test starts with a fresh lib_ and
// rows added by one do not reach another.
class ResolveSnippetRef : public ::testing::Test {
 protected:
  void SetUp() override {
    insert_snippet(lib_, {.id = NAMED_ID, .title = "Signature"});
    insert_binding(lib_, NAMED_ID, ";sig");
    insert_snippet(lib_, {.id = OTHER_ID, .title = "Other"});
    insert_binding(lib_, OTHER_ID, ";other");
    // A stored but disabled text binding: looking it up must give the same answer as a binding
    // that does not exist.
    insert_binding(lib_, OTHER_ID, ";off", "text", 0);
  }
  TempLibrary lib_;
};

TEST_F(ResolveSnippetRef, FindsTheNamedSnippet) {
  const std::string sig = NAMED_ID;
  // The id is trimmed, U+3000 included, and then parsed, so upper case, missing hyphens, braces
  // and the urn:uuid: prefix all lead to the same snippet. A null id counts as not given, which
  // lets the binding decide.
  struct Case {
    std::string arguments;
    std::string expected;
  } cases[] = {
      {R"({"id":" 0F8FAD5B-D9CB-469F-A165-70867728950E "})", sig},
      {R"({"id":"0f8fad5bd9cb469fa16570867728950e"})", sig},
      {R"({"id":"{0f8fad5b-d9cb-469f-a165-70867728950e}"})", sig},
      {R"({"id":"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"})", sig},
      {R"({"id":"\t0f8fad5b-d9cb-469f-a165-70867728950e\u3000"})", sig},
      {R"({"binding":" ;sig\n"})", sig},
      {R"({"id":null,"binding":";sig"})", sig},
      // The id wins over a binding that names another snippet.
      {std::string(R"({"id":")") + OTHER_ID + R"(","binding":";sig"})", OTHER_ID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(resolve_text(lib_, c.arguments), c.expected);
  }
}

TEST_F(ResolveSnippetRef, RefusesWhatNamesNoSnippet) {
  // An empty id is still a given id, so it fails to parse and does not fall back to ;sig. The
  // message quotes the id untrimmed, hence the double spaces around nope. A binding of the wrong
  // type is reported even beside a good id. ;SIG finds nothing, so case matters in bindings,
  // unlike in ids.
  struct Case {
    std::string arguments;
    std::string expected;
  } cases[] = {
      {R"({})", "error: Give either id or binding"},
      {R"({"id":null,"binding":null,"other":1})", "error: Give either id or binding"},
      {R"({"id":"","binding":";sig"})", "error:  is not a snippet id"},
      {R"({"id":" nope "})", "error:  nope  is not a snippet id"},
      {R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950"})",
       "error: 0f8fad5b-d9cb-469f-a165-70867728950 is not a snippet id"},
      {R"({"id":5})", "error: id must be a string"},
      {R"({"id":5,"binding":true})", "error: id must be a string"},
      {std::string(R"({"id":")") + NAMED_ID + R"(","binding":true})",
       "error: binding must be a string"},
      {std::string(R"({"id":")") + MISSING_ID + R"("})", "error: No snippet matches"},
      {R"({"binding":";SIG"})", "error: No snippet matches"},
      {R"({"binding":";off"})", "error: No snippet matches"},
      {R"({"binding":""})", "error: No snippet matches"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(resolve_text(lib_, c.arguments), c.expected);
  }
}

TEST_F(ResolveSnippetRef, TreatsHiddenSnippetsAsMissing) {
  // The first four rows are each hidden for one reason. The last two are visible and show that the
  // lookups work: "Clinical notes" is not equal to "clinical" after trimming.
  struct Case {
    std::string category;
    std::string scope;
    int enabled;
    bool visible;
  } cases[] = {
      {"Work", "personal", 0, false},
      {"Work", "enterprise", 1, false},
      {" Clinical ", "personal", 1, false},
      {"CLINICAL\n", "shared", 1, false},
      {"Clinical notes", "personal", 1, true},
      // Only the exact scope text "enterprise" is enterprise.
      {"Work", "Enterprise", 1, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category + "/" + c.scope + "/" + std::to_string(c.enabled));
    testing::SnippetRow row;
    row.category = c.category;
    row.scope = c.scope;
    row.enabled = c.enabled;
    const std::string id = insert_snippet(lib_, row);
    // A new text per row (;h1, ;h2 and so on) keeps the binding lookup from landing on a snippet
    // of an earlier case.
    const std::string binding = ";h" + std::to_string(++n);
    insert_binding(lib_, id, binding);
    const std::string expected = c.visible ? id : "error: No snippet matches";
    // Both routes are tried, since a snippet hidden by id but reachable through its binding would
    // still be exposed.
    EXPECT_EQ(resolve_text(lib_, R"({"id":")" + id + R"("})"), expected);
    EXPECT_EQ(resolve_text(lib_, R"({"binding":")" + binding + R"("})"), expected);
  }
}

TEST(IsClinicalCategory, TrimsAndIgnoresAsciiCaseOnly) {
  // The whole trimmed text has to match, so a longer word or an inner blank is not clinical.
  // Trimming covers U+00A0 and U+3000 too.
  struct Case {
    std::string category;
    bool clinical;
  } cases[] = {
      {"clinical", true},       {"Clinical", true},          {" CLINICAL ", true},
      {"clinical\n", true},     {"\u00A0cLiNiCaL\u3000", true}, {"Clinical notes", false},
      {"clinicals", false},     {"clin ical", false},        {"", false},
      {"CL\u0130NICAL", false},  // capital I with dot: not an ASCII letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    EXPECT_EQ(is_clinical_category(c.category), c.clinical);
  }
}

TEST(SnippetSummary, WritesEveryKeyInByteOrder) {
  storage::Snippet snippet;
  snippet.id = *parse_uuid(NAMED_ID);
  snippet.title = "Sign-off";
  snippet.category = " Email";
  snippet.replacement = "Thanks,\n\tAnna";
  snippet.scope = storage::SnippetScope::Shared;
  snippet.favorite = true;
  // nlohmann::json keeps object keys sorted, so the text does not depend on the order of
  // assignment in snippet_summary. A missing binding is written as null, and the category keeps
  // its leading blank.
  EXPECT_EQ(write_compact(snippet_summary(snippet, std::nullopt)),
            std::string(R"({"binding":null,"category":" Email","enabled":true,)"
                        R"("favorite":true,"id":")") +
                NAMED_ID +
                R"(","preview":"Thanks,\n\tAnna","readOnly":false,"scope":"shared",)"
                R"("title":"Sign-off"})");
  // Only the scope changes, so readOnly must follow from it alone. snippet_summary does not check
  // visibility; its callers have to.
  snippet.scope = storage::SnippetScope::Enterprise;
  const nlohmann::json summary = snippet_summary(snippet, ";ty");
  EXPECT_EQ(summary["readOnly"], true);
  EXPECT_EQ(summary["scope"], "enterprise");
  EXPECT_EQ(summary["binding"], ";ty");
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SnippetSummary, PreviewKeepsTheFirst120Characters) {
  const std::string ellipsis = "\u2026";
  const std::string emoji = "\U0001F44B";
  // The limit falls between 120 and 121 characters. An emoji takes four bytes in UTF-8, so 120 of
  // them are 480 bytes and still uncut. 119 accented letters plus a newline and a tab make 121
  // characters: the cut comes after the newline, which is kept. The last phrase has 30 * 5 = 150
  // characters, of which 24 * 5 = 120 remain.
  struct Case {
    std::string phrase;
    std::string preview;
  } cases[] = {
      {"", ""},
      {repeat("a", 120), repeat("a", 120)},
      {repeat("a", 121), repeat("a", 120) + ellipsis},
      {repeat(emoji, 120), repeat(emoji, 120)},
      {repeat(emoji, 130), repeat(emoji, 120) + ellipsis},
      {repeat("\u00E9", 119) + "\n\t", repeat("\u00E9", 119) + "\n"  + ellipsis},
      {repeat("ab  \n", 30), repeat("ab  \n", 24)  + ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    storage::Snippet snippet;
    snippet.replacement = c.phrase;
    EXPECT_EQ(snippet_summary(snippet, std::nullopt)["preview"], c.preview);
  }
}

TEST(GetSnippet, AddsThePhraseAsStoredToTheSummary) {
  TempLibrary lib;
  insert_snippet(lib, {.id = NAMED_ID, .title = "Signature", .category = "Email",
                       .phrase = "Best regards,\n{{date}} {{cursor}}", .favorite = 1});
  // The disabled ;a goes in first, so the result must skip it to report ;b.
  insert_binding(lib, NAMED_ID, ";a", "text", 0);
  insert_binding(lib, NAMED_ID, ";b");
  EXPECT_EQ(outcome_text(get_snippet(lib.library(), json_value(R"({"binding":";b"})"))),
            std::string(R"({"binding":";b","category":"Email","enabled":true,)"
                        R"("favorite":true,"id":")") +
                NAMED_ID +
                R"(","phrase":"Best regards,\n{{date}} {{cursor}}",)"
                R"("preview":"Best regards,\n{{date}} {{cursor}}","readOnly":false,)"
                R"("scope":"personal","title":"Signature"})");
  EXPECT_EQ(outcome_text(get_snippet(lib.library(), json_value(R"({"id":7})"))),
            "error: id must be a string");
}

TEST(GetSnippet, ShowsTheFirstEnabledBindingOfAnyKind) {
  struct Binding {
    std::string value;
    std::string kind;
    int enabled;
  };
  // ;a is expected over ;B although it is inserted later and 'B' has the lower byte value, so
  // neither insertion order nor plain byte order decides. Ctrl+1 likewise comes before ;t,
  // although ';' sorts below 'C'.
  struct Case {
    std::vector<Binding> bindings;
    nlohmann::json expected;
  } cases[] = {
      {{}, nullptr},
      {{{";a", "text", 0}}, nullptr},
      {{{";a", "text", 0}, {";b", "text", 1}}, ";b"},
      {{{";B", "text", 1}, {";a", "text", 1}}, ";a"},
      {{{";t", "text", 1}, {"Ctrl+1", "shortcut", 1}}, "Ctrl+1"},
  };
  TempLibrary lib;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.dump());
    const std::string id = insert_snippet(lib, {});
    for (const Binding& b : c.bindings) insert_binding(lib, id, b.value, b.kind, b.enabled);
    auto got = get_snippet(lib.library(), json_value(R"({"id":")" + id + R"("})"));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(testing::outcome_value(got)["binding"], c.expected);
    // Later cases use the same binding texts on new snippets, so the old rows are removed before
    // the next round.
    lib.exec("DELETE FROM bindings");
  }
}

TEST(GetSnippet, ReportsStorageFailuresWithoutTheirDetails) {
  // The row must be visible: a hidden snippet would end in "No snippet matches" before bindings_of
  // is called, and the missing bindings table would go unnoticed.
  const std::string snippets_only =
      std::string("CREATE TABLE snippets(id, title, category, replacement, scope, enabled, "
                  "favorite, version, updated_at); "
                  "INSERT INTO snippets VALUES('") +
      NAMED_ID + "', 'T', 'Work', 'p', 'personal', 1, 0, 1, 0);";
  // The first two rows fail while finding the snippet, by id and by binding; the third finds it
  // and fails on reading its bindings. The expected log text for the binding lookup stops before
  // the table name, so it does not fix which table is read first.
  struct Case {
    std::string tables;
    std::string arguments;
    std::string logged;
  } cases[] = {
      {"", std::string(R"({"id":")") + NAMED_ID + R"("})", "no such table: snippets"},
      {"", R"({"binding":";sig"})", "no such table: "},
      {snippets_only, std::string(R"({"id":")") + NAMED_ID + R"("})", "no such table: bindings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tables + " " + c.arguments);
    auto library = testing::library_with_tables(c.tables);
    // Created after the library, so that the single record expected below belongs to the tool
    // call.
    testing::LogCapture log;
    EXPECT_EQ(outcome_text(get_snippet(*library, json_value(c.arguments))),
              "error: Lumaket could not read its library");
    const auto records = log.messages();
    // Must stop here on a mismatch, as records[0] is read next. The caller gets the general
    // message, and the SQLite detail appears only in the log.
    ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(records);
    EXPECT_TRUE(records[0].starts_with("[ERROR] mcp storage error: ")) << records[0];
    EXPECT_NE(records[0].find(c.logged), std::string::npos) << records[0];
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::mcp
