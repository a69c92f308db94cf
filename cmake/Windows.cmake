# The Windows build (cmake/mingw-w64.cmake): the core, the Windows forms of the
# platform layer, the headless host and the unit tests as 64-bit Windows
# programs. Tests that cannot run there are left out by name below.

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
include(cmake/WindowsLibraries.cmake)

# The page's files, compressed into the program by the same tool as on Linux,
# built for this machine with its own compiler and Debian's Brotli.
set(host_tools ${CMAKE_BINARY_DIR}/host-tools)
add_custom_command(
  OUTPUT ${host_tools}/embed_page
  COMMAND ${CMAKE_COMMAND} -E make_directory ${host_tools}
  COMMAND c++ -std=c++20 -O1 -I${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tools/embed_page.cc -lbrotlienc -o ${host_tools}/embed_page
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/embed_page.cc ${CMAKE_SOURCE_DIR}/src/base/asset_table.h
  COMMENT "Building the page embedder for this machine")
zv_embedded_page(${host_tools}/embed_page)

# The resources of every program (cmake/resources.rc.in): the icon (group
# 32512, the one the default window icon is loaded by; icons/icon.ico, made
# from the PNG icon by tools/make_icons.cc), the application manifest, which
# asks only for Common Controls 6, and the version resource with the project's
# name and version.
enable_language(RC)
set(app_ico ${CMAKE_SOURCE_DIR}/icons/icon.ico)
set(app_manifest ${CMAKE_BINARY_DIR}/generated/app.manifest)
file(WRITE ${app_manifest} [=[<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
</assembly>
]=])
set(app_resources ${CMAKE_BINARY_DIR}/generated/resources.rc)
configure_file(${CMAKE_SOURCE_DIR}/cmake/resources.rc.in ${app_resources} @ONLY)
set_source_files_properties(${app_resources} PROPERTIES OBJECT_DEPENDS ${app_ico})

# The forms that stand on Linux's libraries; the Windows forms are beside them.
set(zv_windows_excluded
  base/sha256_openssl.cc base/unicode_icu.cc base/random_sodium.cc  # their Windows forms are in base/win/
  shell/http_client.cc  # libcurl; the Windows form is WinHTTP (shell/win/)
)
list(TRANSFORM zv_windows_excluded PREPEND ${CMAKE_SOURCE_DIR}/src/)
# The crash trials kill the headless host with POSIX signals; the player's
# flow drives Debian's Chromium; the installer's files are the source tree's,
# checked once on the build machine.
list(APPEND zv_windows_excluded ${CMAKE_SOURCE_DIR}/tests/host/crash_trials_test.cc
  ${CMAKE_SOURCE_DIR}/tests/host/player_flow_test.cc ${CMAKE_SOURCE_DIR}/src/app/installer_files_test.cc)

function(zv_windows_sources out)
  zv_sources(found ${ARGN})
  list(REMOVE_ITEM found ${zv_windows_excluded})
  set(${out} ${found} PARENT_SCOPE)
endfunction()

file(GLOB platform_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*.cc ${CMAKE_SOURCE_DIR}/src/platform/win/*.cc)
list(FILTER platform_sources EXCLUDE REGEX "_test\\.cc$")
file(GLOB base_win_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/base/win/*.cc ${CMAKE_SOURCE_DIR}/src/shell/win/*.cc)
add_library(zornivel_platform STATIC ${platform_sources})
target_link_libraries(zornivel_platform PUBLIC gdi32 user32)
target_include_directories(zornivel_platform PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zornivel_platform PUBLIC Threads::Threads zornivel_embedded shell32 ole32 uuid advapi32 bcrypt ws2_32 mswsock winhttp)

file(GLOB fake_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/fake/*.cc)
add_library(zornivel_fakes STATIC ${fake_sources})
target_link_libraries(zornivel_fakes PUBLIC zornivel_platform)

zv_windows_sources(core_sources ${ZV_WINDOWS_MODULES})
add_library(zornivel_core STATIC ${core_sources} ${base_win_sources})
target_include_directories(zornivel_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zornivel_core PUBLIC zornivel_platform zv_header_only zv_sqlite zv_sodium zv_brotli Threads::Threads)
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

  # The headless host: the back end without a display, its bridge on loopback.
  file(GLOB host_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cc)
  list(FILTER host_sources EXCLUDE REGEX "(_test|main)\\.cc$")
  add_library(zornivel_headless STATIC ${host_sources})
  target_include_directories(zornivel_headless PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(zornivel_headless PUBLIC zornivel_core zv_httplib)
  add_executable(zornivel_headless_host ${CMAKE_SOURCE_DIR}/tests/host/main.cc ${app_resources})
  target_link_libraries(zornivel_headless_host PRIVATE zornivel_headless)

  file(GLOB host_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*_test.cc)
  list(APPEND test_sources ${host_tests})
  list(REMOVE_ITEM test_sources ${zv_windows_excluded})
  add_executable(zornivel_tests ${test_sources} ${support_sources} ${app_resources})
  target_include_directories(zornivel_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(zornivel_tests PRIVATE zornivel_core zornivel_headless zornivel_fakes zv_httplib
    GTest::gtest GTest::gmock GTest::gtest_main version)  # version: the programs' version resource is read back
  # The platform tests' child program, built beside the test program.
  add_executable(zornivel_test_child ${CMAKE_SOURCE_DIR}/tests/child/main.cc ${app_resources})
  add_dependencies(zornivel_tests zornivel_test_child)
  # The headless host is started from beside the test program.
  target_compile_definitions(zornivel_tests PRIVATE ZV_HEADLESS_HOST_NAME="$<TARGET_FILE_NAME:zornivel_headless_host>")
  add_dependencies(zornivel_tests zornivel_headless_host)
  # The Workshop unsubscribe mode runs in the headless host, which has the
  # program's entry (this build has no desktop program), beside the test program.
  target_compile_definitions(zornivel_tests PRIVATE ZV_LAUNCHER_PATH="$<TARGET_FILE_NAME:zornivel_headless_host>")
  # Stand-ins for Steam's flat API library, one per export set, beside the test program.
  foreach(variant FULL LEGACY BARE)
    string(TOLOWER ${variant} name)
    add_library(zornivel_steam_stub_${name} SHARED ${CMAKE_SOURCE_DIR}/tests/steam_stub/steam_stub.cc)
    target_compile_definitions(zornivel_steam_stub_${name} PRIVATE ZV_STUB_${variant})
    set_target_properties(zornivel_steam_stub_${name} PROPERTIES PREFIX "")
    target_link_options(zornivel_steam_stub_${name} PRIVATE -static)
    target_compile_definitions(zornivel_tests PRIVATE
      ZV_STEAM_STUB_${variant}="$<TARGET_FILE_NAME:zornivel_steam_stub_${name}>")
    add_dependencies(zornivel_tests zornivel_steam_stub_${name})
  endforeach()
endif()
