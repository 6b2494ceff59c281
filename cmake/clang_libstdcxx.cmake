# Clang (16) with GCC 12's libstdc++: <expected> is hidden behind
# __cpp_concepts >= 202002L, which clang supports (conditionally trivial
# special members included) but does not yet advertise. Advertise it, so the
# same sources build with clang for the fuzzers.
add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
