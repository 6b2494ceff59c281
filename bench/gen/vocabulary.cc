/*
 * Holds the fixed word and name tables and turns them into the material that text generation draws
 * on. The Vocabulary constructor copies the common words in their written order, then fills up
 * with made-up words built from syllables; a word's position is its rank for the Zipf picker.
 * Choice lists draw their options from a finished Vocabulary, so that has to be built first. Both
 * steps advance the caller's Prng, so their order affects everything generated afterwards.
 */
#include "gen/vocabulary.h"

#include <algorithm>
#include <array>
#include <set>

namespace lumaket::bench {
namespace {

// Roughly in order of frequency in business and support snippets. The query
// words of library_shape.h sit at ranks that give them the intended
// frequencies: "please" near the top, "confirm" and "schedule" in the middle.
constexpr std::string_view COMMON_WORDS[] = {
    "the", "to", "you", "and", "for", "please", "your", "of", "we", "a",
    "is", "in", "thank", "this", "will", "be", "with", "on", "if", "have",
    "our", "at", "any", "can", "let", "me", "know", "as", "regards",
    "team", "meeting", "time", "would", "like", "best", "hello",
    "questions", "request", "information", "today", "review", "update", "attached",
    "available", "account", "order", "support", "customer", "details", "follow",
    "week", "next", "call", "email", "send", "help", "issue", "date", "project",
    "policy", "schedule", "service", "process", "note", "report", "office", "contact",
    "following", "happy", "working", "appointment", "receive", "reply", "sincerely",
    "monday", "friday", "tomorrow", "morning", "afternoon", "delivery", "invoice",
    "payment", "billing", "refund", "return", "shipping", "address", "number",
    "reference", "ticket", "status", "priority", "resolved", "pending", "approved",
    "rescheduled", "scheduled", "confirmation", "reminder", "deadline", "agenda",
    "minutes", "summary", "draft", "final", "version", "document", "signature",
    "manager", "director", "department", "colleague", "confirm", "client", "partner",
    "vendor", "contract", "renewal", "proposal", "quote", "estimate", "budget",
    "forecast", "quarter", "annual", "monthly", "weekly", "daily", "training",
    "onboarding", "welcome", "introduction", "congratulations", "apologies",
    "unfortunately", "however", "therefore", "additionally", "regarding",
    "concerning", "attention", "urgent", "important", "kindly", "appreciate",
    "understanding", "patience", "cooperation", "feedback", "survey", "results",
    "analysis", "data", "system", "access", "password", "login", "portal",
    "website", "link", "download", "upload", "file", "folder", "share",
    "calendar", "invite", "conference", "room", "location", "directions",
    "parking", "travel", "flight", "hotel", "booking", "reservation", "itinerary",
    "expense", "receipt", "approval", "form", "application", "submit", "complete",
    "deliver", "prepare", "discuss", "consider", "provide", "ensure", "verify",
    "check", "visit", "plan", "café", "résumé", "naïve", "déjà", "vu", "über",
    "smörgåsbord", "façade", "coöperate", "piñata", "jalapeño", "crème", "brûlée",
    "fiancée", "soirée", "entrée", "touché", "voilà", "señor", "açaí", "garçon",
    "doppelgänger", "zoë",
};

// Sizes both the word list and the picker. The two must agree, since an index from the picker goes
// into words_ without a range check.
constexpr std::size_t VOCABULARY_SIZE = 3000;
constexpr std::string_view CONSONANTS = "bdfgklmnprstvz";
constexpr std::string_view VOWELS = "aeiou";

// Maps a number below 70 to a two-letter syllable, a different one for each number. For 37, 37 / 5
// = 7 picks "n" and 37 % 5 = 2 picks "i", giving "ni".
std::string syllable(std::size_t digit) {
  std::string s;
  s += CONSONANTS[digit / VOWELS.size()];
  s += VOWELS[digit % VOWELS.size()];
  return s;
}

// The number of consonants times the number of vowels; it must follow any change to those strings,
// or syllable() would index past the consonants or leave some unused.
constexpr std::size_t SYLLABLES = 14 * 5;

// The clinical spellings differ in letter case and in surrounding blanks, so the blanks in "
// clinical " are part of the data. The array size is explicit: too few names would leave empty
// ones at the end.
constexpr std::array<std::string_view, 30> CATEGORY_NAMES = {
    "Work", "Email", "Support", "Sales", "Billing", "Meetings", "Signatures",
    "Personal", "Onboarding", "Travel", "Follow-ups", "Legal", "HR", "Marketing",
    "Clinical", "Engineering", "Templates", "Replies", "Greetings", "Closings",
    "Scheduling", " clinical ", "Shipping", "Returns", "Feedback", "Internal",
    "Announcements", "CLINICAL", "Reminders", "Notes",
};

// These six are spelled exactly as in CATEGORY_NAMES.
constexpr std::array<std::string_view, 6> LISTED_CATEGORY_NAMES = {
    "Support", "Sales", "Billing", "Meetings", "Travel", "Clinical",
};

constexpr std::array<std::string_view, 20> CHOICE_LIST_NAMES = {
    "Priority", "Status", "Department", "Greeting", "Closing", "Region",
    "Product", "Plan", "Channel", "Reason", "Outcome", "Severity", "Language",
    "Tone", "Team", "Office", "Weekday", "Shift", "Follow-up", "Resolution",
};

constexpr std::array<std::string_view, 6> DATE_LABELS = {
    "Due", "Follow-up date", "Appointment", "Start", "End", "Renewal",
};

constexpr std::array<std::string_view, 6> DATE_FORMAT_NAMES = {
    "mm/dd/yyyy", "yyyy-mm-dd", "dd/mm/yyyy", "month d, yyyy", "mon d, yyyy",
    "weekday, month d, yyyy",
};

std::string capitalised(std::string_view word) {
  std::string s(word);
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

}  // namespace

// With exponent 1, the word at index i has weight 1 / (i + 1): "please" at index 5 is drawn about
// a sixth as often as "the" at index 0. Reordering COMMON_WORDS therefore changes how often words,
// and the benchmark queries made of them, occur.
Vocabulary::Vocabulary(Prng& prng) : picker_(VOCABULARY_SIZE, 1.0) {
  std::set<std::string> seen;
  for (std::string_view w : COMMON_WORDS) {
    words_.emplace_back(w);
    seen.emplace(w);
  }
  while (words_.size() < VOCABULARY_SIZE) {
    std::string w;
    const std::uint64_t syllables = prng.between(2, 4);
    for (std::uint64_t i = 0; i < syllables; ++i) w += syllable(prng.between(0, SYLLABLES - 1));
    if (prng.chance(0.3)) w += CONSONANTS[prng.between(0, CONSONANTS.size() - 1)];
    // Syllables can spell a common word, as "da" and "ta" make "data", or repeat an earlier
    // made-up one. Such a word is dropped and another drawn, so the list still reaches its full
    // size without giving one word two ranks.
    if (seen.insert(w).second) words_.push_back(std::move(w));
  }
}

// Compares exact bytes, so a capitalised form is not found, and scans the whole list in the worst
// case.
bool Vocabulary::contains(std::string_view w) const {
  return std::find(words_.begin(), words_.end(), w) != words_.end();
}

std::string unique_word(std::uint64_t index) {
  // Fixed width per length class: every syllable is two letters, so words of
  // different digit counts differ in length and cannot collide.
  std::string digits;
  // Writes `index` in base 70, lowest digit first and each new one put in front, padded with "ba"
  // (zero) to three digits. Index 71 gives "be", then "bebe", then "babebe"; index 0 gives
  // "bababa". Six letters last up to index 342,999, and 343,000 is the first with eight.
  std::size_t count = 0;
  do {
    digits.insert(0, syllable(index % SYLLABLES));
    index /= SYLLABLES;
    ++count;
  } while (index > 0 || count < 3);
  return digits;
}

// The spans returned here and below view constant static arrays, so they stay valid for the whole
// run.
std::span<const std::string_view> category_names() { return CATEGORY_NAMES; }
std::span<const std::string_view> listed_category_names() { return LISTED_CATEGORY_NAMES; }
std::span<const std::string_view> date_labels() { return DATE_LABELS; }
std::span<const std::string_view> date_format_names() { return DATE_FORMAT_NAMES; }

std::vector<ChoiceListShape> make_choice_lists(Prng& prng, const Vocabulary& vocabulary) {
  std::vector<ChoiceListShape> lists;
  // Fixed and made without a draw, which is why the loop below starts at index 1.
  lists.push_back({"Priority", {"Low", "Normal", "High", "Urgent"}});
  for (std::size_t i = 1; i < CHOICE_LIST_NAMES.size(); ++i) {
    ChoiceListShape list{std::string(CHOICE_LIST_NAMES[i]), {}};
    const std::uint64_t wanted = prng.between(3, 10);
    std::set<std::string> seen;
    // Repeated options are redrawn until the wanted number of distinct ones is reached. `seen`
    // belongs to one list, so different lists may share an option.
    while (list.options.size() < wanted) {
      std::string option = capitalised(vocabulary.word(prng));
      // The second word keeps its small letter, as in "Team meeting".
      if (prng.chance(0.3)) option += " " + std::string(vocabulary.word(prng));
      if (seen.insert(option).second) list.options.push_back(std::move(option));
    }
    lists.push_back(std::move(list));
  }
  return lists;
}

}  // namespace lumaket::bench
