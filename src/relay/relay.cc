#include "relay/relay.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "platform/shared_file.h"
#include "relay/relay_status.h"
#include "release/stamp.h"
#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/files.h"

namespace zv {
namespace {

// How much of the log's start identifies it.
constexpr std::size_t kHeadBytes = 64;
// How much of the log one read takes, and so the most the relay keeps in
// memory and applies under one hold of the queue lock.
constexpr std::size_t kReadChunk = 1 << 20;

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a hex text; a malformed text gives none, which matches any log.
std::string from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return {};
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hex_value(text[i]);
    int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

// Where reading goes on: the stored position, or 0 for a new log.
std::uint64_t resume_position(const Tail& stored, std::uint64_t length, std::string_view head) {
  if (length < stored.pos) return 0;
  const std::string known = from_hex(stored.head);
  const std::size_t common = std::min(known.size(), head.size());
  return known.compare(0, common, head.substr(0, common)) == 0 ? stored.pos : 0;
}

// Appends the pass's votes as if one at a time: a later vote for a line
// replaces the earlier one wherever it stands, and when the queue outgrows its
// bound the oldest votes go. One sweep, however many votes the pass read.
void queue_votes(std::vector<QVote>& votes, std::vector<QVote> fresh) {
  if (fresh.empty()) return;
  std::unordered_map<std::string_view, std::size_t> latest;  // line id to its last index in fresh
  for (std::size_t i = 0; i < fresh.size(); ++i) latest[fresh[i].line_id] = i;
  std::erase_if(votes, [&](const QVote& vote) { return latest.contains(vote.line_id); });
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (latest[fresh[i].line_id] == i) kept.push_back(i);
  }
  for (std::size_t i : kept) votes.push_back(std::move(fresh[i]));
  if (votes.size() > kMaxQueuedVotes) votes.erase(votes.begin(), votes.end() - kMaxQueuedVotes);
}

void count_heard(std::map<std::string, std::uint64_t>& heard, const std::string& id) {
  auto known = heard.find(id);
  if (known != heard.end()) {
    if (known->second < std::numeric_limits<std::uint64_t>::max()) ++known->second;
  } else if (heard.size() < kMaxHeardIds) {
    heard.emplace(id, 1);
  }
}

// What one chunk of the log gave: the events of its complete lines and where
// reading goes on.
struct LogBatch {
  std::vector<RelayEvent> events;
  std::uint64_t next = 0;         // the offset of the first byte not consumed
  bool inside_long_line = false;  // `next` stands inside an overlong line
};

// Reads the bytes from `from` up to `length` (fewer if the log ends sooner) a
// chunk at a time and hands `apply` each chunk's batch, so memory stays small
// however much the game wrote. An overlong line is consumed as it is read,
// without being kept: it is skipped, once. False on a read failure.
bool scan_new_lines(const platform::SharedReadFile& file, std::uint64_t from, bool inside_long_line,
                    std::uint64_t length, bool collect, const std::function<void(LogBatch)>& apply) {
  std::string pending;  // the bytes from `consumed` on: an unfinished line
  std::uint64_t consumed = from;
  std::uint64_t at = from;
  bool skipping = inside_long_line;
  for (;;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - at, kReadChunk));
    const std::size_t kept = pending.size();
    pending.resize(kept + want);
    std::size_t got = 0;
    if (file.read_at(at, pending.data() + kept, want, got)) return false;
    pending.resize(kept + got);
    at += got;
    if (skipping) {
      const std::size_t feed = pending.find('\n');
      const std::size_t dropped = feed == std::string::npos ? pending.size() : feed + 1;
      pending.erase(0, dropped);
      consumed += dropped;
      skipping = feed == std::string::npos;
    }
    LogBatch batch;
    if (const std::size_t last_feed = pending.rfind('\n'); !skipping && last_feed != std::string::npos) {
      if (collect) collect_relay_events(std::string_view(pending).substr(0, last_feed), batch.events);
      pending.erase(0, last_feed + 1);
      consumed += last_feed + 1;
    }
    if (pending.size() > kMaxLogLineBytes) {
      consumed += pending.size();
      pending.clear();
      skipping = true;
    }
    batch.next = consumed;
    batch.inside_long_line = skipping;
    apply(std::move(batch));
    if (got == 0 || at >= length) return true;
  }
}

}  // namespace

void collect_relay_events(std::string_view lines, std::vector<RelayEvent>& events) {
  LogLineCursor cursor{lines};
  while (std::optional<std::string_view> line = next_raw_log_line(cursor)) {
    if (line->size() > kMaxLogLineBytes || !has_mod_marker(*line)) continue;
    if (std::optional<RelayEvent> event = parse_relay_line(decode_log_line(*line))) events.push_back(std::move(*event));
  }
}

void apply_relay_events(Queue& queue, std::vector<RelayEvent> events, std::string_view now) {
  std::vector<QVote> fresh;
  for (RelayEvent& event : events) {
    switch (event.kind) {
      case RelayEvent::Kind::Ready:
        queue.last_ready = std::string(now);
        break;
      case RelayEvent::Kind::Vote:
        fresh.push_back(
            {std::move(event.line_id), event.like ? "up" : "down", std::move(event.version), std::string(now)});
        break;
      case RelayEvent::Kind::Line:
        count_heard(queue.heard, event.line_id);
        break;
    }
  }
  queue_votes(queue.votes, std::move(fresh));
}

LogPassResult read_log_into_queue(Guarded<Queue>& queue, const std::filesystem::path& log, bool voting,
                                  std::string_view now, const std::function<void()>& before_apply) {
  Tail stored;
  bool tail_unknown = false;
  bool inside_long_line = false;
  {
    auto held = queue.lock();
    stored = held->tail;
    tail_unknown = held->tail_unknown;
    inside_long_line = held->inside_long_line;
  }
  platform::SharedReadFile file;
  if (std::error_code ec = file.open(log)) {
    // Without a log, any log that appears later is a new one, read from its start.
    if (ec == std::errc::no_such_file_or_directory) queue.lock()->tail_unknown = false;
    return {};
  }
  std::uint64_t length = 0;
  if (file.size(length)) return {};
  char head_bytes[kHeadBytes];
  const std::size_t head_size = static_cast<std::size_t>(std::min<std::uint64_t>(length, kHeadBytes));
  std::size_t got = 0;
  if (file.read_at(0, head_bytes, head_size, got) || got != head_size) return {};
  const std::string head = to_hex(std::string_view(head_bytes, head_size));

  // The lines are consumed either way; after a lost queue.json those already
  // in the log were applied before, and with voting off they are dropped.
  const bool collect = voting && !tail_unknown;
  const std::uint64_t pos = resume_position(stored, length, std::string_view(head_bytes, head_size));
  if (pos != stored.pos) inside_long_line = false;  // a new log
  LogPassResult result;
  // The lock is taken only to apply what a read gave, so the queue's other
  // users never wait for the disk.
  auto apply = [&](LogBatch batch) {
    if (before_apply) before_apply();
    auto held = queue.lock();
    result.applied = result.applied || !batch.events.empty();
    apply_relay_events(*held, std::move(batch.events), now);
    held->tail_unknown = false;
    held->inside_long_line = batch.inside_long_line;
    held->tail = Tail{batch.next, head};
  };
  (void)scan_new_lines(file, pos, inside_long_line, length, collect, apply);
  result.tail_changed = queue.lock()->tail != stored;
  return result;
}

void save_queue_outside_lock(Guarded<Queue>& queue, const std::function<void()>& before_write) {
  const QueueText text = take_queue_text(*queue.lock());
  if (before_write) before_write();
  write_queue_text(text);
}

std::optional<fs::path> script_log_path() {
  std::optional<fs::path> documents = game_documents_dir();
  if (!documents) return std::nullopt;
  return *documents / "scriptslog.txt";
}

void run_relay_pass(const App& app, const std::function<void()>& before_save) {
  const std::optional<fs::path> log = script_log_path();
  if (!log) return;
  AppState& state = app.state();
  const bool voting = settings_snapshot(state).voting;
  const std::string now = format_utc_rfc3339(std::chrono::system_clock::now());
  const LogPassResult result = read_log_into_queue(state.queue, *log, voting, now);
  if (result.tail_changed) save_queue_outside_lock(state.queue, before_save);
  if (result.applied) refresh_relay_status(app);
}

void relay_loop(const App& app, const StopSignal& stop, std::chrono::milliseconds interval) {
  for (;;) {
    try {
      run_relay_pass(app);
    } catch (const std::exception& e) {
      // Out of memory for a huge log, say: the next pass tries again.
      log_line(std::string("relay pass failed: ") + e.what());
    }
    if (stop.wait_for(interval)) return;
  }
}

void spawn_relay_thread(App& app) {
  app.keep_thread(StoppableThread([&app](const StopSignal& stop) { relay_loop(app, stop); }));
}

}  // namespace zv
