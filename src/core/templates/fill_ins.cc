#include "core/templates/fill_ins.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/text.h"

namespace lumaket::templates {
namespace {

// An absent `values`, a JSON null and a non-object all mean "no answers";
// the caller refuses other types before it gets here.
bool has_answers(const nlohmann::json* values) {
  return values != nullptr && values->is_object() && !values->empty();
}

// Two texts match when they are equal ignoring ASCII case only (a non-ASCII
// letter in another case is a different label); keys, labels and answers are
// trimmed first, stored choice-list names and options are not. Texts match
// exactly when their match keys are equal, so every lookup below searches an
// index built once instead of scanning a list per fill-in.
std::string match_key(std::string_view text) { return ascii_lower(text); }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

// The answers by the match key of their trimmed key. Keys are visited in
// ascending byte order (the order of a JSON object's keys) and the first of
// each match key is kept: it is the one that answers.
using AnswerIndex = std::map<std::string, const nlohmann::json*>;

AnswerIndex index_answers(const nlohmann::json* values) {
  AnswerIndex index;
  if (!has_answers(values)) return index;
  for (const auto& [key, value] : values->items()) {
    index.try_emplace(match_key(trim(key)), &value);
  }
  return index;
}

// The choice lists by the match key of their stored (untrimmed) name; the
// first list of each key in the given order is the one a label finds.
using ChoiceIndex = std::map<std::string, const storage::ChoiceList*>;

ChoiceIndex index_choice_lists(std::span<const storage::ChoiceList> choice_lists) {
  ChoiceIndex index;
  for (const storage::ChoiceList& list : choice_lists) {
    index.try_emplace(match_key(list.name), &list);
  }
  return index;
}

template <typename Index>
typename Index::mapped_type find_by_label(const Index& index, std::string_view label) {
  const auto found = index.find(match_key(trim(label)));
  return found == index.end() ? nullptr : found->second;
}

// The text a list answer puts into the phrase: the answer as written when the
// list has no options, else the stored spelling of the option it names.
Result<std::string> chosen_option(const FillIn& fill_in,
                                  const std::string& answer,
                                  const std::vector<std::string>& options) {
  if (options.empty()) return answer;
  const std::string_view wanted = trim(answer);
  const auto option = std::find_if(
      options.begin(), options.end(),
      [&](const std::string& o) { return ascii_iequals(o, wanted); });
  if (option != options.end()) return *option;
  return fail(answer + " is not an option for " + fill_in.label +
              "; choose one of: " + joined(options));
}

Result<void> answer_list(const FillIn& fill_in, const nlohmann::json* answer,
                         const ChoiceIndex& choice_lists, AnsweredFillIns& out) {
  const storage::ChoiceList* list = find_by_label(choice_lists, fill_in.label);
  std::vector<std::string> options = list ? list->options : std::vector<std::string>();
  if (answer != nullptr) {
    auto chosen = chosen_option(fill_in, answer->get_ref<const std::string&>(),
                                options);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    out.answers.lists[fill_in_key(fill_in.label)] = std::move(*chosen);
  } else {
    out.unresolved.push_back("{{list:" + fill_in.label + "}}");
  }
  out.entries.push_back(
      {fill_in.label, FillInKind::List, answer != nullptr, std::move(options)});
  return {};
}

Result<void> answer_date(const FillIn& fill_in, const nlohmann::json* answer,
                         AnsweredFillIns& out) {
  if (answer != nullptr) {
    const auto date = parse_answer_date(answer->get_ref<const std::string&>());
    if (!date) return fail(fill_in.label + " must be a date as YYYY-MM-DD");
    out.answers.dates[fill_in_key(fill_in.label)] = *date;
  } else {
    out.unresolved.push_back("{{pickdate:" + fill_in.label + "}}");
  }
  out.entries.push_back({fill_in.label, FillInKind::Date, answer != nullptr, {}});
  return {};
}

}  // namespace

std::string fill_in_key(std::string_view label) {
  return unicode_lower(trim(label));
}

std::vector<FillIn> collect_fill_ins(std::span<const TemplateToken> tokens) {
  std::vector<FillIn> fill_ins;
  std::set<std::pair<FillInKind, std::string>> seen;
  for (const TemplateToken& token : tokens) {
    if (token.kind != TokenKind::List && token.kind != TokenKind::PickDate) {
      continue;
    }
    const FillInKind kind =
        token.kind == TokenKind::List ? FillInKind::List : FillInKind::Date;
    if (!seen.emplace(kind, fill_in_key(token.text)).second) continue;
    fill_ins.push_back(FillIn{std::string(token.text), kind});
  }
  return fill_ins;
}

Result<void> check_answer_keys(std::span<const FillIn> fill_ins,
                               const nlohmann::json* values) {
  if (!has_answers(values)) return {};
  std::set<std::string> label_keys;
  for (const FillIn& f : fill_ins) label_keys.insert(match_key(trim(f.label)));
  std::vector<std::string> unknown;
  for (const auto& item : values->items()) {
    const std::string& key = item.key();
    if (!label_keys.contains(match_key(trim(key)))) unknown.push_back(key);
  }
  if (unknown.empty()) return {};
  if (fill_ins.empty()) {
    return fail(joined(unknown) + " is not a fill-in: this snippet has none");
  }
  std::vector<std::string> labels;
  for (const FillIn& f : fill_ins) labels.push_back(f.label);
  return fail(joined(unknown) +
              " is not a fill-in of this snippet; its fill-ins are: " +
              joined(labels));
}

Result<AnsweredFillIns> answer_fill_ins(
    std::span<const FillIn> fill_ins, const nlohmann::json* values,
    std::span<const storage::ChoiceList> choice_lists) {
  const AnswerIndex answers = index_answers(values);
  const ChoiceIndex lists = index_choice_lists(choice_lists);
  AnsweredFillIns out;
  for (const FillIn& fill_in : fill_ins) {
    const nlohmann::json* answer = find_by_label(answers, fill_in.label);
    if (answer != nullptr && !answer->is_string()) {
      return fail(fill_in.label + " must be text");
    }
    const Result<void> done =
        fill_in.kind == FillInKind::List
            ? answer_list(fill_in, answer, lists, out)
            : answer_date(fill_in, answer, out);
    if (!done) return std::unexpected(done.error());
  }
  return out;
}

}  // namespace lumaket::templates
