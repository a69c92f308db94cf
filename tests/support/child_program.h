// The tests' child program (tests/child/main.cc), built beside the test
// program: the same child on every system for the tests of starting and
// running programs.
#pragma once

#include <filesystem>

#include "platform/child_run.h"

namespace zv::testing {

inline std::filesystem::path child_program() {
#ifdef _WIN32
  constexpr const char* kName = "zornivel_test_child.exe";
#else
  constexpr const char* kName = "zornivel_test_child";
#endif
  return platform::own_executable_path().value_or(std::filesystem::path()).parent_path() / kName;
}

}  // namespace zv::testing
