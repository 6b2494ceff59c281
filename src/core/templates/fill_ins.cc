// Work in progress: placeholder so that the tree links.
#include "core/templates/fill_ins.h"

namespace lumaket::templates {
std::string fill_in_key(std::string_view label) { return std::string(label); }
std::vector<FillIn> collect_fill_ins(std::span<const TemplateToken>) { return {}; }
Result<void> check_answer_keys(std::span<const FillIn>, const nlohmann::json*) { return {}; }
Result<AnsweredFillIns> answer_fill_ins(std::span<const FillIn>, const nlohmann::json*, std::span<const storage::ChoiceList>) { return AnsweredFillIns{}; }
}  // namespace lumaket::templates
