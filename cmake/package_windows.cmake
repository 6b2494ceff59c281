# The Windows release: a zip holding the stripped, statically linked
# lumaket-mcp.exe, the README and the licence texts of the libraries linked
# into it (scripts/windows/package runs cpack).
install(TARGETS lumaket-mcp RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
# SQLite (public domain), PCRE2, ICU and nlohmann::json, as build-deps copied
# them from the sources it built. GoogleTest is linked into the tests only.
install(DIRECTORY ${LUMAKET_WIN_DEPS}/licenses/ DESTINATION licenses)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME lumaket-mcp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME lumaket-mcp-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
