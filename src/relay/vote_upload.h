// The vote upload: queued votes and heard counts go to the site in batches,
// the site's totals come back into the queue, and the page hears `vote-sent`.
// A series of uploads runs every 5 minutes, and one more at quit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "shell/task_runtime.h"
#include "shell/vote_queue.h"

namespace zv {

class App;

inline constexpr std::size_t kVotesPerBatch = 500;
inline constexpr std::size_t kHeardPerBatch = 2'000;
inline constexpr std::uint64_t kMaxHeardCount = 100'000;
inline constexpr int kUploadsPerSeries = 5;

struct HeardCount {
  std::string line_id;
  std::uint64_t n = 0;

  bool operator==(const HeardCount&) const = default;
};

// What one upload carries, copied out of the queue.
struct VoteBatch {
  std::vector<QVote> votes;
  std::vector<HeardCount> heard;

  bool empty() const { return votes.empty() && heard.empty(); }
};

// The body of POST /api/launcher/votes.
struct VoteUpload {
  std::optional<std::string> build;  // the voice copy's release build
  std::vector<HeardCount> heard;
  std::string install_id;
  std::string launcher;
  std::vector<QVote> votes;
};

// The site's answer to an accepted upload.
struct VotesOut {
  GameVotes game_votes;  // 0, 0, 0 when the answer has none
};

// The payload of `vote-sent`.
struct VoteSent {
  std::string at;
  std::optional<GameVotes> game_votes;
  std::uint64_t queue = 0;
  std::uint64_t sent = 0;
};

// Compact, keys in byte order: build (when there is one), heard, install_id,
// launcher, votes.
std::string vote_upload_body(const VoteUpload& upload);
VotesOut deserialize_votes_out(json::Reader& r);
json::Document serialize_vote_sent(const VoteSent& sent);

// All four members equal byte for byte.
bool same_vote(const QVote& a, const QVote& b);

// The oldest 500 votes and the first 2,000 heard ids in byte order, each count
// at most 100,000.
VoteBatch take_vote_batch(const Queue& queue);
// Folds an accepted batch into the queue: records the sides sent, removes the
// votes sent (a vote recast meanwhile stays), subtracts the heard counts
// carried, keeps the site's totals and, when votes went, the time.
void apply_accepted_batch(Queue& queue, const VoteBatch& batch, const GameVotes& totals, std::string_view now);

// One upload; true only when a batch went and the site's answer was applied.
bool sync_votes(const App& app);
// Up to five uploads in a row, ending after the first that answers false;
// answers how many were applied.
int run_upload_series(const App& app);
// Every upload period: one series. Never ends.
Task<void> vote_upload_loop(const App& app);
void spawn_vote_upload_task(const App& app);
// One upload under the flush limit (4 s). An upload already in flight is
// waited for within the limit, or the flush is skipped; an upload still out
// at the limit is abandoned: its answer never reaches the queue.
void flush_votes_on_quit(const App& app);

}  // namespace zv
