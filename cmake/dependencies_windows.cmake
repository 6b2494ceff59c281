# The Windows build's libraries: static MinGW-w64 builds in the prefix made by
# scripts/windows/build-deps, which the toolchain file puts on
# CMAKE_FIND_ROOT_PATH. No pkg-config: the system's .pc files describe the
# Linux libraries.
if(NOT LUMAKET_WIN_DEPS)
  message(FATAL_ERROR "LUMAKET_WIN_DEPS must name the prefix printed by scripts/windows/build-deps")
endif()

find_path(LUMAKET_WIN_INCLUDE_DIR sqlite3.h REQUIRED)

# A static library from the prefix as an imported target.
function(lumaket_static_import target file)
  find_library(LUMAKET_LIB_${file} NAMES ${file} REQUIRED NO_CACHE)
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${LUMAKET_LIB_${file}}
    INTERFACE_INCLUDE_DIRECTORIES ${LUMAKET_WIN_INCLUDE_DIR})
endfunction()

lumaket_static_import(lumaket::sqlite3 libsqlite3.a)

# Without PCRE2_STATIC and U_STATIC_IMPLEMENTATION the headers declare the
# functions as DLL imports.
lumaket_static_import(lumaket::pcre2 libpcre2-8.a)
set_target_properties(lumaket::pcre2 PROPERTIES INTERFACE_COMPILE_DEFINITIONS PCRE2_STATIC)

# ICU's common library with the stub data library: case mapping needs no data
# file. It reads the time zone from the registry (advapi32).
lumaket_static_import(lumaket::icudata libsicudt.a)
lumaket_static_import(lumaket::icu libsicuuc.a)
set_target_properties(lumaket::icu PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION
  INTERFACE_LINK_LIBRARIES "lumaket::icudata;advapi32")

# Header-only.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${LUMAKET_WIN_INCLUDE_DIR})

if(LUMAKET_BUILD_TESTS)
  find_package(GTest REQUIRED CONFIG)
endif()
