# The Windows build (cmake/mingw-w64.cmake): the core, the Windows forms of the
# platform layer and the unit tests as 64-bit Windows programs. Pieces that
# need a library without a Windows form here are left out by name below.

find_package(Threads REQUIRED)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# Debian's header-only libraries, seen through a folder of their own so that
# no other header of the build machine is.
set(zv_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${zv_host_headers})
foreach(entry nlohmann asio asio.hpp)
  if(NOT EXISTS ${zv_host_headers}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${zv_host_headers}/${entry} SYMBOLIC)
  endif()
endforeach()
add_library(zv_header_only INTERFACE)
target_include_directories(zv_header_only SYSTEM INTERFACE ${zv_host_headers})

# Sources without a Windows form yet, and the pieces built on them.
set(zv_windows_excluded
  base/sha256_openssl.cc base/unicode_icu.cc base/random_sodium.cc  # their Windows forms are in base/win/
  shell/http_client.cc  # libcurl; the Windows form is WinHTTP (shell/win/)
  shell/http_client_test.cc  # its loopback server (cpp-httplib)
  game/galaxy.cc game/galaxy_test.cc  # SQLite
  app/bridge.cc app/minisign.cc app/updater_test.cc  # libsodium
  app/page_files.cc app/page_files_test.cc  # Brotli
  # the loopback HTTP servers of the tests (cpp-httplib)
  game/game_commands_test.cc install/assembly_test.cc install/download_test.cc install/sources_test.cc
  release/manifest_fetch_test.cc release/manifest_load_test.cc
  # tests of the store clients' files (GOG Galaxy's database: SQLite)
  game/client_restart_test.cc game/config_guard_test.cc game/config_probe_test.cc game/launch_flag_test.cc
  game/steamcfg_test.cc
  # tests that need the HTTP client, the page's bridge or the headless host
  install/apply_test.cc install/game_launch_test.cc install/staging_test.cc install/swap_test.cc
  install/update_in_background_test.cc
  relay/account_test.cc relay/pairing_test.cc relay/site_test.cc relay/usage_report_test.cc
  relay/vote_upload_test.cc install/channel_test.cc install/release_check_test.cc
  app/app_config_test.cc app/bridge_test.cc install/progress_test.cc relay/relay_status_test.cc
  shell/dispatcher_test.cc launcher/lifecycle_test.cc launcher/settings_commands_test.cc launcher/shell_commands_test.cc
  launcher/startup_test.cc
  # tests that still expect Linux's words for system errors, the XDG home
  # layout, symbolic links, POSIX permission bits or POSIX processes
  game/client_files_test.cc game/detection_test.cc game/epic_test.cc game/game_config_test.cc game/workshop_test.cc
  install/patch_test.cc shell/vote_queue_test.cc relay/relay_test.cc release/mod_folders_test.cc
  shell/app_state_test.cc shell/files_test.cc shell/settings_test.cc
  platform/single_instance_test.cc platform/program_starter_test.cc platform/child_run_test.cc
  platform/library_test.cc
  install/links_test.cc install/verify_test.cc release/backup_copies_test.cc  # symbolic links, /proc, /dev/shm
  game/shell_link_test.cc  # Debian's lnkinfo as the second reader
  # the Workshop unsubscribe mode: its stub Steam library and the built program
  game/steam_unsubscribe_test.cc game/workshop_commands_test.cc game/shortcut_test.cc
)
list(TRANSFORM zv_windows_excluded PREPEND ${CMAKE_SOURCE_DIR}/src/)

function(zv_windows_sources out)
  zv_sources(found ${ARGN})
  list(REMOVE_ITEM found ${zv_windows_excluded})
  set(${out} ${found} PARENT_SCOPE)
endfunction()

file(GLOB platform_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*.cc ${CMAKE_SOURCE_DIR}/src/platform/win/*.cc)
list(FILTER platform_sources EXCLUDE REGEX "_test\\.cc$")
file(GLOB base_win_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/base/win/*.cc ${CMAKE_SOURCE_DIR}/src/shell/win/*.cc)
add_library(zornivel_platform STATIC ${platform_sources})
target_include_directories(zornivel_platform PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zornivel_platform PUBLIC Threads::Threads shell32 ole32 uuid advapi32 bcrypt ws2_32 mswsock winhttp)

file(GLOB fake_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/fake/*.cc)
add_library(zornivel_fakes STATIC ${fake_sources})
target_link_libraries(zornivel_fakes PUBLIC zornivel_platform)

zv_windows_sources(core_sources ${ZV_WINDOWS_MODULES})
add_library(zornivel_core STATIC ${core_sources} ${base_win_sources})
target_include_directories(zornivel_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zornivel_core PUBLIC zornivel_platform zv_header_only Threads::Threads)
# The platform layer takes base (texts, logging) from the core: static libraries may depend on each other.
target_link_libraries(zornivel_platform PUBLIC zornivel_core)

if(ZV_TESTS)
  # GoogleTest from the sources Debian ships with libgtest-dev.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  enable_testing()
  set(test_sources)
  foreach(module IN LISTS ZV_WINDOWS_MODULES ITEMS platform)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${module}/*_test.cc)
    list(APPEND test_sources ${found})
  endforeach()
  list(REMOVE_ITEM test_sources ${zv_windows_excluded})
  file(GLOB support_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cc)
  list(REMOVE_ITEM support_sources ${CMAKE_SOURCE_DIR}/tests/support/store_clients.cc)  # SQLite
  add_executable(zornivel_tests ${test_sources} ${support_sources})
  target_include_directories(zornivel_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(zornivel_tests PRIVATE zornivel_core zornivel_fakes GTest::gtest GTest::gmock GTest::gtest_main)
endif()
