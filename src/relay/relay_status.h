// What the page shows about voting.
#pragma once

namespace zv {

struct RelayStatus {};

}  // namespace zv
