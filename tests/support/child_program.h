// The programs and libraries the build makes for the tests, and the tests'
// child program (tests/child/main.cc) among them: the same child on every
// system for the tests of starting and running programs.
#pragma once

#include <filesystem>

#include "platform/child_run.h"

namespace zv::testing {

// A file the build made: a full path as it is, a bare name (the Windows
// build's way) beside the test program.
inline std::filesystem::path built_file(const std::filesystem::path& path) {
  return platform::own_executable_path().value_or(std::filesystem::path()).parent_path() / path;
}

inline std::filesystem::path child_program() {
#ifdef _WIN32
  return built_file("zornivel_test_child.exe");
#else
  return built_file("zornivel_test_child");
#endif
}

}  // namespace zv::testing
