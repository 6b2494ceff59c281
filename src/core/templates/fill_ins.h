#ifndef LUMAKET_CORE_TEMPLATES_FILL_INS_H_
#define LUMAKET_CORE_TEMPLATES_FILL_INS_H_

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/storage/records.h"
#include "core/templates/dates.h"
#include "core/templates/tokens.h"

namespace lumaket::templates {

enum class FillInKind { List, Date };

// One distinct fill-in of a phrase.
struct FillIn {
  std::string label;  // trimmed, spelled as at its first occurrence
  FillInKind kind = FillInKind::List;

  bool operator==(const FillIn&) const = default;
};

// The label trimmed, then lower-cased with the full Unicode mapping.
std::string fill_in_key(std::string_view label);

// Answers by fill-in key.
struct FillInAnswers {
  std::map<std::string, std::string> lists;
  std::map<std::string, CalendarDate> dates;
};

// What the caller is told about one fill-in.
struct FillInEntry {
  std::string label;
  FillInKind kind = FillInKind::List;
  bool answered = false;
  // List fill-ins: the options of the matching choice list in stored order,
  // empty when none matches. Always empty for dates.
  std::vector<std::string> options;

  bool operator==(const FillInEntry&) const = default;
};

struct AnsweredFillIns {
  std::vector<FillInEntry> entries;     // one per fill-in, in fill-in order
  std::vector<std::string> unresolved;  // "{{list:L}}", "{{pickdate:L}}"
  FillInAnswers answers;
};

// The fill-ins in order of first appearance; same kind and key merge.
std::vector<FillIn> collect_fill_ins(std::span<const TemplateToken> tokens);

// Succeeds when `values` is null/absent/empty or each of its keys names a
// fill-in; otherwise the message naming the keys that do not. This and
// answer_fill_ins look keys, labels and lists up in indexes: their time grows
// with the sum of fill-ins, keys and choice lists, not with a product.
Result<void> check_answer_keys(std::span<const FillIn> fill_ins,
                               const nlohmann::json* values);

// Reads each fill-in's answer from `values` (an object, or null for none)
// against the choice lists; the first failing answer gives its message.
Result<AnsweredFillIns> answer_fill_ins(
    std::span<const FillIn> fill_ins, const nlohmann::json* values,
    std::span<const storage::ChoiceList> choice_lists);

}  // namespace lumaket::templates

#endif  // LUMAKET_CORE_TEMPLATES_FILL_INS_H_
