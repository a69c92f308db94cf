// The state of the background mod update.
#pragma once

#include <optional>
#include <string>

#include "json/writer.h"

namespace zv {

struct BackgroundUpdate {
  std::string state = "idle";
  std::optional<std::string> version;
  std::optional<std::string> error;
  bool operator==(const BackgroundUpdate&) const = default;
};

// {"state", "version", "error"} in this order, absent texts as null.
json::Document bg_update_to_json(const BackgroundUpdate& update);

}  // namespace zv
