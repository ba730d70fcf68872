# The Windows configuration: the portable core with what mingw-w64 has, the
# Win32 platform layer and its test programs (run under Wine by scripts/test.sh).
find_package(Threads REQUIRED)
# GCC 12 reports false overlaps inside std::string inlined at -O2 and above.
add_compile_options(-Wno-restrict)
configure_file(src/builtin_config/build_settings.hpp.in "${PROJECT_BINARY_DIR}/generated/build_settings.hpp" @ONLY)

# nlohmann/json is header-only: Debian's copy serves the cross build too,
# without putting the rest of /usr/include on the path.
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/json-include")
file(CREATE_LINK /usr/include/nlohmann "${PROJECT_BINARY_DIR}/json-include/nlohmann" SYMBOLIC)

# Left out, for want of a mingw-w64 build of their library: embedded files
# (Brotli), the service client and the update manifest's address check (GIO)
# and the signature check (libsodium). Unicode case and blanks come from Win32
# (src/system/win32) in place of ICU; the packed-icon loader gives way to the
# native icon resource.
file(GLOB win_core_sources CONFIGURE_DEPENDS
  src/core/*.cpp src/settings/*.cpp src/main/*.cpp src/api/*.cpp src/caret/*.cpp src/updater/*.cpp src/builtin_config/*.cpp
  src/system/win32/*.cpp)
list(FILTER win_core_sources EXCLUDE REGEX
  "/(main/main|caret/unicode_text|builtin_config/embedded_assets|builtin_config/default_window_icon_packed|api/service_client|api/http_reply|updater/minisign|updater/update_manifest)\\.cpp$")
add_library(penvasto_core STATIC ${win_core_sources})
target_include_directories(penvasto_core PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/generated")
target_include_directories(penvasto_core SYSTEM PUBLIC "${PROJECT_BINARY_DIR}/json-include")
target_link_libraries(penvasto_core PUBLIC Threads::Threads bcrypt)

file(GLOB win_platform_sources CONFIGURE_DEPENDS src/platform/windows/*.cpp)
add_library(penvasto_platform_windows STATIC ${win_platform_sources})
target_compile_definitions(penvasto_platform_windows PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(penvasto_platform_windows PUBLIC penvasto_core
  user32 gdi32 shell32 shcore ole32 oleaut32 uuid crypt32 advapi32)

# The program icon as icon group 32512; linked into each executable as an object.
configure_file(src/platform/windows/program_icon.rc.in "${PROJECT_BINARY_DIR}/generated/program_icon.rc" @ONLY)
add_library(penvasto_program_icon OBJECT "${PROJECT_BINARY_DIR}/generated/program_icon.rc")

if(PENVASTO_TESTS AND EXISTS "${PROJECT_SOURCE_DIR}/tests/windows/CMakeLists.txt")
  add_subdirectory(tests/windows)
endif()
