/*
 * Makes random save_snippet requests, each paired with the snippet a success must store or the
 * refusal that must come, and compares replies with that expectation. next() chooses between
 * create() and update(), which draw the arguments and set the expected snippet's starting state;
 * lay_over() then applies the arguments, looks for a broken rule and writes the request line. The
 * same SaveCall must later go to read_save_reply() with its reply. The ledger is read here but not
 * changed, so recording what was acknowledged is left to the caller.
 */
#include "driver/chaos_saves.h"

#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "driver/chaos_changes.h"
#include "driver/pressure_session.h"
#include "mcp/tools/snippet_ref.h"

namespace lumaket::bench {
namespace {

// Blanks around, an empty title, letter case and letters outside ASCII: title_of() has to treat
// them as the server does, or a correct reply reads as a mismatch.
constexpr std::string_view TITLES[] = {"  Chaos note ", "Same", "same", "Note", "", "Ärzte", "\tZeta\u3000"};
constexpr std::string_view CATEGORIES[] = {"Work", "work", " Travel ", "", "Personal", "Chaos",
                                           "Clinical notes", "Ärzte", "äRZTE", "Email"};
constexpr std::string_view WORDS[] = {"schedule", "please", "confirm", "meeting", "chaos",
                                      "regards", "note", "same", "lorem", "ipsum"};
constexpr std::string_view TOKENS[] = {" {{date}}", " {{cursor}}", " {{list:Priority}}",
                                       " {{pickdate:Due}}", " {{clipboard}}"};
constexpr int CLIENT_BINDINGS = 10;
constexpr std::size_t BIG_BYTES = 1000 * 1000;
constexpr std::size_t MAX_BIG = 2;

// Plain words, no digits: nothing the identifier guard would refuse.
const std::string& bulk_block() {
  // Built once from a fixed seed, so the block does not depend on the soak's seed. The words are
  // ASCII, so a phrase may be cut at any byte and stay valid UTF-8, which dump() demands.
  static const std::string block = [] {
    Prng prng(7);
    std::string text;
    while (text.size() < (64u << 10)) {
      text += ' ';
      text += pick<std::string_view>(prng, WORDS);
    }
    return text;
  }();
  return block;
}

// A binding argument: our own pool, the other program's, spaces around, or
// the empty text that removes the binding.
std::string binding_argument(Prng& prng) {
  // With k = 3 the result is ";w3" in 15% of calls, empty in 10% of the rest, else ";chaos3", at
  // times with blanks. The client's snippets share just ten numbers, so clashes that must be
  // refused do come up.
  const std::uint64_t k = prng.between(0, CLIENT_BINDINGS - 1);
  if (prng.chance(0.15)) return ";w" + std::to_string(k);
  if (prng.chance(0.1)) return "";
  const std::string value = ";chaos" + std::to_string(k);
  return prng.chance(0.2) ? "  " + value + " " : value;
}

std::string title_of(std::string_view given) {
  const std::string_view t = trim(given);
  return t.empty() ? "Untitled snippet" : std::string(t);
}

std::string category_of(std::string_view given) {
  const std::string_view c = trim(given);
  return c.empty() ? "Personal" : std::string(c);
}

// Lays the arguments that are present over `call.asked`, as the server
// does, and names the first rule that must refuse the save.
void lay_over(SaveCall& call, const nlohmann::json& arguments, const Ledger& ledger) {
  // call.asked must already hold the state before the arguments: the defaults for a create, the
  // old snippet for an update. An absent field keeps that value.
  ClientSnippet& a = call.asked;
  if (arguments.contains("title")) a.title = title_of(arguments["title"].get<std::string>());
  if (arguments.contains("category")) a.category = category_of(arguments["category"].get<std::string>());
  if (arguments.contains("binding")) a.binding = std::string(trim(arguments["binding"].get<std::string>()));
  if (arguments.contains("enabled")) a.enabled = arguments["enabled"].get<bool>();
  if (arguments.contains("favorite")) a.favorite = arguments["favorite"].get<bool>();
  // Looked up after the binding is laid over, so an update that keeps its binding can find its own
  // snippet as the holder; the id comparison below keeps that from counting as a clash.
  const ClientSnippet* holder = ledger.holder_of(a.binding);
  if (call.before && !visible(*call.before)) {
    call.refusal = "No snippet matches";
  } else if (mcp::is_clinical_category(a.category)) {
    call.refusal = a.category + " snippets are kept away from assistants; choose another category";
  } else if (holder != nullptr && (!call.before || holder->id != call.before->id)) {
    call.refusal = "Binding " + a.binding + " is already in use";
  }
  call.line = tool_call_line("save_snippet", arguments.dump());
}

// The common fields of a call's arguments, each present or not.
nlohmann::json some_fields(Prng& prng, double share) {
  nlohmann::json arguments = nlohmann::json::object();
  if (prng.chance(share)) arguments["title"] = pick<std::string_view>(prng, TITLES);
  if (prng.chance(share)) {
    arguments["category"] = prng.chance(0.04) ? std::string_view(" clinical ") : pick<std::string_view>(prng, CATEGORIES);
  }
  if (prng.chance(share)) arguments["binding"] = binding_argument(prng);
  // With a share of 0.6, this field is present in 24% of the calls and false in a fifth of those.
  if (prng.chance(share * 0.4)) arguments["enabled"] = !prng.chance(0.2);
  if (prng.chance(share)) arguments["favorite"] = prng.chance(0.4);
  return arguments;
}

}  // namespace

std::string SaveMaker::phrase(SaveCall& call, std::optional<std::size_t> bytes) {
  // The colon ends the number, so the mark of save 1 is not the beginning of the mark of save 12.
  call.mark = std::string(CLIENT_MARK) + std::to_string(++serial_) + ":";
  std::string text = call.mark;
  if (bytes) {
    const std::string& block = bulk_block();
    // The last append takes just what is missing, so the phrase is exactly *bytes long, mark
    // included, unless the mark alone is longer.
    text.reserve(*bytes);
    while (text.size() < *bytes) text.append(block, 0, std::min(block.size(), *bytes - text.size()));
    return text;
  }
  for (std::uint64_t i = prng_.between(1, 10); i > 0; --i) {
    text += ' ';
    text += pick<std::string_view>(prng_, WORDS);
    if (prng_.chance(0.1)) text += pick<std::string_view>(prng_, TOKENS);
  }
  return prng_.chance(0.1) ? text + "  \n" : text;
}

SaveCall SaveMaker::create(std::optional<std::size_t> phrase_bytes, nlohmann::json& arguments) {
  SaveCall call;
  // Big phrases come with few other fields: they are there to find where
  // memory runs out, not to be refused for their binding.
  arguments = some_fields(prng_, phrase_bytes ? 0.15 : 0.6);
  arguments["phrase"] = phrase(call, phrase_bytes);
  set_phrase(call.asked, arguments["phrase"].get_ref<const std::string&>());
  // What a success stores when the arguments leave these out; lay_over() replaces them where an
  // argument is present.
  call.asked.title = "Untitled snippet";
  call.asked.category = "Personal";
  call.summary = "create " + call.mark + " phrase " + std::to_string(call.asked.phrase_bytes) + " B";
  return call;
}

SaveCall SaveMaker::update(const ClientSnippet& before, std::optional<std::size_t> phrase_bytes,
                            bool new_phrase, nlohmann::json& arguments) {
  SaveCall call;
  call.before = before;
  call.asked = before;
  // A success is expected to raise the version by exactly one, even when the arguments change
  // nothing else.
  ++call.asked.version;
  arguments = some_fields(prng_, phrase_bytes ? 0.1 : 0.35);
  arguments["id"] = before.id;
  if (phrase_bytes || new_phrase || prng_.chance(0.5)) {
    arguments["phrase"] = phrase(call, phrase_bytes);
    set_phrase(call.asked, arguments["phrase"].get_ref<const std::string&>());
  }
  call.summary = "update " + before.id + " phrase " + std::to_string(call.asked.phrase_bytes) + " B";
  return call;
}

SaveCall SaveMaker::next(const Ledger& ledger, std::optional<std::size_t> phrase_bytes) {
  // At most MAX_BIG snippets hold a big phrase, and small saves often give
  // them a small one again: every search reads every phrase, so the big
  // ones set the pace of the whole soak.
  std::vector<const ClientSnippet*> all, big;
  for (const auto& [id, snippet] : ledger.promised()) {
    all.push_back(&snippet);
    if (snippet.phrase_bytes >= BIG_BYTES) big.push_back(&snippet);
  }
  // An empty ledger forces a create, and big is then empty too, so pick() below is not handed an
  // empty list.
  const bool creating = all.empty() || prng_.chance(all.size() < 8 ? 0.6 : 0.3);
  // With two big phrases in the ledger, a further big save has to replace one of them. A small
  // save goes to a big snippet in 30% of cases, and to_big then makes update() write a new phrase,
  // without which the old one could stay.
  const bool to_big = !big.empty() && (phrase_bytes ? big.size() >= MAX_BIG : prng_.chance(0.3));
  std::span<const ClientSnippet* const> targets = to_big ? big : all;
  SaveCall call;
  nlohmann::json arguments;
  if (creating && !to_big) {
    call = create(phrase_bytes, arguments);
  } else {
    call = update(*pick<const ClientSnippet*>(prng_, targets), phrase_bytes, to_big, arguments);
  }
  lay_over(call, arguments, ledger);
  if (!call.refusal.empty()) call.summary += " (must be refused: " + call.refusal + ")";
  return call;
}

SaveReply read_save_reply(const SaveCall& call, std::string_view reply) {
  SaveReply read;
  // Exceptions are off: malformed text gives a discarded value, which is not an object and so ends
  // as Unreadable.
  const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
  if (!parsed.is_object()) return {SaveReply::Kind::Unreadable, {}, "not a JSON object", ""};
  // A refusal can arrive as a JSON-RPC error or as a tool result with isError set; both end as
  // Refused.
  if (parsed.contains("error")) {
    return {SaveReply::Kind::Refused, {}, parsed["error"].value("message", "?"), ""};
  }
  const nlohmann::json result = parsed.value("result", nlohmann::json());
  if (result.value("isError", false)) {
    const auto& content = result.value("content", nlohmann::json::array());
    const std::string text = content.empty() ? "" : content[0].value("text", "");
    return {SaveReply::Kind::Refused, {}, text, ""};
  }
  const nlohmann::json content = result.value("structuredContent", nlohmann::json());
  const nlohmann::json snippet = content.value("snippet", nlohmann::json());
  if (!snippet.is_object() || !content.value("created", nlohmann::json()).is_boolean()) {
    return {SaveReply::Kind::Unreadable, {}, "neither a success nor a failure", ""};
  }
  read.kind = SaveReply::Kind::Acknowledged;
  ClientSnippet& s = read.shown;
  s.id = snippet.value("id", "");
  s.title = snippet.value("title", "");
  s.category = snippet.value("category", "");
  s.scope = snippet.value("scope", "");
  s.enabled = snippet.value("enabled", false);
  s.favorite = snippet.value("favorite", false);
  s.binding = snippet["binding"].is_string() ? snippet["binding"].get<std::string>() : "";
  set_phrase(s, snippet.value("phrase", ""));
  s.version = call.asked.version;  // not on the wire
  ClientSnippet asked = call.asked;
  // The id of a create is known from the reply alone, so it is taken over before the comparison.
  if (!call.before) asked.id = s.id;
  if (s != asked || content["created"].get<bool>() != !call.before) {
    read.mismatch = "asked " + describe(asked) + (call.before ? " (an update)" : " (a create)") +
                    "\n  reply " + describe(s) + ", created " + content["created"].dump();
  }
  return read;
}

}  // namespace lumaket::bench
