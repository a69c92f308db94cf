#include "shell/dispatcher.h"

namespace zv {

// Each module that builds commands adds the call of its registration here.
const CommandRegistry& command_bodies() {
  static const CommandRegistry registry = [] {
    CommandRegistry bodies;
    return bodies;
  }();
  return registry;
}

}  // namespace zv
