// Whether the game or a store client runs, ending a client, and the table of
// the store clients.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

inline constexpr std::string_view kGameImage = "witcher3.exe";

// Whether a process of that image name runs. A process list that cannot be
// taken counts as running: a store client's files are then left alone.
bool is_process_running(std::string_view image_name);
// Whether the game runs. A process list that cannot be taken counts as not
// running, so the game's own configuration still goes ahead (with a warning).
bool is_game_running();
// Asks every process of that image name to end; reports nothing.
void close_process(std::string_view image_name, bool force);

struct StoreClient {
  std::string_view store;
  std::string_view executable;
  std::string_view display_name;
};

// The client of a store (`steam`, `gog`, `epic`, compared exactly), or none.
std::optional<StoreClient> store_client(std::string_view store);
std::optional<std::string_view> client_display_name(std::string_view store);

}  // namespace zv
