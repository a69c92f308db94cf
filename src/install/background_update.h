// The state of the background mod update.
#pragma once

#include <optional>
#include <string>

namespace zv {

struct BackgroundUpdate {
  std::string state = "idle";
  std::optional<std::string> version;
  std::optional<std::string> error;
};

}  // namespace zv
