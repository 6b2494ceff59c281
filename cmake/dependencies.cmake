# Third-party libraries, as imported targets with project-local names so that
# the rest of the build does not care how each was found.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/dependencies_windows.cmake)
  return()
endif()

find_package(nlohmann_json 3.10 REQUIRED)

if(LUMAKET_STATIC_DEPS)
  # The static archives of the same Debian packages. A process that loads no
  # shared ICU, SQLite or PCRE2 starts in a fraction of the time: the dynamic
  # loader's relocations of ICU alone cost more than the server's own start.
  # ICU's data archive adds ~30 MB to the file, but only the few pages that
  # case mapping touches are ever read.
  function(lumaket_static_library name)
    set(archives)
    foreach(file IN LISTS ARGN)
      find_library(LUMAKET_${file}_A NAMES lib${file}.a REQUIRED)
      list(APPEND archives ${LUMAKET_${file}_A})
    endforeach()
    add_library(lumaket_${name} INTERFACE)
    target_link_libraries(lumaket_${name} INTERFACE ${archives} ${CMAKE_DL_LIBS})
    add_library(lumaket::${name} ALIAS lumaket_${name})
  endfunction()
  find_path(LUMAKET_SQLITE3_INCLUDE sqlite3.h REQUIRED)
  find_path(LUMAKET_PCRE2_INCLUDE pcre2.h REQUIRED)
  find_path(LUMAKET_ICU_INCLUDE unicode/ucasemap.h REQUIRED)
  lumaket_static_library(sqlite3 sqlite3)
  lumaket_static_library(pcre2 pcre2-8)
  lumaket_static_library(icu icuuc icudata)
  target_include_directories(lumaket_sqlite3 INTERFACE ${LUMAKET_SQLITE3_INCLUDE})
  target_include_directories(lumaket_pcre2 INTERFACE ${LUMAKET_PCRE2_INCLUDE})
  target_include_directories(lumaket_icu INTERFACE ${LUMAKET_ICU_INCLUDE})
  target_link_libraries(lumaket_sqlite3 INTERFACE m)
else()
  find_package(SQLite3 REQUIRED)
  add_library(lumaket::sqlite3 ALIAS SQLite::SQLite3)

  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
  add_library(lumaket::pcre2 ALIAS PkgConfig::PCRE2)
  pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
  add_library(lumaket::icu ALIAS PkgConfig::ICU)
endif()

if(LUMAKET_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
