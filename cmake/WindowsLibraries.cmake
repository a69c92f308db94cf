# The C and C++ libraries of the Windows build that Debian packages only for
# Linux, compiled here with the cross toolchain from Debian's own sources
# (scripts/setup.sh --windows fetches and unpacks them, Debian's patches
# applied). Each becomes a static library linked into the programs.

enable_language(C)
set(ZV_DEBIAN_SOURCES ${CMAKE_SOURCE_DIR}/build/debian-sources CACHE PATH
  "Debian's unpacked sources of the libraries compiled for Windows (scripts/setup.sh --windows)")

# The unpacked source folder of a Debian source package.
function(zv_debian_source out name)
  file(GLOB found LIST_DIRECTORIES true ${ZV_DEBIAN_SOURCES}/${name}-[0-9]*)
  list(FILTER found EXCLUDE REGEX "\\.(unpacked|dsc|gz|xz)$")
  if(NOT found)
    message(FATAL_ERROR "Debian's source of ${name} is missing: run scripts/setup.sh --windows")
  endif()
  list(GET found 0 folder)
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# SQLite: its one-file form (sqlite3.c) is made from the source tree by its own
# build with the machine's compiler and Tcl, once per build folder.
zv_debian_source(sqlite_source sqlite3)
set(sqlite_dir ${CMAKE_BINARY_DIR}/sqlite)
add_custom_command(
  OUTPUT ${sqlite_dir}/sqlite3.c ${sqlite_dir}/sqlite3.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${sqlite_dir}
  COMMAND ${CMAKE_COMMAND} -E chdir ${sqlite_dir} env -u CC -u CFLAGS sh ${sqlite_source}/configure --disable-tcl -q >/dev/null
  COMMAND ${CMAKE_COMMAND} -E chdir ${sqlite_dir} make -s sqlite3.c >/dev/null
  COMMENT "Making SQLite's one-file source")
add_library(zv_sqlite STATIC ${sqlite_dir}/sqlite3.c)
target_include_directories(zv_sqlite SYSTEM PUBLIC ${sqlite_dir})
target_compile_definitions(zv_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_DQS=0 SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_DEFAULT_FOREIGN_KEYS=0 SQLITE_USE_ALLOCA)
target_compile_options(zv_sqlite PRIVATE -w)

# libsodium: its portable C code (the processor-specific forms are left out
# by its own guards when their instruction sets are not enabled).
zv_debian_source(sodium_source libsodium)
file(GLOB_RECURSE sodium_sources ${sodium_source}/src/libsodium/*.c)
set(sodium_generated ${CMAKE_BINARY_DIR}/sodium-include)
set(VERSION 1.0.18)
set(SODIUM_LIBRARY_VERSION_MAJOR 10)
set(SODIUM_LIBRARY_VERSION_MINOR 3)
set(SODIUM_LIBRARY_MINIMAL_DEF "")
# Its headers with the version header its configure step would make.
file(COPY ${sodium_source}/src/libsodium/include/ DESTINATION ${sodium_generated})
configure_file(${sodium_source}/src/libsodium/include/sodium/version.h.in ${sodium_generated}/sodium/version.h @ONLY)
add_library(zv_sodium STATIC ${sodium_sources})
target_include_directories(zv_sodium SYSTEM PUBLIC ${sodium_generated} PRIVATE ${sodium_generated}/sodium)
target_compile_definitions(zv_sodium PUBLIC SODIUM_STATIC PRIVATE NATIVE_LITTLE_ENDIAN CONFIGURED)
target_compile_options(zv_sodium PRIVATE -w)
target_link_libraries(zv_sodium PRIVATE advapi32)

# Brotli: decoder and encoder.
zv_debian_source(brotli_source brotli)
file(GLOB brotli_sources ${brotli_source}/c/common/*.c ${brotli_source}/c/dec/*.c ${brotli_source}/c/enc/*.c)
add_library(zv_brotli STATIC ${brotli_sources})
target_include_directories(zv_brotli SYSTEM PUBLIC ${brotli_source}/c/include)
target_compile_options(zv_brotli PRIVATE -w)

# cpp-httplib: the tests' loopback servers and the headless host's bridge. Its
# source package holds the whole library as one header.
zv_debian_source(httplib_source cpp-httplib)
add_library(zv_httplib INTERFACE)
target_include_directories(zv_httplib SYSTEM INTERFACE ${httplib_source})
target_link_libraries(zv_httplib INTERFACE ws2_32)
