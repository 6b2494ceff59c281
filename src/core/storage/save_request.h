#ifndef LUMAKET_CORE_STORAGE_SAVE_REQUEST_H_
#define LUMAKET_CORE_STORAGE_SAVE_REQUEST_H_

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/identifier_guard/identifier_guard.h"
#include "core/uuid.h"

namespace lumaket::storage {

// A complete save: for an update the caller has already filled every field
// the assistant left out with the snippet's current value.
struct SaveRequest {
  std::string title;     // not yet trimmed
  std::string category;  // not yet trimmed
  std::string binding;   // not yet trimmed; empty means no binding
  std::string phrase;    // stored exactly as given
  std::optional<Uuid> id;  // present for an update
  bool enabled = true;
  bool favorite = false;
};

struct EmptyPhrase {};
struct EnterpriseReadOnly {};
struct BindingInUse {
  std::string binding;  // trimmed
};
struct SnippetGone {};
struct IdentifierFound {
  std::string field;  // "title", "binding" or "phrase"
  std::vector<identifier_guard::IdentifierFinding> findings;
};
// The guard could not scan a field, so the save is refused unchecked.
struct UncheckedText {
  std::string field;  // "title", "binding" or "phrase"
  Error cause;
};
struct StorageFailure {
  Error error;
};

using SaveError = std::variant<EmptyPhrase, EnterpriseReadOnly, BindingInUse,
                               SnippetGone, IdentifierFound, UncheckedText, StorageFailure>;

// The text form of a SaveError: "Phrase cannot be empty", "Enterprise
// snippets are read-only", "Binding X is already in use", "Snippet no longer
// exists", the identifier guard's sentence, "Not saved: the <field> could
// not be checked for patient identifiers. Nothing was saved.", or a storage
// error's outermost message.
std::string save_error_message(const SaveError& error);

// A request that passed every check that needs no library: its phrase is not
// blank, and neither its title, its binding nor its phrase holds anything
// like a patient identifier (or failed to be scanned). Only vet_request
// makes one, so a save cannot skip these checks.
class VettedRequest {
 public:
  const SaveRequest& request() const { return request_; }
  // The binding trimmed: the value stored and checked for its owner.
  const std::string& binding() const { return binding_; }

 private:
  friend Expected<VettedRequest, SaveError> vet_request(SaveRequest request);
  VettedRequest(SaveRequest request, std::string binding)
      : request_(std::move(request)), binding_(std::move(binding)) {}

  SaveRequest request_;
  std::string binding_;
};

// EmptyPhrase for a blank phrase; else IdentifierFound or UncheckedText for
// the first of title, binding and phrase (as supplied) that the guard finds
// something in or cannot scan; later fields are not scanned.
Expected<VettedRequest, SaveError> vet_request(SaveRequest request);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SAVE_REQUEST_H_
