/*
 * Reads and writes the vote queue as JSON and works out the totals to show. Loading takes the file
 * up to a size bound, parses it through tables of keys and setters, and falls back to an empty
 * queue that is marked when a file was there. Saving has two steps: a numbered text is taken while
 * the queue holds still, then written unless a newer one went first. The number ties the steps
 * together, because writes may come in another order than the texts were taken.
 */
#include "shell/vote_queue.h"

#include <atomic>
#include <deque>
#include <iterator>
#include <mutex>

#include "json/record.h"
#include "shell/files.h"

namespace zv {
namespace {

using json::Reader;

std::optional<GameVotes> read_optional_game_votes(Reader& r) {
  if (r.peek() == json::Kind::Null) {
    // The null must be consumed here, or the reader would still stand on it when the next key is
    // due.
    r.read_null();
    return std::nullopt;
  }
  return deserialize_game_votes(r);
}

QVote read_vote(Reader& r) {
  // All four keys are required, so a single vote without its time makes the whole file fail, not
  // just that vote.
  static constexpr json::RecordSpec<QVote, 4> spec{
      "struct QVote",
      "struct QVote with 4 elements",
      {{
          {"line_id", true, [](Reader& in, QVote& v) { v.line_id = in.read_string(); }},
          {"result", true, [](Reader& in, QVote& v) { v.result = in.read_string(); }},
          {"version", true, [](Reader& in, QVote& v) { v.version = in.read_string(); }},
          {"at", true, [](Reader& in, QVote& v) { v.at = in.read_string(); }},
      }}};
  return json::read_record<QVote>(r, spec);
}

Tail read_tail(Reader& r) {
  // The tail as a whole may be missing from the file, but once present it needs both members: a
  // position means nothing without the head that identifies its log.
  static constexpr json::RecordSpec<Tail, 2> spec{
      "struct Tail",
      "struct Tail with 2 elements",
      {{
          {"pos", true, [](Reader& in, Tail& t) { t.pos = in.read_u64(); }},
          {"head", true, [](Reader& in, Tail& t) { t.head = in.read_string(); }},
      }}};
  return json::read_record<Tail>(r, spec);
}

// The newest votes of the file, as the relay keeps them: past the bound the
// oldest give way, so a huge file never lives in memory whole.
std::vector<QVote> read_newest_votes(Reader& r) {
  std::deque<QVote> kept;
  r.begin_array();
  while (r.next_element()) {
    kept.push_back(read_vote(r));
    // Trimmed after every vote, so at most 10,001 are held at once; of 10,005 votes the first five
    // are dropped.
    if (kept.size() > kMaxQueuedVotes) kept.pop_front();
  }
  return {std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end())};
}

// The heard counts, as the relay keeps them: past the bound a new id is not
// taken (the file lists the ids in ascending order, so the first ones stay).
std::map<std::string, std::uint64_t> read_bounded_heard(Reader& r) {
  std::map<std::string, std::uint64_t> heard;
  r.begin_object();
  std::string id;
  while (r.next_key(id)) {
    // Read before the bound is checked, because the value has to be consumed even when its id is
    // not taken.
    const std::uint64_t count = r.read_u64();
    // An id already in the map is still updated when the map is full; only new ones are turned
    // away.
    if (heard.size() < kMaxHeardIds || heard.contains(id)) heard.insert_or_assign(id, count);
  }
  return heard;
}

// No key is required, so an empty object gives an empty queue. The order of the entries matters
// too: a queue written as an array is matched to them by position, with the votes first and the
// counts last.
constexpr json::RecordSpec<Queue, 7> kQueueSpec{
    "struct Queue",
    "struct Queue with 7 elements",
    {{
        {"votes", false, [](Reader& r, Queue& q) { q.votes = read_newest_votes(r); }},
        {"heard", false, [](Reader& r, Queue& q) { q.heard = read_bounded_heard(r); }},
        {"tail", false, [](Reader& r, Queue& q) { q.tail = read_tail(r); }},
        {"last_sent", false, [](Reader& r, Queue& q) { q.last_sent = json::read_optional_string(r); }},
        {"last_ready", false, [](Reader& r, Queue& q) { q.last_ready = json::read_optional_string(r); }},
        {"sent", false,
         [](Reader& r, Queue& q) {
           q.sent = json::read_map<std::string>(r, [](Reader& in) { return in.read_string(); });
         }},
        {"counts", false, [](Reader& r, Queue& q) { q.counts = read_optional_game_votes(r); }},
    }}};

json::Document queue_to_json(const Queue& q) {
  // Members are written in the order they are added here, which follows kQueueSpec. The two
  // unstored flags are left out, so a saved queue loads with both false.
  json::Document doc = json::Document::object();
  doc["votes"] = json::array_of(q.votes, [](const QVote& v) -> json::Document {
    return {{"line_id", v.line_id}, {"result", v.result}, {"version", v.version}, {"at", v.at}};
  });
  doc["heard"] = json::object_of(q.heard);
  doc["tail"] = {{"pos", q.tail.pos}, {"head", q.tail.head}};
  doc["last_sent"] = json::or_null(q.last_sent);
  doc["last_ready"] = json::or_null(q.last_ready);
  doc["sent"] = json::object_of(q.sent);
  doc["counts"] = serialize_game_votes(q.counts);
  return doc;
}

}  // namespace

fs::path queue_path() { return app_data_dir() / "queue.json"; }

Queue read_queue(std::string_view text) {
  return json::read_document<Queue>(text, [](Reader& r) {
    return json::read_record<Queue>(r, kQueueSpec);
  });
}

std::string queue_to_text(const Queue& queue) { return json::compact(queue_to_json(queue)); }

Queue load_queue() {
  const fs::path path = queue_path();
  // The condition holds when the text was read. A parse error is swallowed and falls through to
  // the same handling as a failed read.
  if (std::string text; !read_regular_file(path, kMaxQueueFileBytes, text)) {
    try {
      return read_queue(text);
    } catch (const json::Error&) {
    }
  }
  Queue empty;
  std::error_code ec;
  // Separates a missing file, which is a normal first start, from one that is there but unusable.
  // The error_code form keeps a failed check from throwing out of the load.
  empty.tail_unknown = fs::exists(path, ec);
  // The next save replaces it with the empty queue.
  if (empty.tail_unknown) keep_damaged_file(path);
  return empty;
}

// Does both steps in one call, so the caller's lock is held during the disk write as well.
void save_queue(const Queue& queue) { write_queue_text(take_queue_text(queue)); }

QueueText take_queue_text(const Queue& queue) {
  static std::atomic<std::uint64_t> taken{0};
  // The text is built first and numbered second. The queue lock must cover both, or an older text
  // could receive the higher number and win. Numbers start at 1, above the initial 0 of the
  // written mark.
  return {queue_to_text(queue), ++taken};
}

void write_queue_text(const QueueText& text) {
  static std::mutex writing;
  static std::uint64_t written = 0;
  std::lock_guard hold(writing);
  // If texts 4 and 5 are taken and 5 is written first, the mark stands at 5 and the late 4 is
  // given up here.
  if (text.taken < written) return;
  // Moved forward before the write and whatever its result, so an older text stays refused even
  // after a failed write.
  written = text.taken;
  (void)write_atomic(queue_path(), text.text);
}

std::optional<GameVotes> count_game_votes(const Queue& queue) {
  if (!queue.counts && queue.votes.empty()) return std::nullopt;
  // Without totals from the site the count starts at zero, and one queued dislike gives 0 up, 1
  // down, 1 total. The loop relies on one vote per line id: a second would be compared with the
  // same sent entry and counted again.
  GameVotes shown = queue.counts.value_or(GameVotes{});
  for (const QVote& vote : queue.votes) {
    const bool up = vote.result == "up";
    std::uint64_t& side = up ? shown.up : shown.down;
    auto recorded = queue.sent.find(vote.line_id);
    // The site has no vote for this line yet, so both the side and the total grow: 5, 2, 7 with a
    // new like becomes 6, 2, 8.
    if (recorded == queue.sent.end()) {
      ++shown.total;
      ++side;
      continue;
    }
    const bool recorded_up = recorded->second == "up";
    // The site's totals already include this very vote.
    if (recorded_up == up) continue;
    std::uint64_t& other = recorded_up ? shown.up : shown.down;
    // A changed vote moves from one side to the other and leaves the total alone: 5, 2, 7 becomes
    // 6, 1, 7 when a dislike turns into a like. The check keeps the unsigned count from wrapping
    // round when the site's totals lag behind.
    if (other > 0) --other;
    ++side;
  }
  return shown;
}

json::Document serialize_game_votes(const std::optional<GameVotes>& votes) {
  if (!votes) return nullptr;
  return {{"up", votes->up}, {"down", votes->down}, {"total", votes->total}};
}

GameVotes deserialize_game_votes(Reader& r) {
  // The entries also give the order of the array form: [4,1] means 4 up, 1 down and a total left
  // at 0.
  static constexpr json::RecordSpec<GameVotes, 3> spec{
      "struct GameVotes",
      "struct GameVotes with 3 elements",
      {{
          {"up", false, [](Reader& in, GameVotes& g) { g.up = in.read_u64(); }},
          {"down", false, [](Reader& in, GameVotes& g) { g.down = in.read_u64(); }},
          {"total", false, [](Reader& in, GameVotes& g) { g.total = in.read_u64(); }},
      }}};
  return json::read_record<GameVotes>(r, spec);
}

}  // namespace zv
