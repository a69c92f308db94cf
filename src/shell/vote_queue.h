// The vote queue: votes and heard lines waiting for upload, the read position
// in the game's script log and the site's last totals, kept in queue.json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace zv {

// Bounds the relay keeps for the whole queue.
inline constexpr std::size_t kMaxQueuedVotes = 10'000;
inline constexpr std::size_t kMaxHeardIds = 10'000;
// The most of queue.json read at start-up. Within the bounds above the queue
// is a few megabytes, and one answer recorded for each of the game's voice
// lines some tens more: a longer file is not the launcher's and is kept aside
// as damaged.
inline constexpr std::uint64_t kMaxQueueFileBytes = 64 << 20;

// Vote totals on the game's voice lines as the site reports them.
struct GameVotes {
  std::uint64_t up = 0;
  std::uint64_t down = 0;
  std::uint64_t total = 0;

  bool operator==(const GameVotes&) const = default;
};

struct QVote {
  std::string line_id;
  std::string result;   // "up" or "down"
  std::string version;  // the mod version on the log line, or empty
  std::string at;       // time of the pass that read the line

  bool operator==(const QVote&) const = default;
};

// Read position in the script log.
struct Tail {
  std::uint64_t pos = 0;  // first byte not yet consumed
  std::string head;       // lowercase hex of the log's first bytes (at most 64)

  bool operator==(const Tail&) const = default;
};

struct Queue {
  std::vector<QVote> votes;  // oldest first, at most one per line id
  std::map<std::string, std::uint64_t> heard;
  Tail tail;
  std::optional<std::string> last_sent;
  std::optional<std::string> last_ready;
  std::map<std::string, std::string> sent;  // line id to "up" or "down"
  std::optional<GameVotes> counts;

  // Not stored. Set when queue.json existed but could not be read: the read
  // position is lost, and the log already there must not be applied again.
  bool tail_unknown = false;
  // Not stored. The relay's position stands inside a line too long to be the
  // mod's: the bytes up to its end are skipped.
  bool inside_long_line = false;

  bool operator==(const Queue&) const = default;
};

// `queue.json` in the launcher's data folder.
std::filesystem::path queue_path();

// Throws json::Error on any fault: a broken file is refused as a whole. Of
// more votes or heard ids than the bounds it keeps what the relay would: the
// newest votes and the first ids.
Queue read_queue(std::string_view text);
// One compact line, every key written, maps in ascending byte order of the key.
std::string queue_to_text(const Queue& queue);

// The queue of queue.json; the empty queue when the file is missing or broken.
Queue load_queue();
// Writes the whole queue atomically; the caller holds the queue lock. A failed
// write is dropped: the former file stays, the next save writes everything.
void save_queue(const Queue& queue);

// The queue's text, numbered in the order the texts were taken: a save can
// take it under the queue lock and write it after, so no one waits on the disk.
struct QueueText {
  std::string text;
  std::uint64_t taken = 0;
};
// Under the queue lock.
QueueText take_queue_text(const Queue& queue);
// Without the queue lock: writes the text unless one taken after it has been
// written already, so a late write never puts back an older queue.
void write_queue_text(const QueueText& text);

// The site's last totals adjusted by the votes still queued; nothing when the
// site never reported totals and no vote waits.
std::optional<GameVotes> count_game_votes(const Queue& queue);

// null, or {"up", "down", "total"}.
json::Document serialize_game_votes(const std::optional<GameVotes>& votes);
// An object (missing members 0) or an array of up to three numbers.
GameVotes deserialize_game_votes(json::Reader& r);

}  // namespace zv
