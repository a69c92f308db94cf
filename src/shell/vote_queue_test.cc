/*
 * Checks the queue's file format, its behaviour on damaged or oversized files, and the arithmetic
 * of the shown totals. The file tests work in a temporary home folder: they write queue.json by
 * hand and load it, or save a queue and compare the exact bytes. The totals tests need no files
 * and run on queues built in memory.
 */
#include "shell/vote_queue.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "shell/files.h"
#include "support/temp_home.h"

namespace zv {
namespace {

using Queues = testing::TempHome;

// Fills every stored member except last_sent, so that a single comparison covers both present and
// absent optional values.
Queue sample_queue() {
  Queue q;
  q.votes = {{"0x1A", "up", "1.2.3", "2026-12-16T02:00:00Z"}, {"mv_intro", "down", "", "2026-12-16T02:00:02Z"}};
  q.heard = {{"0x1A", 3}, {"mv_intro", 1}};
  q.tail = {120, "5b7a6f"};
  q.last_ready = "2026-12-16T01:59:58Z";
  q.sent = {{"0x2", "down"}};
  q.counts = GameVotes{5, 2, 7};
  return q;
}

TEST_F(Queues, LoadsEveryFormTheFileMayTake) {
  // The first two cases describe the same queue, once as objects with their members shuffled and
  // once as arrays by position, and must load as equal.
  struct Case {
    std::string_view name;
    std::string_view text;
    Queue expected;
  } cases[] = {
      {"objects",
       R"({"votes":[{"line_id":"0x1A","result":"up","version":"1.2.3","at":"2026-12-16T02:00:00Z"},)"
       R"({"at":"2026-12-16T02:00:02Z","version":"","result":"down","line_id":"mv_intro"}],)"
       R"("heard":{"mv_intro":1,"0x1A":3},"tail":{"pos":120,"head":"5b7a6f"},"last_sent":null,)"
       R"("last_ready":"2026-12-16T01:59:58Z","sent":{"0x2":"down"},"counts":{"up":5,"down":2,"total":7}})",
       sample_queue()},
      {"positional records",
       R"([[["0x1A","up","1.2.3","2026-12-16T02:00:00Z"],["mv_intro","down","","2026-12-16T02:00:02Z"]],)"
       R"({"0x1A":3,"mv_intro":1},[120,"5b7a6f"],null,"2026-12-16T01:59:58Z",{"0x2":"down"},[5,2,7]])",
       sample_queue()},
      {"white space around, unknown keys skipped",
       " \n{\"future\":[1,{\"x\":null}],\"tail\":{\"pos\":120,\"head\":\"5b7a6f\",\"extra\":true}}\r\n\t",
       [] {
         Queue q;
         q.tail = {120, "5b7a6f"};
         return q;
       }()},
      {"counts with missing members", R"({"counts":{"up":4}})",
       [] {
         Queue q;
         // Only up is in the file; the other two members keep their default of 0.
         q.counts = GameVotes{4, 0, 0};
         return q;
       }()},
      {"counts as a short array", R"({"counts":[4,1]})",
       [] {
         Queue q;
         q.counts = GameVotes{4, 1, 0};
         return q;
       }()},
      {"empty object", "{}", Queue{}},
      {"null for the optional members", R"({"last_sent":null,"last_ready":null,"counts":null})", Queue{}},
  };
  for (const Case& c : cases) {
    write("home/.config/zornivel/queue.json", c.text);
    Queue loaded = load_queue();
    EXPECT_EQ(loaded, c.expected) << c.name;
    // Already covered by the comparison, which includes the unstored flags, but a separate check
    // names the flag when it fails.
    EXPECT_FALSE(loaded.tail_unknown) << c.name;
  }
}

TEST_F(Queues, AnyFaultEmptiesTheWholeQueueAndLeavesTheFile) {
  // Covers repeated keys, trailing text, missing members, null where a value is needed, wrong
  // types and bytes that are no JSON. The count 18446744073709551616 is 2^64, one more than the
  // field can hold, and has to fail instead of wrapping to 0.
  const std::string_view cases[] = {
      R"({"votes":[],"votes":[]})",
      R"({"tail":{"pos":1,"pos":2,"head":""}})",
      R"({"votes":[{"line_id":"0x1","result":"up","version":"","at":"t","at":"t"}]})",
      R"({"heard":{"0x1":1}} x)",
      R"({"heard":{"0x1":1}}{})",
      R"({"votes":[{"line_id":"0x1","result":"up","version":""}],"heard":{"0x2":1}})",
      R"({"tail":{"pos":3},"heard":{"0x2":1}})",
      R"({"votes":null})",
      R"({"heard":null})",
      R"({"tail":null})",
      R"({"sent":null})",
      R"({"heard":{"0x1":-1}})",
      R"({"heard":{"0x1":1.5}})",
      R"({"heard":{"0x1":18446744073709551616}})",
      R"({"tail":{"pos":"1","head":""}})",
      R"({"tail":{"pos":1,"head":5}})",
      R"({"votes":[{"line_id":"0x1","result":1,"version":"","at":"t"}]})",
      R"({"last_ready":5})",
      R"({"counts":[1,2,3,4]})",
      R"({"counts":{"up":1,"up":2}})",
      R"({"counts":{"up":-1}})",
      R"({"counts":"5"})",
      R"({"votes":{}})",
      "[]x",
      "",
      "{",
      "\xff",
  };
  for (std::string_view text : cases) {
    fs::path file = write("home/.config/zornivel/queue.json", text);
    Queue loaded = load_queue();
    // Several cases hold a valid heard entry before or after the fault; finding none shows that
    // nothing is salvaged from a broken file.
    EXPECT_EQ(loaded.votes.size() + loaded.heard.size(), 0u) << text;
    EXPECT_EQ(loaded.tail, Tail{}) << text;
    // Tells this empty queue apart from a fresh one, whose read position of 0 is real.
    EXPECT_TRUE(loaded.tail_unknown) << text;
    // Loading leaves the damaged file in place, with a copy beside it; only a later save replaces
    // the original.
    EXPECT_EQ(slurp(file), text);
    EXPECT_EQ(slurp(testing::with_suffix(file, ".bad")), text) << "kept beside for the next save";
  }
}

TEST_F(Queues, ReadingKeepsTheBoundsOfTheQueue) {
  // Past the bounds, what the relay would have kept: the newest votes, the
  // first heard ids (in the file's ascending order).
  const std::size_t over = 5;
  std::string text = R"({"votes":[)";
  for (std::size_t i = 0; i < kMaxQueuedVotes + over; ++i) {
    if (i) text += ',';
    // Votes are numbered in file order, which lets the checks below see which end was cut.
    text.append(R"({"line_id":"0x)").append(std::to_string(i)).append(R"(","result":"up","version":"","at":"t"})");
  }
  text += R"(],"heard":{)";
  for (std::size_t i = 0; i < kMaxHeardIds + over; ++i) {
    if (i) text += ',';
    // Starting at 100000 keeps every id at six digits, so the byte order of the map is also the
    // numeric order.
    text.append(R"("mv_)").append(std::to_string(100'000 + i)).append(R"(":2)");
  }
  text += R"(},"tail":{"pos":7,"head":"00"}})";
  write("home/.config/zornivel/queue.json", text);
  Queue loaded = load_queue();
  ASSERT_EQ(loaded.votes.size(), kMaxQueuedVotes);
  // Of the votes 0 to 10004 the first five give way, leaving 0x5 in front and 0x10004 at the back.
  EXPECT_EQ(loaded.votes.front().line_id, "0x" + std::to_string(over));
  EXPECT_EQ(loaded.votes.back().line_id, "0x" + std::to_string(kMaxQueuedVotes + over - 1));
  ASSERT_EQ(loaded.heard.size(), kMaxHeardIds);
  EXPECT_EQ(loaded.heard.begin()->first, "mv_100000");
  // The heard ids lose the other end: mv_100000 to mv_109999 stay and the last five are not taken.
  EXPECT_EQ(loaded.heard.rbegin()->first, "mv_" + std::to_string(100'000 + kMaxHeardIds - 1));
  EXPECT_EQ(loaded.tail, (Tail{7, "00"}));
}

TEST_F(Queues, AFileNoQueueCanBeIsNotReadAndIsKeptAside) {
  // Valid JSON padded with spaces to 12 bytes over the limit, so its length is the only reason to
  // refuse it.
  const std::string longer = "{\"heard\":{}" + std::string(kMaxQueueFileBytes, ' ') + "}";
  fs::path file = write("home/.config/zornivel/queue.json", longer);
  Queue refused;
  // The flag takes part in the comparison, so the expected queue has to carry it as well.
  refused.tail_unknown = true;
  EXPECT_EQ(load_queue(), refused);
  EXPECT_EQ(fs::file_size(testing::with_suffix(file, ".bad")), longer.size());
#ifndef _WIN32
  // A pipe is never waited on.
  fs::remove(file);
  // Opening a pipe for reading normally blocks until a writer appears, so a careless load would
  // hang here.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // The pipe exists without being readable as a queue, which counts as damaged and not as missing.
  EXPECT_TRUE(load_queue().tail_unknown);
#endif
}

TEST_F(Queues, MissingFileGivesAFreshQueue) {
  Queue loaded = load_queue();
  // No file was written in this test, so the flag must stay false and the log may be read from its
  // start.
  EXPECT_EQ(loaded, Queue{});
  EXPECT_FALSE(loaded.tail_unknown);
}

TEST_F(Queues, SavesOneCompactLineInFieldAndKeyOrder) {
  Queue q = sample_queue();
  // Inserted out of order to show sorting by byte value: B is 0x42, a is 0x61, b is 0x62 and é
  // begins with 0xC3.
  q.heard = {{"b", 1}, {"a", 2}, {"B", 3}, {"\xc3\xa9", 4}};
  q.last_sent = "2026-12-16T02:01:00Z";
  // A Cyrillic letter, a quote and a backslash: the letter is written as plain UTF-8, the other
  // two are escaped.
  q.votes[0].version = "\xd0\x92\"\\";
  save_queue(q);
  EXPECT_EQ(slurp(queue_path()),
            R"({"votes":[{"line_id":"0x1A","result":"up","version":"В\"\\","at":"2026-12-16T02:00:00Z"},)"
            R"({"line_id":"mv_intro","result":"down","version":"","at":"2026-12-16T02:00:02Z"}],)"
            R"("heard":{"B":3,"a":2,"b":1,"é":4},"tail":{"pos":120,"head":"5b7a6f"},)"
            R"("last_sent":"2026-12-16T02:01:00Z","last_ready":"2026-12-16T01:59:58Z","sent":{"0x2":"down"},)"
            R"("counts":{"up":5,"down":2,"total":7}})");
  // The exact text is not enough on its own; reading it back must give an equal queue, escapes
  // included.
  EXPECT_EQ(load_queue(), q);

  // An empty queue still writes every key, with null for the absent values, and replaces the
  // longer text completely.
  save_queue(Queue{});
  EXPECT_EQ(slurp(queue_path()),
            R"({"votes":[],"heard":{},"tail":{"pos":0,"head":""},"last_sent":null,"last_ready":null,)"
            R"("sent":{},"counts":null})");
}

TEST_F(Queues, FailedSaveKeepsTheFormerFile) {
  save_queue(sample_queue());
  const std::string before = slurp(queue_path());
  // A folder where the temporary file goes makes the write fail.
  fs::create_directories(atomic_temp_path(queue_path()));
  // Saves a different queue on purpose: had the write gone through, the text would no longer match
  // the former one.
  save_queue(Queue{});
  EXPECT_EQ(slurp(queue_path()), before);
}

TEST(GameVoteTotals, AdjustTheSiteTotalsByQueuedVotes) {
  // Each case gives the site's totals, the queued votes and what was already sent. In "several",
  // 0x1 is new and adds to up and total, 0x2 switches from down to up, and 0x3 is new and adds to
  // down and total, so 10, 10, 20 ends as 12, 10, 22.
  struct Case {
    std::string_view name;
    std::optional<GameVotes> counts;
    std::vector<std::pair<std::string, std::string>> votes;  // line id, result
    std::map<std::string, std::string> sent;
    std::optional<GameVotes> expected;
  } cases[] = {
      {"nothing known", std::nullopt, {}, {}, std::nullopt},
      {"site totals alone", GameVotes{5, 2, 7}, {}, {}, GameVotes{5, 2, 7}},
      {"new like", GameVotes{5, 2, 7}, {{"0x1", "up"}}, {}, GameVotes{6, 2, 8}},
      {"new dislike without totals", std::nullopt, {{"0x1", "down"}}, {}, GameVotes{0, 1, 1}},
      {"like already sent", GameVotes{5, 2, 7}, {{"0x1", "up"}}, {{"0x1", "up"}}, GameVotes{5, 2, 7}},
      {"like after a sent dislike", GameVotes{5, 2, 7}, {{"0x1", "up"}}, {{"0x1", "down"}}, GameVotes{6, 1, 7}},
      {"never below zero", GameVotes{0, 0, 0}, {{"0x1", "down"}}, {{"0x1", "up"}}, GameVotes{0, 1, 0}},
      {"any other result counts as down", GameVotes{1, 1, 2}, {{"0x1", "meh"}}, {}, GameVotes{1, 2, 3}},
      {"any other sent value counts as down",
       GameVotes{1, 1, 2},
       {{"0x1", "down"}},
       {{"0x1", "?"}},
       GameVotes{1, 1, 2}},
      {"several",
       GameVotes{10, 10, 20},
       {{"0x1", "up"}, {"0x2", "up"}, {"0x3", "down"}},
       {{"0x2", "down"}},
       GameVotes{12, 10, 22}},
  };
  for (const Case& c : cases) {
    Queue q;
    q.counts = c.counts;
    // Version and time play no part in the count, so fixed values will do.
    for (const auto& [id, result] : c.votes) q.votes.push_back({id, result, "", "t"});
    q.sent = c.sent;
    EXPECT_EQ(count_game_votes(q), c.expected) << c.name;
  }
}

TEST(GameVoteTotals, WrittenAsNullOrInFieldOrder) {
  EXPECT_EQ(json::compact(serialize_game_votes(std::nullopt)), "null");
  // The largest 64-bit value has to come out digit for digit; passing through a double would round
  // it.
  EXPECT_EQ(json::compact(serialize_game_votes(GameVotes{1, 2, 18446744073709551615u})),
            R"({"up":1,"down":2,"total":18446744073709551615})");
}

}  // namespace
}  // namespace zv
