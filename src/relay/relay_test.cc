#include "relay/relay.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "shell/files.h"
#include "support/temp_home.h"

namespace zv {
namespace {

// A real script log in the test's Documents folder, read pass by pass.
class LogPass : public testing::TempHome {
 protected:
  fs::path log() const { return *game_documents_dir() / "scriptslog.txt"; }

  void append(std::string_view text) const {
    fs::create_directories(log().parent_path());
    std::ofstream(log(), std::ios::binary | std::ios::app) << text;
  }
  void rewrite(std::string_view text) const {
    fs::remove(log());
    append(text);
  }

  LogPassResult pass(std::string_view now = "T1", bool voting = true) {
    Guarded<Queue> guarded(std::move(queue));
    LogPassResult result = read_log_into_queue(guarded, log(), voting, now);
    queue = guarded.copy();
    return result;
  }

  std::vector<std::string> vote_ids() const {
    std::vector<std::string> ids;
    for (const QVote& v : queue.votes) ids.push_back(v.line_id);
    return ids;
  }

  Queue queue;
};

TEST_F(LogPass, AppliesEachModLineOnce) {
  const std::string text =
      "game noise\n"
      "[zornivel] READY\n"
      "x [zornivel] VOTE 0x1A +1 v1.2.3\r\n"
      "[zornivel] LINE 0x1A\n"
      "[zornivel] LINE 0x1A\n"
      "\xff\xfe [zornivel] LINE mv_intro \xff\n";
  append(text);
  LogPassResult first = pass("T1");
  EXPECT_TRUE(first.applied);
  EXPECT_TRUE(first.tail_changed);
  EXPECT_EQ(queue.votes, (std::vector<QVote>{{"0x1A", "up", "1.2.3", "T1"}}));
  EXPECT_EQ(queue.heard, (std::map<std::string, std::uint64_t>{{"0x1A", 2}, {"mv_intro", 1}}));
  EXPECT_EQ(queue.last_ready, "T1");
  EXPECT_EQ(queue.tail.pos, text.size());
  EXPECT_EQ(queue.tail.head.size(), 128u);
  EXPECT_EQ(queue.tail.head.substr(0, 20), "67616d65206e6f697365");  // "game noise"

  const Queue after_first = queue;
  LogPassResult idle = pass("T2");
  EXPECT_FALSE(idle.applied);
  EXPECT_FALSE(idle.tail_changed);
  EXPECT_EQ(queue, after_first);

  append("[zornivel] READY\n");
  EXPECT_TRUE(pass("T3").applied);
  EXPECT_EQ(queue.last_ready, "T3");
  EXPECT_EQ(queue.heard.at("0x1A"), 2u);
}

TEST_F(LogPass, IncompleteLastLineWaitsUntilItEnds) {
  append("[zornivel] VOTE 0x1 +1\n[zornivel] VOTE 0x2 -1");
  pass("T1");
  EXPECT_EQ(vote_ids(), std::vector<std::string>{"0x1"});
  EXPECT_EQ(queue.tail.pos, 23u);

  // Still no line feed: the position stays, nothing is applied.
  append(" v2");
  EXPECT_FALSE(pass("T2").applied);
  EXPECT_EQ(queue.tail.pos, 23u);

  append("\n");
  EXPECT_TRUE(pass("T3").applied);
  EXPECT_EQ(queue.votes.back(), (QVote{"0x2", "down", "2", "T3"}));
  pass("T4");
  EXPECT_EQ(queue.votes.size(), 2u);
}

TEST_F(LogPass, LinesAcrossTheEdgesOfOneRead) {
  constexpr std::size_t kMiB = 1 << 20;
  const std::string long_line = std::string(kMaxLogLineBytes - 30, '-') + "[zornivel] VOTE 0x2 +1\n";
  std::string text(kMiB - 10, '.');
  text += "\n[zornivel] VOTE 0x1 +1\n";  // straddles the first MiB
  text +=
      std::string(2 * kMiB - text.size() - 100, '.') + "\n" + long_line;  // as long as a line may be, over the second
  text += "[zornivel] VOTE 0x3 +1";                                       // unfinished
  append(text);
  pass("T1");
  EXPECT_EQ(vote_ids(), (std::vector<std::string>{"0x1", "0x2"}));
  EXPECT_EQ(queue.tail.pos, text.size() - 22);

  append("\n");
  pass("T2");
  EXPECT_EQ(vote_ids(), (std::vector<std::string>{"0x1", "0x2", "0x3"}));
}

TEST_F(LogPass, OverlongLinesAreSkippedOnceAndNeverReadAgain) {
  constexpr std::size_t kMiB = 1 << 20;
  // A complete overlong line among others, then one still being written.
  std::string text = "[zornivel] VOTE 0x1 +1\n" + std::string(kMaxLogLineBytes, '-') + " [zornivel] VOTE 0x2 +1\n";
  text += "[zornivel] VOTE 0x3 +1\n" + std::string(3 * kMiB, '-');
  append(text);
  pass("T1");
  EXPECT_EQ(vote_ids(), (std::vector<std::string>{"0x1", "0x3"}));
  // Its bytes are consumed as they are read: the next pass starts after them.
  EXPECT_EQ(queue.tail.pos, text.size());

  append(std::string(kMiB, '-'));
  pass("T2");
  EXPECT_EQ(queue.tail.pos, text.size() + kMiB);
  // Its end, however it reads, is part of it; the lines after it count.
  append(" [zornivel] VOTE 0x4 +1\n[zornivel] VOTE 0x5 +1\n");
  pass("T3");
  EXPECT_EQ(vote_ids(), (std::vector<std::string>{"0x1", "0x3", "0x5"}));
}

TEST_F(LogPass, QueueIsFreeWhileTheLogIsRead) {
  // Lines for three reads: the queue lock is taken only to apply each of them.
  std::string text;
  for (int i = 0; text.size() < 5 * (1 << 19); ++i) text += "[zornivel] VOTE 0x" + std::to_string(i) + " +1\n";
  append(text);
  Guarded<Queue> guarded;
  std::vector<std::uint64_t> seen;  // the read position at each pause, as another thread finds it
  auto paused = [&] {
    std::optional<std::uint64_t> pos = std::async(std::launch::async, [&]() -> std::optional<std::uint64_t> {
                                         auto held = guarded.try_lock();
                                         if (!held) return std::nullopt;
                                         return (*held)->tail.pos;
                                       }).get();
    ASSERT_TRUE(pos) << "the queue lock is held while the log is read";
    seen.push_back(*pos);
  };
  read_log_into_queue(guarded, log(), true, "T1", paused);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], 0u);
  EXPECT_GT(seen[1], 0u);  // what one read gave is applied before the next read
  EXPECT_GT(seen[2], seen[1]);
  EXPECT_EQ(guarded.lock()->tail.pos, text.size());
}

TEST_F(LogPass, LaterVoteForALineReplacesTheEarlierOne) {
  append("[zornivel] VOTE 0x1 +1\n[zornivel] VOTE 0x2 +1\n[zornivel] VOTE 0x1 -1\n[zornivel] VOTE 0x3 +1\n");
  pass("T1");
  EXPECT_EQ(vote_ids(), (std::vector<std::string>{"0x2", "0x1", "0x3"}));
  EXPECT_EQ(queue.votes[1].result, "down");

  append("[zornivel] VOTE 0x2 -1\n");
  pass("T2");
  EXPECT_EQ(vote_ids(), (std::vector<std::string>{"0x1", "0x3", "0x2"}));
  EXPECT_EQ(queue.votes.back(), (QVote{"0x2", "down", "", "T2"}));
}

TEST_F(LogPass, BoundsOnVotesAndHeardIds) {
  for (int i = 0; i < 10'000; ++i) {
    queue.votes.push_back({"0x" + std::to_string(i), "up", "", "T0"});
    queue.heard["0x" + std::to_string(i)] = 1;
  }
  // A new vote pushes out the oldest; a vote again for the oldest brings it
  // back at the end, pushing out the next.
  append("[zornivel] VOTE 0xa1 +1\n[zornivel] VOTE 0x0 -1\n[zornivel] VOTE 0xa2 +1\n");
  append("[zornivel] LINE 0x5\n[zornivel] LINE 0xa1\n");
  EXPECT_TRUE(pass().applied);
  ASSERT_EQ(queue.votes.size(), 10'000u);
  EXPECT_EQ(queue.votes.front().line_id, "0x3");
  const std::vector<std::string> ids = vote_ids();
  std::vector<std::string> last(ids.end() - 4, ids.end());
  EXPECT_EQ(last, (std::vector<std::string>{"0x9999", "0xa1", "0x0", "0xa2"}));
  EXPECT_EQ(queue.heard.size(), 10'000u);
  EXPECT_EQ(queue.heard.at("0x5"), 2u);
  EXPECT_FALSE(queue.heard.contains("0xa1"));

  // A LINE for a new id, left uncounted, still counts as applied.
  append("[zornivel] LINE 0xa3\n");
  EXPECT_TRUE(pass().applied);
}

TEST_F(LogPass, VotingOffConsumesLinesForGood) {
  append("[zornivel] READY\n[zornivel] VOTE 0x1 +1\n[zornivel] LINE 0x1\n");
  LogPassResult off = pass("T1", false);
  EXPECT_FALSE(off.applied);
  EXPECT_TRUE(off.tail_changed);
  EXPECT_TRUE(queue.votes.empty());
  EXPECT_TRUE(queue.heard.empty());
  EXPECT_FALSE(queue.last_ready);

  EXPECT_FALSE(pass("T2", true).applied);
  EXPECT_TRUE(queue.votes.empty());
}

TEST_F(LogPass, NewLogIsReadFromItsStart) {
  struct Case {
    std::string_view name;
    std::string first;
    std::string second;
    std::vector<std::string> votes;  // queued after both passes
  } cases[] = {
      {"shorter log",
       "[zornivel] VOTE 0x1 +1\n[zornivel] VOTE 0x2 +1\n",
       "[zornivel] VOTE 0x3 +1\n",
       {"0x1", "0x2", "0x3"}},
      {"same length, other first bytes", "[zornivel] VOTE 0x1 +1\n", "[zornivel] VOTE 0x4 +1\n", {"0x1", "0x4"}},
      {"longer, other first bytes",
       "A [zornivel] VOTE 0x1 +1\n",
       "B [zornivel] VOTE 0x1 -1\n[zornivel] VOTE 0x5 +1\n",
       {"0x1", "0x5"}},
      // Same first bytes and longer than the position: taken for the same log.
      {"same start, longer",
       "[zornivel] VOTE 0x1 +1\n",
       "[zornivel] VOTE 0x1 +1\n[zornivel] VOTE 0x6 +1\n",
       {"0x1", "0x6"}},
      {"same start, shorter than 64 bytes at first",
       "[zornivel] VOTE 0x1 +1\n",
       "[zornivel] VOTE 0x1 +1\n" + std::string(100, '-') + "\n[zornivel] VOTE 0x7 +1\n",
       {"0x1", "0x7"}},
  };
  for (const Case& c : cases) {
    queue = Queue{};
    rewrite(c.first);
    pass("T1");
    rewrite(c.second);
    EXPECT_TRUE(pass("T2").tail_changed) << c.name;
    EXPECT_EQ(vote_ids(), c.votes) << c.name;
    EXPECT_EQ(queue.tail.pos, c.second.size()) << c.name;
  }
}

TEST_F(LogPass, StoredHeadIsReadInEitherCaseAndMalformedOneMatchesAnyLog) {
  append("[zornivel] VOTE 0x1 +1\n[zornivel] VOTE 0x2 +1\n");
  struct Case {
    std::string head;
    std::vector<std::string> votes;
  } cases[] = {
      {"5B7A6F", {"0x2"}},                           // "[zo", upper case
      {"5b7a6f", {"0x2"}},      {"5b7a6", {"0x2"}},  // odd length
      {"zz", {"0x2"}},                               // not hex
      {"4141", {"0x1", "0x2"}},                      // other bytes: a new log
  };
  for (const Case& c : cases) {
    queue = Queue{};
    queue.tail = {23, c.head};
    pass();
    EXPECT_EQ(vote_ids(), c.votes) << c.head;
  }
}

TEST_F(LogPass, UnreadableLogChangesNothing) {
  queue.tail = {5, "00"};
  const Queue before = queue;
  EXPECT_FALSE(pass().tail_changed);  // no Documents subfolder at all
  fs::create_directories(log());      // a folder in the log's place
  LogPassResult folder = pass();
  EXPECT_FALSE(folder.applied || folder.tail_changed);
  EXPECT_EQ(queue, before);
}

TEST_F(LogPass, LostQueueFileNeverAppliesTheOldLogAgain) {
  append("[zornivel] VOTE 0x1 +1\n[zornivel] LINE 0x1\n[zornivel] VOTE 0x2 +1");
  queue.tail_unknown = true;
  LogPassResult skipped = pass("T1");
  EXPECT_FALSE(skipped.applied);
  EXPECT_TRUE(skipped.tail_changed);
  EXPECT_TRUE(queue.votes.empty());
  EXPECT_TRUE(queue.heard.empty());
  EXPECT_FALSE(queue.tail_unknown);

  // The line still being written when the position was found is applied.
  append("\n[zornivel] VOTE 0x3 +1\n");
  pass("T2");
  EXPECT_EQ(vote_ids(), (std::vector<std::string>{"0x2", "0x3"}));
}

TEST_F(LogPass, LostQueueFileWithoutALogReadsTheNextLogWhole) {
  queue.tail_unknown = true;
  fs::create_directories(log().parent_path());
  pass();
  EXPECT_FALSE(queue.tail_unknown);
  append("[zornivel] VOTE 0x1 +1\n");
  pass();
  EXPECT_EQ(vote_ids(), std::vector<std::string>{"0x1"});
}

}  // namespace
}  // namespace zv
