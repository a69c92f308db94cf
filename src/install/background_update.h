// The state of the background mod update, and the one way to change it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "json/writer.h"
#include "shell/state_records.h"

namespace zv {

class App;

// {"state", "version", "error"} in this order, absent texts as null.
json::Document bg_update_to_json(const BackgroundUpdate& update);

// Sends `bg-update` with the record.
Status emit_bg_update(const App& app, const BackgroundUpdate& update);

// Changes the record under its lock, then sends the changed copy once the
// lock is released.
void set_bg_state(const App& app, const std::function<void(BackgroundUpdate&)>& change);

// A failure of the background work: `error` with the text, the version kept.
void report_bg_error(const App& app, const std::string& message);

}  // namespace zv
