// Trees deeper than any path the system looks up, for tests that must show a
// walk never skips what lies deep.
#pragma once

#include <filesystem>

namespace zv::testing {

// Makes `folder` (its parent must exist) and below it a chain of `depth`
// folders named `d`, each made relative to the one above, with a file
// `bottom.txt` in the last. False where the system has no handle-relative
// calls to make it with (Windows).
bool make_deep_tree(const std::filesystem::path& folder, int depth);

}  // namespace zv::testing
