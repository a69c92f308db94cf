/*
 * Writes an error as text, adding its number only for the generic and system categories.
 */
#include "base/os_error.h"

namespace zv {

std::string os_error_text(const std::error_code& error) {
  if (error.category() != std::generic_category() && error.category() != std::system_category()) {
    return error.message();
  }
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace zv
