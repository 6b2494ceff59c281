#include "core/identifier_guard/identifier_guard.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/identifier_guard/pcre2_handle.h"
#include "core/text.h"

namespace lumaket::identifier_guard {
namespace {

constexpr std::array<IdentifierPattern, 4> PATTERNS = {{
    {IdentifierKind::SocialSecurityNumber, R"(\b\d{3}[- ]\d{2}[- ]\d{4}\b)"},
    {IdentifierKind::SocialSecurityNumber,
     R"((?i)\b(?:ssn|ss#|social\s+security(?:\s+(?:number|no\.?|#))?)[\s:#.-]*\d{9}\b)"},
    // A keyword, then a date: a bare date is too common to be a finding.
    {IdentifierKind::DateOfBirth,
     R"((?i)\b(?:dob|d\.o\.b\.?|date\s+of\s+birth|birth\s*date|birthday|born(?:\s+on)?)[\s:#.-]*)"
     R"((?:\d{1,2}[/.-]\d{1,2}[/.-]\d{2,4}|\d{4}-\d{1,2}-\d{1,2}|(?:jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.?\s+\d{1,2}(?:st|nd|rd|th)?,?\s+\d{4}|\d{1,2}\s+(?:jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.?\s+\d{4}))"},
    {IdentifierKind::MedicalRecordNumber,
     R"((?i)\b(?:mrn|mr#|medical\s+record(?:\s+(?:number|no\.?|#))?|record\s+(?:number|no\.?|#)|chart\s+(?:number|no\.?|#)|patient\s+(?:id|number|no\.?|#))[\s:#.-]*[a-z]{0,3}-?\d[\d-]{3,}\b)"},
}};

struct CompiledPattern {
  Pcre2Code code;
  IdentifierKind kind = IdentifierKind::SocialSecurityNumber;
};
using PatternSet = std::array<CompiledPattern, PATTERNS.size()>;

[[noreturn]] void stop_on_bad_pattern() {
  std::fputs("identifier pattern compiles\n", stderr);
  std::abort();
}

// UTF makes the engine work on characters; UCP makes \d, \s and \b follow
// the Unicode properties rather than ASCII.
Pcre2Code compile(std::string_view source) {
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  Pcre2Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                               PCRE2_UTF | PCRE2_UCP, &error, &error_offset, nullptr));
  // Out of memory is no fault of the pattern: it is std::bad_alloc as
  // anywhere, and the set is compiled again on the next scan.
  if (!code && error == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
  if (!code) stop_on_bad_pattern();
  // The JIT only makes matching faster; where it is unavailable the
  // interpreter gives the same matches, so its failure is ignored.
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

// A function-local static is initialised exactly once, even when several
// threads arrive at the same time; afterwards the set is only read, which
// PCRE2 allows from any number of threads.
const PatternSet& pattern_set() {
  static const PatternSet set = [] {
    PatternSet compiled;
    for (std::size_t i = 0; i < PATTERNS.size(); ++i) {
      compiled[i].code = compile(PATTERNS[i].source);
      compiled[i].kind = PATTERNS[i].kind;
    }
    return compiled;
  }();
  return set;
}

// What a scan needs from the engine. Match data and JIT stacks must not be
// used by two scans at once, so each scan borrows a set from a pool and gives
// it back; reusing sets spares every scan mapping and unmapping a fresh JIT
// stack, which costs far more than scanning a typical phrase. A pool rather
// than one set per thread: destructors of thread-local objects that call into
// another library at thread exit crash with some Windows toolchains.
struct MatchResources {
  Pcre2MatchData data;
  Pcre2MatchContext context;
  Pcre2JitStack jit_stack;
  bool complete() const { return data && context && jit_stack; }
};

MatchResources make_match_resources() {
  MatchResources r;
  // Only the whole match is read; the patterns capture nothing.
  r.data.reset(pcre2_match_data_create(1, nullptr));
  r.context.reset(pcre2_match_context_create(nullptr));
  // The JIT keeps its backtracking state on this stack. No pattern repeats a
  // group, so the state it needs is bounded by the patterns' nesting, not by
  // the text: every scan fits in the first 32 KiB, even of 10 MB built to
  // make the engine backtrack; the room to grow to 1 MiB is a margin.
  r.jit_stack.reset(pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr));
  if (r.context && r.jit_stack) {
    pcre2_jit_stack_assign(r.context.get(), nullptr, r.jit_stack.get());
  }
  return r;
}

// The pool holds at most as many sets as scans ever ran at once.
class ResourcePool {
 public:
  std::unique_ptr<MatchResources> take() {
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<MatchResources> r = std::move(free_.back());
        free_.pop_back();
        return r;
      }
    }
    return std::make_unique<MatchResources>(make_match_resources());
  }

  // A set that an allocation left incomplete is dropped, so the next scan
  // tries afresh instead of inheriting the failure.
  void give_back(std::unique_ptr<MatchResources> r) {
    if (!r->complete()) return;
    const std::lock_guard lock(mutex_);
    free_.push_back(std::move(r));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<MatchResources>> free_;
};

// One scan's set, returned to the pool when the scan ends.
class BorrowedResources {
 public:
  BorrowedResources() : pool_(pool()), resources_(pool_.take()) {}
  ~BorrowedResources() { pool_.give_back(std::move(resources_)); }
  BorrowedResources(const BorrowedResources&) = delete;
  BorrowedResources& operator=(const BorrowedResources&) = delete;
  MatchResources& get() { return *resources_; }

 private:
  static ResourcePool& pool() {
    static ResourcePool shared;
    return shared;
  }
  ResourcePool& pool_;
  std::unique_ptr<MatchResources> resources_;
};

// 0, or the cap a test set on the match limit.
std::atomic<std::uint32_t> match_limit_cap{0};

// Steps the engine may take from one start position, per byte of subject.
// From any start, every pattern reads a keyword and then runs of separators,
// digits, hyphens or letters, each quantifier bounded by a literal or by a
// class it shares at most one character with; no group is repeated. So the
// steps spent at one start grow linearly with the text after it: measured at
// most 6 per character with the JIT and 32 with the interpreter (which PCRE2
// uses where the JIT is unavailable), on runs built to be the worst. 64 per
// byte is never reached; a fixed limit would be, by a long enough run.
constexpr std::uint64_t STEPS_PER_BYTE = 64;
constexpr std::uint64_t MIN_STEPS = 10'000'000;  // PCRE2's own default

void set_limits(pcre2_match_context* context, std::size_t subject_bytes) {
  const std::uint64_t wanted =
      std::max(MIN_STEPS, STEPS_PER_BYTE * (static_cast<std::uint64_t>(subject_bytes) + 1));
  auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, UINT32_MAX));
  const std::uint32_t cap = match_limit_cap.load(std::memory_order_relaxed);
  if (cap != 0) limit = std::min(limit, cap);
  pcre2_set_match_limit(context, limit);
  // Depth (interpreter only) never exceeds the steps taken.
  pcre2_set_depth_limit(context, limit);
}

std::string engine_message(int code) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  const int length = pcre2_get_error_message(code, buffer.data(), buffer.size());
  if (length < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
}

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The next match at or after `offset`, nullopt when there is none, or the
// engine's error code. The subject is valid UTF-8 (checked or repaired by
// the caller), so PCRE2's own check, which would re-read the text after
// `offset` on every call, is skipped.
std::expected<std::optional<Span>, int> search(const pcre2_code* code, std::string_view subject,
                                               std::size_t offset, MatchResources& r) {
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             offset, PCRE2_NO_UTF_CHECK, r.data.get(), r.context.get());
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) return std::unexpected(rc);
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(r.data.get());
  return Span{ovector[0], ovector[1]};
}

// Judges a Social Security match by its last nine digits: area, group and
// serial. Every Unicode decimal digit counts by its value, so a number written
// in Arabic-Indic or full-width digits is judged exactly like one written in
// ASCII digits. A match with fewer than nine digits cannot be judged and is
// kept: when in doubt the guard refuses rather than lets an identifier in.
bool is_possible_ssn(std::string_view match) {
  std::string digits;
  std::size_t pos = 0;
  while (pos < match.size()) {
    const char32_t c = next_char(match, pos);
    if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) continue;
    const std::int32_t value = u_charDigitValue(static_cast<UChar32>(c));
    if (value >= 0 && value <= 9) digits.push_back(static_cast<char>('0' + value));
  }
  if (digits.size() < 9) return true;
  const std::string_view last = std::string_view(digits).substr(digits.size() - 9);
  const std::string_view area = last.substr(0, 3);
  const std::string_view group = last.substr(3, 2);
  const std::string_view serial = last.substr(5, 4);
  return area != "000" && area != "666" && area[0] != '9' && group != "00" &&
         serial != "0000";
}

// Every successive non-overlapping match of one pattern, each search
// resuming where the previous match ended; fails with the engine's error code.
std::expected<void, int> collect(const CompiledPattern& pattern, std::string_view subject,
                                 MatchResources& r, std::vector<IdentifierFinding>& candidates) {
  std::size_t offset = 0;
  while (offset <= subject.size()) {
    const auto found = search(pattern.code.get(), subject, offset, r);
    if (!found) return std::unexpected(found.error());
    const std::optional<Span>& match = *found;
    if (!match) return {};
    const bool keep = pattern.kind != IdentifierKind::SocialSecurityNumber ||
                      is_possible_ssn(subject.substr(match->start, match->end - match->start));
    if (keep) candidates.push_back({match->start, match->end, 1, pattern.kind});
    offset = match->end;
    // No pattern can match empty text; should one ever do so, stepping one
    // character on keeps the scan from repeating the same search forever.
    if (match->end == match->start) {
      if (offset == subject.size()) return {};
      next_char(subject, offset);
    }
  }
  return {};
}

// `text` with every byte that is not part of valid UTF-8 replaced by '?'.
// The replacement keeps the length, so offsets in the copy are offsets in
// `text`.
std::string repaired_utf8(std::string_view text) {
  std::string out(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (next_char(text, pos) == REPLACEMENT_CHARACTER && pos == start + 1) out[start] = '?';
  }
  return out;
}

// Of overlapping candidates only the earliest survives, and at one start the
// longest; lines are counted in one pass over the text as findings ascend.
std::vector<IdentifierFinding> keep_earliest(std::vector<IdentifierFinding> candidates,
                                             std::string_view text) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const IdentifierFinding& a, const IdentifierFinding& b) {
                     if (a.start != b.start) return a.start < b.start;
                     return a.end > b.end;
                   });
  std::vector<IdentifierFinding> kept;
  std::size_t line = 1;
  std::size_t counted = 0;
  for (IdentifierFinding& candidate : candidates) {
    if (!kept.empty() && candidate.start < kept.back().end) continue;
    line += static_cast<std::size_t>(
        std::count(text.begin() + counted, text.begin() + candidate.start, '\n'));
    counted = candidate.start;
    candidate.line = line;
    kept.push_back(candidate);
  }
  return kept;
}

// The kind as named in an engine failure, without an article.
std::string_view kind_name(IdentifierKind kind) {
  switch (kind) {
    case IdentifierKind::SocialSecurityNumber: return "Social Security number";
    case IdentifierKind::DateOfBirth: return "date of birth";
    case IdentifierKind::MedicalRecordNumber: return "medical record number";
  }
  return "identifier";
}

// The kind as the refusal sentence names it.
std::string kind_words(IdentifierKind kind) { return "a " + std::string(kind_name(kind)); }

}  // namespace

std::span<const IdentifierPattern> identifier_patterns() { return PATTERNS; }

void set_match_limit_cap_for_testing(std::uint32_t cap) {
  match_limit_cap.store(cap, std::memory_order_relaxed);
}

Result<std::vector<IdentifierFinding>> find_identifiers(std::string_view text) {
  const PatternSet& patterns = pattern_set();
  std::string repaired;
  std::string_view subject = text;
  if (!is_valid_utf8(text)) {
    repaired = repaired_utf8(text);
    subject = repaired;
  }
  BorrowedResources borrowed;
  MatchResources& resources = borrowed.get();
  if (!resources.complete()) return fail("out of memory for the identifier scan");
  set_limits(resources.context.get(), subject.size());
  std::vector<IdentifierFinding> candidates;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const auto collected = collect(patterns[i], subject, resources, candidates);
    if (collected) continue;
    return fail("identifier pattern " + std::to_string(i + 1) + " (" +
                    std::string(kind_name(patterns[i].kind)) + ") failed",
                Error(engine_message(collected.error())));
  }
  return keep_earliest(std::move(candidates), text);
}

std::string identifier_message(std::string_view field,
                               const std::vector<IdentifierFinding>& findings) {
  assert(!findings.empty());
  if (findings.empty()) return {};
  const auto first = std::min_element(
      findings.begin(), findings.end(),
      [](const IdentifierFinding& a, const IdentifierFinding& b) { return a.start < b.start; });
  const std::size_t more = findings.size() - 1;
  std::string message = "Not saved: the ";
  message += field;
  message += " has what looks like ";
  message += kind_words(first->kind);
  message += " on line " + std::to_string(first->line);
  if (more > 0) message += " and " + std::to_string(more) + " more";
  message += ". Remove it or use a made-up example.";
  return message;
}

}  // namespace lumaket::identifier_guard
