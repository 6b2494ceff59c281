#ifndef LUMAKET_CORE_IDENTIFIER_GUARD_PCRE2_HANDLE_H_
#define LUMAKET_CORE_IDENTIFIER_GUARD_PCRE2_HANDLE_H_

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <memory>

// Owning handles for the PCRE2 (8-bit) objects the guard uses; each frees its
// object with the matching PCRE2 call. A null handle is allowed and frees
// nothing.
namespace lumaket::identifier_guard {

struct Pcre2CodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct Pcre2MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct Pcre2MatchContextFree {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct Pcre2JitStackFree {
  void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

using Pcre2Code = std::unique_ptr<pcre2_code, Pcre2CodeFree>;
using Pcre2MatchData = std::unique_ptr<pcre2_match_data, Pcre2MatchDataFree>;
using Pcre2MatchContext = std::unique_ptr<pcre2_match_context, Pcre2MatchContextFree>;
using Pcre2JitStack = std::unique_ptr<pcre2_jit_stack, Pcre2JitStackFree>;

}  // namespace lumaket::identifier_guard

#endif  // LUMAKET_CORE_IDENTIFIER_GUARD_PCRE2_HANDLE_H_
