/*
 * Moves votes and heard counts from the local queue to the site without blocking new ones. A batch
 * is copied under the queue lock, sent with that lock released, and taken out of the queue only
 * after the site has accepted it. A failed upload therefore loses nothing, and its entries go out
 * again later. A separate upload lock keeps two uploads from sending the same entries. The
 * periodic series and the flush at quit share this path.
 */
#include "relay/vote_upload.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "game/words.h"
#include "json/record.h"
#include "relay/relay_status.h"
#include "relay/site.h"
#include "release/catalogue.h"
#include "release/stamp.h"
#include "shell/app.h"

namespace zv {
namespace {

constexpr std::string_view kVoiceModDir = "modZornivel";

// The voice copy's release build, trimmed, when the game folder has one.
std::optional<std::string> voice_build(const PersistedSettings& settings) {
  // A missing folder, stamp or build, or a build of nothing but spaces, all give nothing, and the
  // body then has no build member.
  Result<std::filesystem::path> game = check_game_dir(settings);
  if (!game) return std::nullopt;
  std::optional<Stamp> stamp = read_mod_stamp(*game, kVoiceModDir);
  if (!stamp || !stamp->build) return std::nullopt;
  std::string_view build = trim_unicode_space(*stamp->build);
  if (build.empty()) return std::nullopt;
  return std::string(build);
}

// One upload. The caller holds the upload lock; once `abandoned` is set the
// answer is dropped. At quit the settings are not written for nothing: the
// install id is made only when there is something to send.
bool upload_once(const App& app, const std::atomic<bool>& abandoned, bool at_quit) {
  AppState& state = app.state();
  const PersistedSettings settings = settings_snapshot(state);
  if (!settings.voting) return false;
  std::optional<std::string> token;
  // Once the site has refused the token it is withheld, and uploads go on without a sign-in while
  // the mark is set.
  if (!state.relay.lock()->auth_lost) token = settings.token;
  std::optional<std::string> install_id;
  if (!at_quit) install_id = ensure_install_id(state);

  // The lock lasts for this statement only, so votes can still be queued during the network call.
  const VoteBatch batch = take_vote_batch(*state.queue.lock());
  if (batch.empty()) return false;
  if (!install_id) install_id = ensure_install_id(state);

  VoteUpload upload{voice_build(settings), batch.heard, *install_id, launcher_version(), batch.votes};
  Result<HttpResponse> answer =
      send_site_call(state, settings, {"POST", "/api/launcher/votes", vote_upload_body(upload), token});
  if (!answer || abandoned) return false;
  if (answer->status == 401) {
    // A refusal of a token that a newer sign-in has replaced meanwhile says
    // nothing about the new one.
    if (token && settings_snapshot(state).token != token) return false;
    // The batch stays in the queue. Answering false also ends a running series.
    state.relay.lock()->auth_lost = true;
    refresh_relay_status(app);
    return false;
  }
  if (!answer->success()) return false;
  // A success status with an unreadable body counts as a failure, so the batch stays queued and
  // will be sent again.
  Result<VotesOut> out = read_site_answer<VotesOut>(answer->body, deserialize_votes_out);
  if (!out) return false;

  const std::string now = format_utc_rfc3339(std::chrono::system_clock::now());
  {
    auto queue = state.queue.lock();
    // Checked again because the flag may have been set since the first look. The flush sets it
    // under this same lock, so it cannot change between this check and the save.
    if (abandoned) return false;
    apply_accepted_batch(*queue, batch, out->game_votes, now);
    save_queue(*queue);
  }
  // The queue lock ended with the block above, so it is not held while the status is built and the
  // events go out.
  RelayStatus status = build_relay_status(state);
  (void)emit_event(app, "vote-sent", serialize_vote_sent({now, status.game_votes, status.queue, batch.votes.size()}));
  (void)emit_relay_status(app, status);
  return true;
}

}  // namespace

std::string vote_upload_body(const VoteUpload& upload) {
  json::Document doc = json::Document::object();
  // An unknown build is left out, not written as null.
  if (upload.build) doc["build"] = *upload.build;
  doc["heard"] = json::array_of(upload.heard, [](const HeardCount& h) {
    json::Document item = json::Document::object();
    item["line_id"] = h.line_id;
    item["n"] = h.n;
    return item;
  });
  doc["install_id"] = upload.install_id;
  doc["launcher"] = upload.launcher;
  doc["votes"] = json::array_of(upload.votes, [](const QVote& v) {
    json::Document item = json::Document::object();
    item["at"] = v.at;
    item["line_id"] = v.line_id;
    item["result"] = v.result;
    item["version"] = v.version;
    return item;
  });
  return json::compact(doc);
}

VotesOut deserialize_votes_out(json::Reader& r) {
  static constexpr json::RecordSpec<VotesOut, 1> spec{
      "struct VotesOut",
      "struct VotesOut with 1 element",
      {{
          {"game_votes", false, [](json::Reader& in, VotesOut& o) { o.game_votes = deserialize_game_votes(in); }},
      }}};
  return json::read_record<VotesOut>(r, spec);
}

json::Document serialize_vote_sent(const VoteSent& sent) {
  json::Document doc = json::Document::object();
  doc["at"] = sent.at;
  doc["game_votes"] = serialize_game_votes(sent.game_votes);
  doc["queue"] = sent.queue;
  doc["sent"] = sent.sent;
  return doc;
}

// The time is part of the comparison, so a vote cast again for the same line and side still counts
// as a different one.
bool same_vote(const QVote& a, const QVote& b) {
  return a.line_id == b.line_id && a.result == b.result && a.version == b.version && a.at == b.at;
}

// The queue is only read here. With 1,200 votes waiting and no new ones, three accepted uploads
// carry 500, 500 and 200.
VoteBatch take_vote_batch(const Queue& queue) {
  VoteBatch batch;
  const std::size_t votes = std::min(queue.votes.size(), kVotesPerBatch);
  batch.votes.assign(queue.votes.begin(), queue.votes.begin() + static_cast<std::ptrdiff_t>(votes));
  for (const auto& [id, count] : queue.heard) {
    if (batch.heard.size() == kHeardPerBatch) break;
    // The part of a count above the limit stays queued: 250,000 goes out as 100,000, 100,000 and
    // 50,000.
    batch.heard.push_back({id, std::min(count, kMaxHeardCount)});
  }
  return batch;
}

// The queue may have changed while the request was out, so entries are matched by content and id,
// not by position.
void apply_accepted_batch(Queue& queue, const VoteBatch& batch, const GameVotes& totals, std::string_view now) {
  // If a batch holds several votes for one line, the last one's side is kept.
  for (const QVote& vote : batch.votes) queue.sent[vote.line_id] = vote.result;
  std::erase_if(queue.votes, [&](const QVote& queued) {
    return std::any_of(batch.votes.begin(), batch.votes.end(), [&](const QVote& v) { return same_vote(v, queued); });
  });
  for (const HeardCount& heard : batch.heard) {
    auto it = queue.heard.find(heard.line_id);
    if (it == queue.heard.end()) continue;
    // With 5 sent and 7 now queued, 2 remain for the next upload. The minimum keeps the unsigned
    // count from wrapping when fewer are queued than were sent.
    it->second -= std::min(it->second, heard.n);
    if (it->second == 0) queue.heard.erase(it);
  }
  queue.counts = totals;
  // A batch of heard counts alone leaves the time of the last sent vote unchanged.
  if (!batch.votes.empty()) queue.last_sent = std::string(now);
}

bool sync_votes(const App& app) {
  std::lock_guard hold(app.state().vote_upload);
  // This flag is never set, so an ordinary upload cannot be abandoned.
  const std::atomic<bool> kept{false};
  return upload_once(app, kept, false);
}

int run_upload_series(const App& app) {
  // An empty queue and a failure both end the series, so a failed upload is not retried until a
  // later one. A full series carries at most 2,500 votes.
  int applied = 0;
  while (applied < kUploadsPerSeries && sync_votes(app)) ++applied;
  return applied;
}

namespace {

Task<void> upload_rounds(const App& app, std::shared_ptr<AppLifetime> life, TaskRuntime& runtime,
                         std::chrono::milliseconds period) {
  for (;;) {
    // The wait comes first, so nothing is uploaded right at start-up.
    co_await runtime.sleep(period);
    if (!co_await run_while_alive(runtime, life, [&app] { (void)run_upload_series(app); })) co_return;
  }
}

}  // namespace

// The handle is used only inside a series, where it is known to live.
Task<void> vote_upload_loop(const App& app) {
  return upload_rounds(app, app.lifetime(), app.runtime(), app.state().site_timings.upload_period);
}

void spawn_vote_upload_task(const App& app) { app.runtime().spawn(vote_upload_loop(app)); }

void flush_votes_on_quit(const App& app) {
  AppState& state = app.state();
  // One fixed moment bounds both the wait for the upload lock and the wait for the answer, so
  // together they stay within a single limit.
  const auto deadline = std::chrono::steady_clock::now() + state.site_timings.flush_limit;
  // The flag and the promise are shared because the worker may still be running after this
  // function has given up and returned.
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  app.runtime().spawn_blocking([&app, &state, life = app.lifetime(), deadline, abandoned, finished] {
    // Declared before the lock so that it is destroyed after it: the mutex is released while the
    // visit still holds.
    std::optional<AppLifetime::Visit> visit = life->enter();
    std::unique_lock hold(state.vote_upload, std::defer_lock);
    // An upload in flight is waited for, then what it left is sent; one that
    // outlasts the limit leaves the queue to the save at quit.
    if (visit && hold.try_lock_until(deadline) && !*abandoned) (void)upload_once(app, *abandoned, true);
    // Reached also when the upload was skipped, so quitting does not wait out the limit for
    // nothing.
    finished->set_value();
  });
  if (done.wait_until(deadline) != std::future_status::ready) {
    // Under the queue lock: an answer is then either wholly applied or never.
    auto queue = state.queue.lock();
    *abandoned = true;
  }
}

}  // namespace zv
