/*
 * Answers what runs by asking the platform for a listing of one image name and searching its text,
 * and maps store names to their clients. The two running checks share the search but treat a
 * failed listing in opposite ways.
 */
#include "game/processes.h"

#include "base/unicode.h"
#include "platform/facility.h"
#include "platform/processes.h"

namespace zv {
namespace {

using platform::ProcessListing;

constexpr StoreClient kStoreClients[] = {
    {"steam", "steam.exe", "Steam"},
    {"gog", "GalaxyClient.exe", "GOG Galaxy"},
    {"epic", "EpicGamesLauncher.exe", "Epic Games Launcher"},
};

bool listing_shows(const ProcessListing& listing, std::string_view image_name) {
  // Both sides are lowered, so "STEAM.exe" is found in a listing that says "steam.exe".
  return unicode_lower(listing.output).find(unicode_lower(image_name)) != std::string::npos;
}

}  // namespace

bool is_process_running(std::string_view image_name) {
  const ProcessListing listing = platform::facility<platform::Processes>().list_image(image_name);
  // Any outcome but a good listing ends here, so output left by a failed tool is not searched.
  if (listing.outcome != ProcessListing::Outcome::listed) return true;
  return listing_shows(listing, image_name);
}

bool is_game_running() {
  const ProcessListing listing = platform::facility<platform::Processes>().list_image(kGameImage);
  // Only a tool that could not be used stops here; after tool_failed the output is still searched.
  if (listing.outcome == ProcessListing::Outcome::unavailable) return false;
  return listing_shows(listing, kGameImage);
}

void close_process(std::string_view image_name, bool force) {
  platform::facility<platform::Processes>().end_image(image_name, force);
}

std::optional<StoreClient> store_client(std::string_view store) {
  for (const StoreClient& client : kStoreClients) {
    if (client.store == store) return client;
  }
  return std::nullopt;
}

std::optional<std::string_view> client_display_name(std::string_view store) {
  if (auto client = store_client(store)) return client->display_name;
  return std::nullopt;
}

}  // namespace zv
