// The script log's line reader and the mod's line protocol on arbitrary bytes:
// lines come out as valid UTF-8 without trailing carriage returns, and every
// accepted event carries a valid line id and a bounded version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/reader.h"
#include "relay/log_protocol.h"
#include "relay/relay.h"
#include "shell/vote_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zv::LogLineCursor cursor{bytes};
  while (std::optional<std::string> line = zv::next_log_line(cursor)) {
    if (!zv::json::is_valid_utf8(*line) || (!line->empty() && line->back() == '\r')) std::abort();
    std::optional<zv::RelayEvent> event = zv::parse_relay_line(*line);
    if (!event) continue;
    if (event->kind != zv::RelayEvent::Kind::Ready && !zv::is_valid_line_id(event->line_id)) std::abort();
    if (event->version.size() > 32) std::abort();
  }
  zv::Queue queue;
  std::vector<zv::RelayEvent> events;
  zv::collect_relay_events(bytes, events);
  zv::apply_relay_events(queue, std::move(events), "T");
  if (queue.votes.size() > zv::kMaxQueuedVotes || queue.heard.size() > zv::kMaxHeardIds) std::abort();
  return 0;
}
