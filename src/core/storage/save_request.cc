// What a save request must pass before the library is even asked, and the
// words of every way a save can fail.
#include "core/storage/save_request.h"

#include <string>
#include <utility>

#include "core/text.h"

namespace lumaket::storage {

std::string save_error_message(const SaveError& error) {
  struct Visitor {
    std::string operator()(const EmptyPhrase&) const { return "Phrase cannot be empty"; }
    std::string operator()(const EnterpriseReadOnly&) const {
      return "Enterprise snippets are read-only";
    }
    std::string operator()(const BindingInUse& e) const {
      return "Binding " + e.binding + " is already in use";
    }
    std::string operator()(const SnippetGone&) const { return "Snippet no longer exists"; }
    std::string operator()(const IdentifierFound& e) const {
      return identifier_guard::identifier_message(e.field, e.findings);
    }
    std::string operator()(const UncheckedText& e) const {
      return "Not saved: the " + e.field +
             " could not be checked for patient identifiers. Nothing was saved.";
    }
    std::string operator()(const StorageFailure& e) const { return e.error.message(); }
  };
  return std::visit(Visitor{}, error);
}

Expected<VettedRequest, SaveError> vet_request(SaveRequest request) {
  if (trim(request.phrase).empty()) return std::unexpected(SaveError(EmptyPhrase{}));
  // A field the guard could not scan is refused like one with a finding: the
  // guard fails closed.
  const std::pair<const char*, const std::string*> fields[] = {
      {"title", &request.title}, {"binding", &request.binding}, {"phrase", &request.phrase}};
  for (const auto& [name, text] : fields) {
    auto findings = identifier_guard::find_identifiers(*text);
    if (!findings) {
      return std::unexpected(SaveError(UncheckedText{name, std::move(findings.error())}));
    }
    if (!findings->empty()) {
      return std::unexpected(SaveError(IdentifierFound{name, std::move(*findings)}));
    }
  }
  std::string binding(trim(request.binding));
  return VettedRequest(std::move(request), std::move(binding));
}

}  // namespace lumaket::storage
