// The site account once the launcher is linked: `me` asks the site for the
// player's standing and keeps the stored user and totals current; `logout`
// signs out on the site and here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/writer.h"
#include "shell/user.h"
#include "shell/vote_queue.h"

namespace zv {

class App;

// The site's answer to GET /api/launcher/me.
struct Me {
  User user;
  std::optional<std::string> launcher;  // read, not used
  GameVotes game_votes;                 // 0, 0, 0 when the answer has none
  // The site's statistics, kept unread; object keys in byte order.
  std::optional<json::Document> site;
};

// The answer of `me` when it is not null.
struct MeResult {
  User user;
  std::optional<GameVotes> game_votes;
  std::optional<json::Document> site;
  bool offline = false;
};

// The whole body as `Me`; the failure is the decoding fault.
Result<Me> read_me(std::string_view body);
// {"user", "game_votes", "site", "offline"} in this order.
json::Document serialize_me_result(const MeResult& result);

// Without a token: nothing. A refused token signs out here (unless a newer
// sign-in replaced it meanwhile). When the site cannot be asked: the stored
// user with the totals of the queue, marked offline.
std::optional<MeResult> me(const App& app);
// Tells the site (when a token is held; its answer is not looked at), then
// forgets the token, the user and the site's vote state kept here.
void logout(const App& app);

}  // namespace zv
