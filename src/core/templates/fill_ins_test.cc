/*
 * Checks with tables of cases how fill-ins are collected from a parsed phrase, how the keys of a
 * JSON object are matched to them, and how its values become answers with the help of choice
 * lists. Failing cases compare whole messages, so wording, blanks and the order of names are fixed
 * here too. Two ways of folding case meet: merging fill-ins uses the full Unicode mapping, while
 * JSON keys and choice-list names are matched with ASCII folding only.
 */
#include "core/templates/fill_ins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumaket::templates {
namespace LUMAKET_UNITY_ID {

using nlohmann::json;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

const FillIn PRIORITY{"Priority", FillInKind::List};
const FillIn DUE{"Due", FillInKind::Date};

// The second name starts with a blank, so the label Status finds no list here and its fill-in
// takes free text in the tests below.
const std::vector<storage::ChoiceList> CHOICE_LISTS = {
    {"priority", {"Low", "Medium", "High"}},  // names match ignoring ASCII case
    {" Status", {"Open", "Done"}},            // stored names are not trimmed
};

TEST(CollectFillIns, MergesByKindAndKeyInOrderOfFirstAppearance) {
  struct Case {
    std::string phrase;
    std::vector<FillIn> expected;
  };
  // In the third phrase the last variable trims to "due", whose key equals that of "Due" with the
  // same kind, so it adds nothing and the first spelling stays. Status counts twice in the fourth
  // because the kind is part of the identity. An empty {{list:}} is literal text to the parser.
  const Case cases[] = {
      {"no fill-ins {{date}} {{cursor}} {{list:}}", {}},
      {"{{list:Priority}} {{list:Priority}} {{list: priority }}", {PRIORITY}},
      {"{{pickdate:Due|dd/mm/yyyy}}{{list:Priority}}{{pickdate: due }}", {DUE, PRIORITY}},
      {"{{list:Status}} {{pickdate:Status}}",
       {{"Status", FillInKind::List}, {"Status", FillInKind::Date}}},
      // Keys use the full Unicode lowercase mapping.
      {"{{list:\xC3\x84rzte}} {{list:\xC3\xA4rzte}}", {{"\xC3\x84rzte", FillInKind::List}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    EXPECT_EQ(collect_fill_ins(parse_template(c.phrase)), c.expected);
  }
}

TEST(CheckAnswerKeys, NamesEveryKeyThatIsNoFillIn) {
  struct Case {
    std::vector<FillIn> fill_ins;
    std::string values;  // JSON text; empty for an absent `values`
    std::string expected_error;  // empty when the check passes
  };
  // Unknown keys are named in byte order, as nlohmann::json keeps object keys sorted: "Zone" is
  // written first, yet "Prio" leads the message. A key is quoted with its blanks, though blanks
  // are ignored when matching. The values 1, 2 and 3 pass because only keys are judged at this
  // stage.
  const Case cases[] = {
      {{PRIORITY, DUE}, "", ""},
      {{}, "null", ""},
      {{}, "{}", ""},
      {{PRIORITY, DUE}, R"({" PRIORITY ": 1, "due": 2, "Priority": 3})", ""},
      {{PRIORITY, DUE}, R"({"Zone": "a", "Prio": "b"})",
       "Prio, Zone is not a fill-in of this snippet; its fill-ins are: Priority, Due"},
      {{PRIORITY, DUE}, R"({" Zone ": "a", "Due": "b"})",
       " Zone  is not a fill-in of this snippet; its fill-ins are: Priority, Due"},
      {{}, R"({"Priority": "High"})",
       "Priority is not a fill-in: this snippet has none"},
      {{{"Status", FillInKind::List}, {"Status", FillInKind::Date}}, R"({"x": "y"})",
       "x is not a fill-in of this snippet; its fill-ins are: Status, Status"},
      // Only ASCII letters fold: Ä and ä are different labels.
      {{{"\xC3\x84rzte", FillInKind::List}}, R"({"\u00e4rzte": "x"})",
       "\xC3\xA4rzte is not a fill-in of this snippet; its fill-ins are: \xC3\x84rzte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    // Parsing empty text throws, so an absent object is built without the parser and passed as
    // nullptr below, which keeps it apart from the JSON null of the second case.
    const json values = c.values.empty() ? json() : json::parse(c.values);
    const auto checked = check_answer_keys(c.fill_ins, c.values.empty() ? nullptr : &values);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().message();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message(), c.expected_error);
    }
  }
}

TEST(AnswerFillIns, ReportsTheFirstAnswerThatCannotBeUsed) {
  struct Case {
    std::vector<FillIn> fill_ins;
    std::string values;
    std::string expected_error;
  };
  // A null that is present is an answer of the wrong type, not a missing one. 2023-02-29 has the
  // right form but is no calendar day, while 02/29/2024 is a real day in the wrong form; both give
  // the same message.
  const Case cases[] = {
      {{PRIORITY}, R"({"Priority": "Urgent"})",
       "Urgent is not an option for Priority; choose one of: Low, Medium, High"},
      {{PRIORITY}, R"({"Priority": " urgent "})",
       " urgent  is not an option for Priority; choose one of: Low, Medium, High"},
      {{PRIORITY}, R"({"Priority": 2})", "Priority must be text"},
      {{PRIORITY}, R"({"priority": true})", "Priority must be text"},
      {{DUE}, R"({"Due": null})", "Due must be text"},
      {{DUE}, R"({"Due": ["2024-03-05"]})", "Due must be text"},
      {{DUE}, R"({"Due": "2023-02-29"})", "Due must be a date as YYYY-MM-DD"},
      {{DUE}, R"({"Due": "02/29/2024"})", "Due must be a date as YYYY-MM-DD"},
      // Fill-in order decides which failure is reported.
      {{DUE, PRIORITY}, R"({"Priority": "Urgent", "Due": "soon"})",
       "Due must be a date as YYYY-MM-DD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    const json values = json::parse(c.values);
    const auto answered = answer_fill_ins(c.fill_ins, &values, CHOICE_LISTS);
    ASSERT_FALSE(answered.has_value());
    EXPECT_EQ(answered.error().message(), c.expected_error);
  }
}

TEST(AnswerFillIns, ChoosesTheStoredOptionOrKeepsFreeText) {
  struct Case {
    std::vector<FillIn> fill_ins;
    std::string values;
    std::map<std::string, std::string> expected_lists;
  };
  // Matching trims the answer and ignores case, but what is kept is the option's stored spelling,
  // so " HIGH " becomes "High". When several keys name one fill-in, the others are passed over
  // without an error: in the fifth case " priority " starts with 0x20, before the 0x50 of
  // "PRIORITY" and "Priority", and so "Low" wins.
  const Case cases[] = {
      {{PRIORITY}, R"({"Priority": "high"})", {{"priority", "High"}}},
      {{PRIORITY}, R"({"Priority": " HIGH "})", {{"priority", "High"}}},
      {{PRIORITY}, R"({"PRIORITY": "High"})", {{"priority", "High"}}},
      // The smaller key in byte order answers, blanks included: " p" < "P".
      {{PRIORITY}, R"({"priority": "Low", "Priority": "Medium"})", {{"priority", "Medium"}}},
      {{PRIORITY}, R"({"Priority": "Medium", " priority ": "Low", "PRIORITY": "High"})",
       {{"priority", "Low"}}},
      // Without a matching choice list any text goes in exactly as written.
      {{{"Mood", FillInKind::List}}, R"({"Mood": "  so-so "})", {{"mood", "  so-so "}}},
      {{{"Mood", FillInKind::List}}, R"({"Mood": ""})", {{"mood", ""}}},
      {{{"Status", FillInKind::List}}, R"({"Status": "anything"})", {{"status", "anything"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    const json values = json::parse(c.values);
    const auto answered = answer_fill_ins(c.fill_ins, &values, CHOICE_LISTS);
    ASSERT_TRUE(answered.has_value()) << answered.error().message();
    EXPECT_EQ(answered->answers.lists, c.expected_lists);
    // An empty string is still an answer: the Mood case with "" must not count as unresolved.
    EXPECT_TRUE(answered->unresolved.empty());
  }
}

// Choice-list names are matched untrimmed; among names that differ only in
// ASCII case the first list given wins, and a non-ASCII case is another name.
TEST(AnswerFillIns, TakesTheFirstChoiceListWhoseNameMatches) {
  // "Size " fails on its trailing blank, "SIZE" is the first match, and "size" comes too late. For
  // the second label only the last list has the same two bytes as its first letter.
  const std::vector<storage::ChoiceList> lists = {
      {"Size ", {"wrong"}},  {"SIZE", {"S", "M"}}, {"size", {"L"}},
      {"\xC3\xA4rzte", {"a"}}, {"\xC3\x84RZTE", {"b"}}};
  const std::vector<FillIn> fill_ins = {{"Size", FillInKind::List},
                                        {"\xC3\x84rzte", FillInKind::List}};
  const auto answered = answer_fill_ins(fill_ins, nullptr, lists);
  ASSERT_TRUE(answered.has_value()) << answered.error().message();
  ASSERT_EQ(answered->entries.size(), 2u);
  EXPECT_EQ(answered->entries[0].options, (std::vector<std::string>{"S", "M"}));
  EXPECT_EQ(answered->entries[1].options, (std::vector<std::string>{"b"}));
}

TEST(AnswerFillIns, DescribesEachFillInAndWhatStaysUnresolved) {
  const std::vector<FillIn> fill_ins = {
      PRIORITY, {"Status", FillInKind::List}, {"Status", FillInKind::Date},
      DUE, {"Mood", FillInKind::List}};
  // One key serves both Status fill-ins: the list takes the value as free text, the date parses
  // it, and 2024 is a leap year, so February 29 is valid.
  const json values = json::parse(R"({"status": "2024-02-29", "Priority": "low"})");
  const auto answered = answer_fill_ins(fill_ins, &values, CHOICE_LISTS);
  ASSERT_TRUE(answered.has_value()) << answered.error().message();
  EXPECT_EQ(answered->entries,
            (std::vector<FillInEntry>{
                {"Priority", FillInKind::List, true, {"Low", "Medium", "High"}},
                {"Status", FillInKind::List, true, {}},
                {"Status", FillInKind::Date, true, {}},
                {"Due", FillInKind::Date, false, {}},
                {"Mood", FillInKind::List, false, {}}}));
  EXPECT_EQ(answered->unresolved,
            (std::vector<std::string>{"{{pickdate:Due}}", "{{list:Mood}}"}));
  EXPECT_EQ(answered->answers.lists,
            (std::map<std::string, std::string>{{"priority", "Low"}, {"status", "2024-02-29"}}));
  EXPECT_EQ(answered->answers.dates,
            (std::map<std::string, CalendarDate>{{"status", year{2024} / month{2} / day{29}}}));

  // With no answers at all, absent and null alike, everything is unresolved.
  const json null_values;
  // The cast gives both elements the type const json*; a bare nullptr would leave the braced list
  // without a single element type.
  for (const json* none : {static_cast<const json*>(nullptr), &null_values}) {
    const auto unanswered = answer_fill_ins(fill_ins, none, CHOICE_LISTS);
    ASSERT_TRUE(unanswered.has_value());
    EXPECT_EQ(unanswered->unresolved.size(), fill_ins.size());
    EXPECT_TRUE(unanswered->answers.lists.empty() && unanswered->answers.dates.empty());
  }
}

TEST(AnswerFillIns, UnresolvedEntriesShowTheTrimmedLabelOnly) {
  const auto tokens = parse_template("{{pickdate: Due | dd/mm/yyyy }} {{list: Priority }}");
  // A FillIn has no format field, so the one in the phrase cannot come back in the unresolved
  // text.
  const auto answered = answer_fill_ins(collect_fill_ins(tokens), nullptr, CHOICE_LISTS);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->unresolved,
            (std::vector<std::string>{"{{pickdate:Due}}", "{{list:Priority}}"}));
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::templates
