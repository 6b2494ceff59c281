#ifndef LUMAKET_BENCH_DRIVER_CHAOS_SAVES_H_
#define LUMAKET_BENCH_DRIVER_CHAOS_SAVES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "driver/chaos_ledger.h"
#include "gen/prng.h"

// The chaos soak's saves: save_snippet calls of the client, creates and
// updates, with small phrases and phrases of 10-50 MB, and the reading of
// their replies against what they asked for.
namespace lumaket::bench {

// One save_snippet call and what it may do to the file.
struct SaveCall {
  std::string line;                     // the request line, line feed included
  std::optional<ClientSnippet> before;  // an update's snippet as promised
  ClientSnippet asked;                  // what a success writes (a create: no id yet)
  std::string mark;                     // the start of a create's phrase
  // Not empty when the save must be refused: the message that says why
  // (an update of a hidden snippet, a clinical category, a binding that
  // another of the client's snippets holds).
  std::string refusal;
  std::string summary;  // one line for the trail
};

class SaveMaker {
 public:
  explicit SaveMaker(std::uint64_t seed) : prng_(seed) {}

  // A create, or an update of one of the ledger's snippets; with a phrase
  // of `phrase_bytes` when given, else a small one (or none, for an update
  // that keeps its phrase).
  SaveCall next(const Ledger& ledger, std::optional<std::size_t> phrase_bytes);

 private:
  // Each fills `arguments` with the call's arguments.
  SaveCall create(std::optional<std::size_t> phrase_bytes, nlohmann::json& arguments);
  // An update of `before`, with a new phrase of `phrase_bytes`, or a new
  // small one when `new_phrase`, or perhaps none.
  SaveCall update(const ClientSnippet& before, std::optional<std::size_t> phrase_bytes,
                  bool new_phrase, nlohmann::json& arguments);
  // A new phrase with its mark (a new save number) in `call`.
  std::string phrase(SaveCall& call, std::optional<std::size_t> bytes);

  Prng prng_;
  std::uint64_t serial_ = 0;
};

// What a save's reply says.
struct SaveReply {
  enum class Kind { Acknowledged, Refused, Unreadable };
  Kind kind = Kind::Unreadable;
  ClientSnippet shown;   // Acknowledged: the saved snippet the reply shows
  std::string message;   // Refused: its message; Unreadable: what is wrong
  std::string mismatch;  // Acknowledged: how it differs from what was asked, or ""
};

SaveReply read_save_reply(const SaveCall& call, std::string_view reply);

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_DRIVER_CHAOS_SAVES_H_
