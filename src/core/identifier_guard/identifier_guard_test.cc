#include "core/identifier_guard/identifier_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumaket::identifier_guard {
namespace LUMAKET_UNITY_ID {

constexpr IdentifierKind SSN = IdentifierKind::SocialSecurityNumber;
constexpr IdentifierKind DOB = IdentifierKind::DateOfBirth;
constexpr IdentifierKind MRN = IdentifierKind::MedicalRecordNumber;

using KindLine = std::pair<IdentifierKind, std::size_t>;

// The findings of a scan that must succeed; a failed scan fails the test.
std::vector<IdentifierFinding> findings(std::string_view text) {
  auto found = find_identifiers(text);
  EXPECT_TRUE(found) << found.error().chain();
  return found ? std::move(*found) : std::vector<IdentifierFinding>{};
}

std::vector<KindLine> kinds_and_lines(std::string_view text) {
  std::vector<KindLine> out;
  for (const IdentifierFinding& f : findings(text)) out.emplace_back(f.kind, f.line);
  return out;
}

// Caps the engine's match limit while alive.
class MatchLimitCap {
 public:
  explicit MatchLimitCap(std::uint32_t cap) { set_match_limit_cap_for_testing(cap); }
  ~MatchLimitCap() { set_match_limit_cap_for_testing(0); }
  MatchLimitCap(const MatchLimitCap&) = delete;
  MatchLimitCap& operator=(const MatchLimitCap&) = delete;
};

// Texts scanned by several threads at once; the first scan of the process
// builds the pattern set.
const std::vector<std::string> THREAD_TEXTS = {
    "SSN 123-45-6789", "DOB 01/02/1990\nMRN: 12345", "nothing here", "chart no. 0042-7"};

// The findings of `text`, or nullopt when the scan failed.
std::optional<std::vector<IdentifierFinding>> scan_or_nullopt(std::string_view text) {
  auto found = find_identifiers(text);
  if (!found) return std::nullopt;
  return std::move(*found);
}

bool threads_agree_with_one_thread() {
  constexpr int THREADS = 8;
  std::vector<std::vector<std::optional<std::vector<IdentifierFinding>>>> seen(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&seen, t] {
      for (const std::string& text : THREAD_TEXTS) seen[t].push_back(scan_or_nullopt(text));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < THREAD_TEXTS.size(); ++i) {
    const auto expected = scan_or_nullopt(THREAD_TEXTS[i]);
    if (!expected) return false;
    for (const auto& results : seen) {
      if (results[i] != expected) return false;
    }
  }
  return true;
}

// Runs in a fresh process (the "threadsafe" style re-executes the binary for
// this test alone), so the threads really race to build the pattern set.
TEST(FindIdentifiersDeathTest, ConcurrentFirstUseGivesTheSameFindings) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(threads_agree_with_one_thread() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(IdentifierPatterns, SourcesHaveTheirFixedLengthsAndKinds) {
  const auto patterns = identifier_patterns();
  const std::vector<KindLine> expected = {{SSN, 27}, {SSN, 77}, {DOB, 331}, {MRN, 181}};
  ASSERT_EQ(patterns.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(patterns[i].source);
    EXPECT_EQ(patterns[i].kind, expected[i].first);
    EXPECT_EQ(patterns[i].source.size(), expected[i].second);
  }
  // The date-of-birth pattern is an 88-character keyword part joined to a
  // 243-character date part.
  EXPECT_TRUE(patterns[2].source.substr(0, 88).ends_with(R"(|birthday|born(?:\s+on)?)[\s:#.-]*)"));
  EXPECT_TRUE(patterns[2].source.substr(88).starts_with(R"((?:\d{1,2}[/.-])"));
}

TEST(FindIdentifiers, ReportsKindsAndLines) {
  struct Case {
    std::string text;
    std::vector<KindLine> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"Thanks for calling, see you on 01/02.", {}},
      // Social Security numbers with separators, and the filter.
      {"123-45-6789", {{SSN, 1}}},
      {"call 123 45 6789 now", {{SSN, 1}}},
      {"000-12-3456", {}},
      {"666-12-3456", {}},
      {"900-12-3456", {}},
      {"123-00-4567", {}},
      {"123-45-0000", {}},
      {"123-45-6789 and 234-56-7890", {{SSN, 1}, {SSN, 1}}},
      // Nine adjacent digits only behind a keyword; the filter applies there too.
      {"SSN: 123456789", {{SSN, 1}}},
      {"social security no. 123456789", {{SSN, 1}}},
      {"Social\tSecurity # 123456789", {{SSN, 1}}},
      {"123456789", {}},
      {"SSN: 900123456", {}},
      {"SSN 123-45-6789", {{SSN, 1}}},
      // Dates of birth, in any letter case; a bare date is not one.
      {"DOB 01/02/1990", {{DOB, 1}}},
      {"date of birth: 1990-01-02", {{DOB, 1}}},
      {"Born on March 3rd, 1985", {{DOB, 1}}},
      {"birthday 3 March 1985", {{DOB, 1}}},
      {"BORN ON MARCH 3RD, 1985", {{DOB, 1}}},
      {"Birthday 3 MAR. 1985", {{DOB, 1}}},
      {"d.o.b. 1.2.90", {{DOB, 1}}},
      {"01/02/1990", {}},
      {"born to run 1985", {}},
      // Medical record numbers need four digits or hyphens after the keyword.
      {"MRN: 12345", {{MRN, 1}}},
      {"patient id A-1234", {{MRN, 1}}},
      {"chart no. 0042-7", {{MRN, 1}}},
      {"Medical Record Number: abc1234", {{MRN, 1}}},
      {"MRN 123", {}},
      {"MRN 1234 and MRN 5678", {{MRN, 1}, {MRN, 1}}},
      // Overlaps: the earliest match wins, whichever pattern found it.
      {"MRN 123-45-6789", {{MRN, 1}}},
      // Lines count line feeds only.
      {"Hello,\nthanks\nMRN: 12345", {{MRN, 3}}},
      {"Hello,\r\nDOB 01/02/1990\r\n", {{DOB, 2}}},
      {"SSN 123-45-6789\nDOB 01/02/1990\r\n\nMRN: 12345", {{SSN, 1}, {DOB, 2}, {MRN, 4}}},
      // Unicode: white space and word boundaries follow Unicode.
      {"DOB\u00a001/02/1990", {{DOB, 1}}},
      {"date\u2003of birth 01/02/1990", {{DOB, 1}}},
      {"\u00e9123-45-6789", {}},
      // Other decimal digits count by their values, like ASCII ones.
      {"\u0661\u0662\u0663-\u0664\u0665-\u0666\u0667\u0668\u0669", {{SSN, 1}}},
      {"\u0660\u0660\u0660-\u0661\u0662-\u0663\u0664\u0665\u0666", {}},
      {"\uff11\uff12\uff13-\uff14\uff15-\uff16\uff17\uff18\uff19", {{SSN, 1}}},
      {"SSN: \u0669\u0660\u0660\u0661\u0662\u0663\u0664\u0665\u0666", {}},
      {"MRN: \u0661\u0662\u0663\u0664\u0665", {{MRN, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kinds_and_lines(c.text), c.expected);
  }
}

TEST(FindIdentifiers, OffsetsReferToTheOriginalBytes) {
  struct Case {
    std::string text;
    std::vector<IdentifierFinding> expected;
  };
  const Case cases[] = {
      {"SSN 123-45-6789", {{4, 15, 1, SSN}}},
      {"a\nSSN: 123456789.", {{2, 16, 2, SSN}}},
      // Invalid UTF-8 is scanned, not refused, and offsets stay exact.
      {"\xf0" "123-45-6789", {{1, 12, 1, SSN}}},
      {"\xc3(123-45-6789\xe2\x82", {{2, 13, 1, SSN}}},
      {"MRN: 12345\xc0\x80\nDOB 01/02/1990\xed\xa0\x80", {{0, 10, 1, MRN}, {13, 27, 2, DOB}}},
      {"\xff\xfe\xc0\x80\xf5", {}},
      {std::string("SSN\0 123-45-6789", 16), {{5, 16, 1, SSN}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(findings(c.text), c.expected);
  }
}

// Long runs of blanks, digits and hyphens push the engine's backtracking
// and stack; the findings must still be exact.
TEST(FindIdentifiers, LongRunsAreScannedToTheEnd) {
  const std::string blanks(200000, ' ');
  const std::string hyphens(200000, '-');
  const std::string mrn = "MRN 1" + hyphens + "2";
  EXPECT_EQ(findings("SSN" + blanks + "123456789"),
            (std::vector<IdentifierFinding>{{0, 200012, 1, SSN}}));
  EXPECT_EQ(findings(mrn), (std::vector<IdentifierFinding>{{0, mrn.size(), 1, MRN}}));
  EXPECT_EQ(findings("MRN 1" + hyphens + "!"), (std::vector<IdentifierFinding>{}));
  EXPECT_EQ(findings(std::string(200000, '7') + " 123-45-6789").size(), 1u);
}

// A keyword followed by a run of ten million or more separators that leads
// nowhere makes the engine try every split of the run; the identifier on the
// next line must still be found, however long the run.
TEST(FindIdentifiers, FindsTheIdentifierAfterTenMillionSeparators) {
  struct Case {
    const char* name;
    std::string text;
    IdentifierFinding expected;
  };
  const Case cases[] = {
      {"ssn, blanks", "ssn" + std::string(10'000'000, ' ') + "\nSSN: 123456789",
       {10'000'004, 10'000'018, 2, SSN}},
      {"mrn, hyphens", "mrn" + std::string(11'000'000, '-') + "\nMRN: 12345678",
       {11'000'004, 11'000'017, 2, MRN}},
      {"dob, tabs", "dob" + std::string(10'000'000, '\t') + "\nPatient DOB: 03/04/1975",
       {10'000'012, 10'000'027, 2, DOB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findings(c.text), std::vector<IdentifierFinding>{c.expected});
  }
}

// The engine failing on one pattern fails the scan, naming the pattern; a
// partial list of findings would let the rest of the text through unchecked.
TEST(FindIdentifiers, FailsWhenTheEngineFails) {
  const std::string text = "ssn" + std::string(1000, ' ') + "x\nMRN: 12345";
  {
    const MatchLimitCap cap(100);
    const auto found = find_identifiers(text);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().chain(),
              "identifier pattern 2 (Social Security number) failed: match limit exceeded");
  }
  EXPECT_EQ(kinds_and_lines(text), (std::vector<KindLine>{{MRN, 2}}));
}

TEST(IdentifierMessage, NamesTheEarliestFindingAndCountsTheRest) {
  struct Case {
    std::string field;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"title", "SSN 123-45-6789",
       "Not saved: the title has what looks like a Social Security number on line 1. "
       "Remove it or use a made-up example."},
      {"phrase", "Dear Sam,\nDOB 01/02/1990\n\nMRN: 12345",
       "Not saved: the phrase has what looks like a date of birth on line 2 and 1 more. "
       "Remove it or use a made-up example."},
      {"binding", "MRN: 12345\n123-45-6789\nDOB 01/02/1990",
       "Not saved: the binding has what looks like a medical record number on line 1 and 2 "
       "more. Remove it or use a made-up example."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(identifier_message(c.field, findings(c.text)), c.expected);
  }
}

TEST(IdentifierMessage, DescribesTheSmallestStartWhateverTheOrder) {
  const std::vector<IdentifierFinding> findings = {
      {40, 50, 3, SSN}, {5, 15, 1, DOB}, {20, 30, 2, MRN}, {60, 70, 4, MRN}};
  EXPECT_EQ(identifier_message("phrase", findings),
            "Not saved: the phrase has what looks like a date of birth on line 1 and 3 more. "
            "Remove it or use a made-up example.");
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::identifier_guard
