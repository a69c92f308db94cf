/*
 * Asks the site whose token is held, and folds the answer into the stored settings and the vote
 * queue. The body is decoded twice: the record reader checks its shape, then a key-sorting parser
 * takes out the statistics. The settings are copied before the call and locked again only after
 * it, which is why the token is compared before anything is stored. The settings lock and the
 * queue lock are taken one after the other, not nested.
 */
#include "relay/account.h"

#include "json/record.h"
#include "relay/relay_status.h"
#include "relay/site.h"
#include "shell/app.h"

namespace zv {
namespace {

// Takes an object by key or an array by position in the table's order. Only `user` is required; a
// missing member keeps its default.
Me read_me_record(json::Reader& r) {
  static constexpr json::RecordSpec<Me, 4> spec{
      "struct Me",
      "struct Me with 4 elements",
      {{
          {"user", true, [](json::Reader& in, Me& m) { m.user = deserialize_user(in); }},
          {"launcher", false, [](json::Reader& in, Me& m) { m.launcher = json::read_optional_string(in); }},
          {"game_votes", false, [](json::Reader& in, Me& m) { m.game_votes = deserialize_game_votes(in); }},
          // Any value: taken whole below, in its own layout.
          {"site", false, [](json::Reader& in, Me&) { in.skip_value(); }},
      }}};
  return json::read_record<Me>(r, spec);
}

// The `site` member of a well-formed answer, its objects' keys in byte order.
std::optional<json::Document> site_stats(std::string_view body) {
  const nlohmann::json answer = nlohmann::json::parse(body);  // objects kept sorted
  const nlohmann::json* site = nullptr;
  if (answer.is_object() && answer.contains("site")) site = &answer["site"];
  // In the array layout `site` is the fourth element, index 3, so an array of three is valid and
  // has no statistics.
  if (answer.is_array() && answer.size() > 3) site = &answer[3];
  if (!site || site->is_null()) return std::nullopt;
  return json::Document::parse(site->dump());
}

// The stored user with the totals of the queue, marked offline; nothing
// without a user.
std::optional<MeResult> stored_answer(AppState& state, const std::optional<User>& user) {
  if (!user) return std::nullopt;
  // The queue stays locked until this expression ends, so the totals come from one state of it.
  return MeResult{*user, count_game_votes(*state.queue.lock()), std::nullopt, true};
}

}  // namespace

Result<Me> read_me(std::string_view body) {
  Result<Me> me = read_site_answer<Me>(body, read_me_record);
  if (!me) return me;
  try {
    // Reached only with a body the record reader accepted; an exception here becomes a failure
    // like any other decoding fault.
    me->site = site_stats(body);
  } catch (const nlohmann::json::exception& e) {
    return fail("error decoding response body: " + std::string(e.what()));
  }
  return me;
}

json::Document serialize_me_result(const MeResult& result) {
  json::Document doc = json::Document::object();
  doc["user"] = serialize_user(result.user);
  doc["game_votes"] = serialize_game_votes(result.game_votes);
  doc["site"] = result.site ? *result.site : json::Document(nullptr);
  doc["offline"] = result.offline;
  return doc;
}

std::optional<MeResult> me(const App& app) {
  AppState& state = app.state();
  const PersistedSettings settings = settings_snapshot(state);
  if (!settings.token) return std::nullopt;
  const std::string token = *settings.token;

  Result<HttpResponse> answer = send_site_call(state, settings, {"GET", "/api/launcher/me", std::nullopt, token});
  // Of the failing statuses only 401 goes on, so an empty `read` further down means a refused
  // token. A 500, for one, ends here with the user copied before the call.
  if (!answer || (answer->status != 401 && !answer->success())) return stored_answer(state, settings.user);
  std::optional<Me> read;
  if (answer->success()) {
    Result<Me> parsed = read_me(answer->body);
    if (!parsed) return stored_answer(state, settings.user);
    read = std::move(*parsed);
  }

  // The answer concerns the token sent: a sign-in made meanwhile keeps its
  // own user and totals, and this answer is then taken as stored data.
  enum class Outcome { Stale, SignedOut, UserStored } outcome;
  std::optional<User> current_user;
  {
    auto stored = state.settings.lock();
    // A token removed during the call differs as well, so a sign-out made meanwhile is also stale;
    // with its user gone, the answer is then empty.
    if (stored->token != token) {
      outcome = Outcome::Stale;
      current_user = stored->user;
    } else if (!read) {
      set_token(*stored, std::nullopt);
      stored->user.reset();
      (void)persist_settings(*stored);
      outcome = Outcome::SignedOut;
    } else {
      stored->user = read->user;
      (void)persist_settings(*stored);
      outcome = Outcome::UserStored;
    }
  }
  if (outcome == Outcome::Stale) return stored_answer(state, current_user);
  if (outcome == Outcome::SignedOut) {
    refresh_relay_status(app);
    return std::nullopt;
  }

  std::optional<GameVotes> totals;
  {
    auto queue = state.queue.lock();
    // The site's numbers replace the held ones, and the queued votes are added only in the result:
    // 5 up and 2 down with one queued up vote answer 6, 2, 8, while `counts` keeps 5, 2, 7.
    queue->counts = read->game_votes;
    save_queue(*queue);
    totals = count_game_votes(*queue);
  }
  return MeResult{read->user, totals, std::move(read->site), false};
}

void logout(const App& app) {
  AppState& state = app.state();
  const PersistedSettings settings = settings_snapshot(state);
  if (settings.token) {
    (void)send_site_call(state, settings, {"POST", "/api/launcher/logout", std::nullopt, settings.token});
  }
  {
    auto stored = state.settings.lock();
    set_token(*stored, std::nullopt);
    stored->user.reset();
    (void)persist_settings(*stored);
  }
  {
    auto queue = state.queue.lock();
    // The queued votes are kept; only the sent ones and the site's counts go.
    queue->sent.clear();
    queue->counts.reset();
    save_queue(*queue);
  }
  refresh_relay_status(app);
}

}  // namespace zv
