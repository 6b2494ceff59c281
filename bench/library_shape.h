#ifndef LUMAKET_BENCH_LIBRARY_SHAPE_H_
#define LUMAKET_BENCH_LIBRARY_SHAPE_H_

#include <cstdint>
#include <string>
#include <string_view>

// What the generated benchmark libraries are known to contain, shared by the
// generator, the end-to-end driver and the micro-benchmarks so that every
// request they send names snippets and words that really exist.
namespace lumaket::bench {

// The generator draws everything from this seed: one size always gives the
// same file, and a smaller library is the first part of a larger one.
inline constexpr std::uint64_t GENERATOR_SEED = 0x6c756d616b6574ULL;

// Bumped whenever the generated shape changes, so stale cached libraries are
// not reused under the same name.
inline constexpr int SHAPE_VERSION = 1;

// "lib-v<version>-<count>.db", the cached library of one size.
inline std::string library_file_name(std::uint64_t count) {
  return "lib-v" + std::to_string(SHAPE_VERSION) + "-" + std::to_string(count) + ".db";
}

// A visible snippet with a list fill-in (the choice list "Priority") and a
// date fill-in ("Due"), a {{cursor}} and a {{date}}, bound to this text.
inline constexpr std::string_view RENDER_PROBE_BINDING = ";benchrender";
// The `values` object that answers both of its fill-ins.
inline constexpr std::string_view RENDER_PROBE_VALUES =
    R"({"Priority":"High","Due":"2025-03-04"})";

// A visible snippet of ordinary text, about 600 characters long.
inline constexpr std::string_view GET_PROBE_BINDING = ";benchget";

// Words of the generated text: the single word matches about a quarter of
// the visible snippets (also inside "scheduled" and "rescheduled"); the three
// words together narrow that to about six percent.
inline constexpr std::string_view ONE_WORD_QUERY = "schedule";
inline constexpr std::string_view THREE_WORD_QUERY = "please confirm schedule";

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_LIBRARY_SHAPE_H_
