#include "install/background_update.h"

namespace zv {

json::Document bg_update_to_json(const BackgroundUpdate& update) {
  json::Document doc = json::Document::object();
  doc["state"] = update.state;
  doc["version"] = json::or_null(update.version);
  doc["error"] = json::or_null(update.error);
  return doc;
}

}  // namespace zv
