# Third-party libraries, as imported targets with project-local names so that
# the rest of the build does not care how each was found.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/dependencies_windows.cmake)
  return()
endif()

find_package(SQLite3 REQUIRED)
add_library(lumaket::sqlite3 ALIAS SQLite::SQLite3)

find_package(nlohmann_json 3.10 REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
add_library(lumaket::pcre2 ALIAS PkgConfig::PCRE2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
add_library(lumaket::icu ALIAS PkgConfig::ICU)

if(LUMAKET_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
