/*
 * Answers whether a store's client already carries the launch option, and writes it on request.
 * Both entry points choose a path by the exact store name. The look reads that client's
 * configuration and turns to the process list only once the option proves missing, while the write
 * is handed to the store's own function under one mutex. The look takes no lock, so it can overlap
 * a write.
 */
#include "game/launch_flag.h"

#include <algorithm>
#include <mutex>
#include <variant>

#include "game/epic.h"
#include "game/galaxy.h"
#include "game/steamcfg.h"

namespace zv {
namespace {

// The outcome when the option is missing: the client keeps it out while it runs.
std::optional<LaunchFlagOutcome> missing_option(std::string_view store) {
  // The optional is dereferenced unchecked, so the store must be in the client table; the callers
  // here pass "steam", "gog" and "epic", which are. A process list that cannot be taken also ends
  // as client_running.
  if (is_process_running(store_client(store)->executable)) return LaunchFlagOutcome::client_running();
  return std::nullopt;
}

std::optional<LaunchFlagOutcome> look_up_steam() {
  auto read = look_at_steam_localconfigs();
  if (auto* outcome = std::get_if<LaunchFlagOutcome>(&read)) {
    // Only no_client is passed on; another outcome here means the look could not judge, which the
    // caller sees as nothing.
    if (outcome->kind() == LaunchFlagOutcome::Kind::no_client) return *outcome;
    return std::nullopt;
  }
  auto& configs = std::get<std::vector<SteamLocalConfig>>(read);
  // Without this test an empty list would satisfy all_of below and be reported as present.
  if (configs.empty()) return LaunchFlagOutcome::no_client();
  const std::vector<SteamLocalConfig> selected = select_steam_localconfigs(std::move(configs));
  // One selected account without the option is enough to treat it as missing.
  const bool all_have_it =
      std::all_of(selected.begin(), selected.end(), [](const SteamLocalConfig& c) { return c.has_flag; });
  if (all_have_it) return LaunchFlagOutcome::present();
  return missing_option("steam");
}

std::optional<LaunchFlagOutcome> look_up_gog() {
  const GalaxyFlagCheck check = check_galaxy_launch_flag(galaxy_db_path());
  switch (check.kind) {
    case GalaxyFlagCheck::Kind::not_found:
      return LaunchFlagOutcome::no_client();
    case GalaxyFlagCheck::Kind::present:
      return LaunchFlagOutcome::present();
    case GalaxyFlagCheck::Kind::missing:
      return missing_option("gog");
    case GalaxyFlagCheck::Kind::error:
      break;
  }
  return std::nullopt;
}

std::optional<LaunchFlagOutcome> look_up_epic(std::string_view game_dir) {
  const EpicLaunchFlagPlan plan = plan_epic_launch_flag(game_dir);
  if (std::holds_alternative<EpicOptionPresent>(plan)) return LaunchFlagOutcome::present();
  if (auto* outcome = std::get_if<LaunchFlagOutcome>(&plan)) {
    if (outcome->kind() == LaunchFlagOutcome::Kind::no_client) return *outcome;
    return std::nullopt;
  }
  return missing_option("epic");
}

std::mutex& launch_flag_write_lock() {
  // A local static is initialised once even when threads race to the first call, and the one mutex
  // covers all stores.
  static std::mutex lock;
  return lock;
}

}  // namespace

std::optional<LaunchFlagOutcome> look_up_launch_flag(std::string_view store, std::string_view game_dir) {
  if (store == "steam") return look_up_steam();
  if (store == "gog") return look_up_gog();
  if (store == "epic") return look_up_epic(game_dir);
  return std::nullopt;
}

LaunchFlagOutcome apply_launch_flag(std::string_view store, std::string_view game_dir) {
  std::lock_guard lock(launch_flag_write_lock());
  if (store == "steam") return apply_steam_launch_flag();
  if (store == "gog") return apply_gog_launch_flag();
  if (store == "epic") return apply_epic_launch_flag(game_dir);
  return LaunchFlagOutcome::no_client();
}

json::Document serialize_launch_flag_needed(const LaunchFlagNeeded& needed) {
  json::Document doc = json::Document::object();
  doc["client"] = needed.client;
  doc["store"] = needed.store;
  return doc;
}


}  // namespace zv
