/*
 * Runs vote uploads against a fake site and checks the requests it got as well as the queue,
 * events and settings left behind. A test fills the shared queue, scripts the site's answer, lets
 * sync_votes make one upload, then reads the request through body() and the queue through a copy.
 * run_upload_series and the periodic task repeat such uploads, and flush_votes_on_quit makes a
 * last one under a time limit. Code that changes the queue during a request does so from the
 * site's request handler or from a second thread.
 */
#include "relay/vote_upload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "release/stamp.h"
#include "support/site_fixture.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using testing::FakeSite;

// Padding to four upper-case digits keeps text order equal to number order up to 0xFFFF: 1000
// gives "0x03E8".
std::string hex_id(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", i);
  return text;
}

class VoteUploads : public testing::SiteAccount {
 protected:
  // Ids start again at 0x0000 with each call, so a second call on a queue that was not emptied
  // adds the same lines again.
  void queue_votes(int count, std::string_view result = "up") {
    auto queue = state().queue.lock();
    for (int i = 0; i < count; ++i)
      queue->votes.push_back({hex_id(i), std::string(result), "", "2026-12-16T10:00:00Z"});
  }
  // An index past the last request throws from at(), which fails the test instead of reading a
  // request that never came.
  json::Document body(std::size_t request) const {
    return json::Document::parse(site.requests(FakeSite::kVotes).at(request).body);
  }
  // A copy, so a test holds no lock while it compares, and a copy taken earlier can be checked
  // against the queue later.
  Queue queue() { return state().queue.copy(); }
};

TEST_F(VoteUploads, ASeriesSendsBatchesUntilTheQueueIsEmpty) {
  queue_votes(1'200);
  {
    auto queue = state().queue.lock();
    // All these ids have five digits, so their byte order is their number order, which the
    // expected ids below rely on.
    for (int i = 0; i < 2'500; ++i) queue->heard["mv_" + std::to_string(10'000 + i)] = 1;
    queue->heard["0xFF"] = 150'000;  // sorts first
  }
  EXPECT_EQ(run_upload_series(app), 3) << "the fourth upload found nothing and ended the series";

  std::vector<FakeSite::Request> sent = site.requests(FakeSite::kVotes);
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::size_t> votes, heard;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    votes.push_back(body(i)["votes"].size());
    heard.push_back(body(i)["heard"].size());
  }
  EXPECT_EQ(votes, (std::vector<std::size_t>{500, 500, 200}));
  // There are 2,501 ids. The first request takes 0xFF and mv_10000 to mv_11998, 2,000 in all. The
  // second takes the rest of 0xFF and the 501 ids from mv_11999 to mv_12499. The third has only
  // votes left to send.
  EXPECT_EQ(heard, (std::vector<std::size_t>{2'000, 502, 0}));
  EXPECT_EQ(body(0)["votes"][0]["line_id"], "0x0000") << "oldest first";
  // One entry carries at most 100,000 hearings, so the 150,000 go out as 100,000 here and 50,000
  // in the next request.
  EXPECT_EQ(body(0)["heard"][0], json::Document::parse(R"({"line_id":"0xFF","n":100000})"));
  EXPECT_EQ(body(0)["heard"][1999]["line_id"], "mv_11998") << "the smallest ids in byte order";
  EXPECT_EQ(body(1)["heard"][0]["line_id"], "0xFF") << "50,000 hearings stayed";
  EXPECT_EQ(body(1)["heard"][0]["n"], 50'000);
  EXPECT_EQ(body(1)["heard"][1]["line_id"], "mv_11999");
  EXPECT_TRUE(queue().votes.empty());
  EXPECT_TRUE(queue().heard.empty());
  EXPECT_EQ(queue().sent.size(), 1'200u);
  EXPECT_FALSE(sync_votes(app)) << "nothing left";
  EXPECT_EQ(site.requests(FakeSite::kVotes).size(), 3u);
}

TEST_F(VoteUploads, TheSitesAnswerDecidesWhatIsApplied) {
  // An answer is applied only with a success status and a body that can be read in full. Missing
  // members count as 0 and an array is read by position, so [[1,2,3]] means up 1, down 2, total 3.
  // A null, a repeated key, a negative or fractional number, or text after the value refuses the
  // whole answer.
  struct Case {
    FakeSite::Answer answer;
    bool applied;
    std::optional<GameVotes> counts;
  } cases[] = {
      {{200, R"({"game_votes":{"up":7,"down":2,"total":9},"other":1})"}, true, GameVotes{7, 2, 9}},
      {{201, "{}"}, true, GameVotes{}},
      {{200, R"( [] )"}, true, GameVotes{}},
      {{200, R"([[1,2,3]])"}, true, GameVotes{1, 2, 3}},
      {{200, R"({"game_votes":{"up":1}})"}, true, GameVotes{1, 0, 0}},
      {{200, R"({"game_votes":null})"}, false, std::nullopt},
      {{200, R"({"game_votes":{},"game_votes":{}})"}, false, std::nullopt},
      {{200, R"({"game_votes":{"up":-1}})"}, false, std::nullopt},
      {{200, R"({"game_votes":{"up":1.5}})"}, false, std::nullopt},
      {{200, R"([{}, 1])"}, false, std::nullopt},
      {{200, R"({} {})"}, false, std::nullopt},
      {{200, "not json"}, false, std::nullopt},
      {{500, "{}"}, false, std::nullopt},
      {{404, "{}"}, false, std::nullopt},
  };
  // Each round starts from an empty queue, because a refused answer leaves its two votes there and
  // they would spoil the next count.
  for (const Case& c : cases) {
    *state().queue.lock() = Queue{};
    queue_votes(2);
    const std::size_t events_before = host.events().size();
    site.answer_next(FakeSite::kVotes, c.answer);
    EXPECT_EQ(sync_votes(app), c.applied) << c.answer.body;
    EXPECT_EQ(queue().votes.size(), c.applied ? 0u : 2u) << c.answer.body;
    EXPECT_EQ(queue().counts, c.counts) << c.answer.body;
    EXPECT_EQ(queue().last_sent.has_value(), c.applied) << c.answer.body;
    // Events pile up over the rounds, hence the difference: two for an applied answer, none for a
    // refused one.
    EXPECT_EQ(host.events().size(), events_before + (c.applied ? 2 : 0)) << c.answer.body;
  }
}

TEST_F(VoteUploads, AnAcceptedUploadTellsThePageVoteSentThenRelay) {
  queue_votes(3);
  site.answer(FakeSite::kVotes, {200, R"({"game_votes":{"up":10,"down":1,"total":11}})"});
  {
    // The block gives the lock back before sync_votes needs the queue. The batch of 500 then takes
    // the 3 likes and 497 of the 600 dislikes, which leaves 103.
    auto queue = state().queue.lock();
    for (int i = 0; i < 600; ++i) queue->votes.push_back({hex_id(1000 + i), "down", "", "T"});
  }
  ASSERT_TRUE(sync_votes(app));
  ASSERT_EQ(event_names(), (std::vector<std::string>{"vote-sent", "relay"}));
  const Queue now = queue();
  // The page gets the site's counts plus the votes still queued: 1 + 103 = 104 down and 11 + 103 =
  // 114 in total.
  EXPECT_EQ(events("vote-sent")[0], R"({"at":")" + *now.last_sent +
                                        R"(","game_votes":{"up":10,"down":104,"total":114},"queue":103,"sent":500})");
  EXPECT_NE(events("relay")[0].find(R"("queue":103)"), std::string::npos);
  EXPECT_EQ(slurp(queue_path()), queue_to_text(now)) << "saved";

  // Heard lines alone: no time of sending, "sent" 0.
  *state().queue.lock() = Queue{};
  state().queue.lock()->heard = {{"0x1", 3}};
  ASSERT_TRUE(sync_votes(app));
  EXPECT_FALSE(queue().last_sent);
  EXPECT_NE(events("vote-sent")[1].find(R"("queue":0,"sent":0})"), std::string::npos);
}

TEST_F(VoteUploads, VotesAndHearingsAddedDuringTheRequestStay) {
  state().queue.lock()->votes = {{"0x1", "up", "", "T1"}, {"0x2", "up", "", "T1"}};
  state().queue.lock()->heard = {{"0x1", 2}};
  state().queue.lock()->counts = GameVotes{4, 0, 4};
  site.answer(FakeSite::kVotes, {200, R"({"game_votes":{"up":6,"down":0,"total":6}})"});
  // The handler locks the queue while the upload waits for its answer, so the upload must not hold
  // that lock across the request.
  site.on_request([this](const FakeSite::Request&) {
    auto queue = state().queue.lock();
    // The queue is now 0x2 and the new 0x1. Dropping the first two by position would lose the
    // recast vote, so the sent ones have to be found by comparing them.
    queue->votes.erase(queue->votes.begin());  // the player recasts 0x1 as a dislike
    queue->votes.push_back({"0x1", "down", "", "T2"});
    queue->heard["0x1"] += 5;
  });
  ASSERT_TRUE(sync_votes(app));
  const Queue now = queue();
  EXPECT_EQ(now.votes, (std::vector<QVote>{{"0x1", "down", "", "T2"}}));
  EXPECT_EQ(now.sent, (std::map<std::string, std::string>{{"0x1", "up"}, {"0x2", "up"}}));
  // The 2 hearings sent are subtracted from the 7 now there; erasing the entry would lose the 5
  // new ones.
  EXPECT_EQ(now.heard, (std::map<std::string, std::uint64_t>{{"0x1", 5}}));
  // The site's 6 likes include 0x1, and `sent` remembers it as "up", so the queued dislike takes
  // one from up and adds one to down.
  EXPECT_EQ(count_game_votes(now), (GameVotes{5, 1, 6})) << "one moves from up to down, the total stays";
}

TEST_F(VoteUploads, ARefusedTokenIsMarkedAndLaterUploadsGoWithoutIt) {
  change([](PersistedSettings& s) { s.token = "tok-old"; });
  queue_votes(1);
  site.answer_next(FakeSite::kVotes, {401, "{}"});
  EXPECT_FALSE(sync_votes(app));
  EXPECT_TRUE(state().relay.copy().auth_lost);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"relay"}));
  EXPECT_NE(events("relay")[0].find(R"("auth_lost":true)"), std::string::npos);
  EXPECT_EQ(settings_snapshot(state()).token, "tok-old") << "the sign-in stays";
  EXPECT_EQ(queue().votes.size(), 1u);

  ASSERT_TRUE(sync_votes(app));
  EXPECT_EQ(site.requests(FakeSite::kVotes)[0].authorization, "Bearer tok-old");
  EXPECT_FALSE(site.requests(FakeSite::kVotes)[1].authorization);
  EXPECT_TRUE(state().relay.copy().auth_lost) << "an accepted anonymous upload changes nothing";

  // A refusal of a token that a newer sign-in replaced meanwhile is not the new one's.
  state().relay.lock()->auth_lost = false;
  queue_votes(1);
  site.answer_next(FakeSite::kVotes, {401, "{}"});
  // With auth_lost reset, this request carries tok-old again, and the token changes before the
  // refusal is handled. The mark may be set only if the refused token is still the one in the
  // settings.
  site.on_request([this](const FakeSite::Request&) { change([](PersistedSettings& s) { s.token = "tok-new"; }); });
  EXPECT_FALSE(sync_votes(app));
  EXPECT_FALSE(state().relay.copy().auth_lost);
}

TEST_F(VoteUploads, NothingGoesWithVotingOffOrAnEmptyQueue) {
  change([](PersistedSettings& s) { s.voting = false; });
  queue_votes(5);
  // Voting is checked before the install id is made, and the id is made before the queue is found
  // empty; the two halves of this test pin that order.
  EXPECT_FALSE(sync_votes(app));
  EXPECT_FALSE(settings_snapshot(state()).install_id) << "no id made with voting off";

  change([](PersistedSettings& s) { s.voting = true; });
  *state().queue.lock() = Queue{};
  EXPECT_FALSE(sync_votes(app));
  EXPECT_TRUE(settings_snapshot(state()).install_id) << "an empty queue still makes the id";
  EXPECT_TRUE(site.requests().empty());
  EXPECT_TRUE(host.events().empty());
}

TEST_F(VoteUploads, TheVoiceCopysBuildGoesAlongTrimmed) {
  const fs::path game = root() / "game";
  // check_game_dir accepts the folder only when this file exists; its contents are not looked at.
  write("game/bin/x64_dx12/witcher3.exe", "MZ");
  Stamp stamp;
  stamp.version = "1.2";
  // The em space at the end shows that trimming covers more than ASCII blanks. A build of blanks
  // alone, as further down, leaves the key out of the body.
  stamp.build = " 20261216-1000\u2003";
  ASSERT_FALSE(write_stamp(mod_folder(game, "modZornivel"), stamp));
  change([&](PersistedSettings& s) { s.game_dir = game.string(); });
  queue_votes(1);
  ASSERT_TRUE(sync_votes(app));
  EXPECT_EQ(body(0)["build"], "20261216-1000");

  stamp.build = " ";
  ASSERT_FALSE(write_stamp(mod_folder(game, "modZornivel"), stamp));
  queue_votes(1);
  ASSERT_TRUE(sync_votes(app));
  EXPECT_FALSE(body(1).contains("build"));
}

TEST_F(VoteUploads, ThePeriodicTaskSendsEveryPeriod) {
  queue_votes(1);
  spawn_vote_upload_task(app);
  // The second vote is added only after the first request has come, or both could go in one upload
  // and no second request would follow.
  ASSERT_TRUE(site.wait_for(FakeSite::kVotes, 1, 5s));
  state().queue.lock()->votes.push_back({"0x2", "down", "", "T"});
  ASSERT_TRUE(site.wait_for(FakeSite::kVotes, 2, 5s)) << "the next period";
}

TEST_F(VoteUploads, TheFlushAtQuitGivesUpAtItsLimitAndKeepsTheQueue) {
  flush_votes_on_quit(app);
  EXPECT_FALSE(settings_snapshot(state()).install_id) << "nothing to send: the settings stay unwritten at quit";
  EXPECT_FALSE(fs::exists(config_path()));

  queue_votes(3);
  const Queue before = queue();
  // The answer is held for 3 s, well past the flush's limit. The lower bound on the time taken
  // shows that the flush does wait, the upper one that it does not wait for this answer.
  site.answer(FakeSite::kVotes, {200, R"({"game_votes":{"up":3,"down":0,"total":3}})", 3s});
  const auto started = std::chrono::steady_clock::now();
  flush_votes_on_quit(app);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 390ms);
  EXPECT_LT(took, 2s);
  // Let go only after the flush has given up, so the checks below see what a late answer does to
  // the queue and the events.
  site.release();
  ASSERT_TRUE(site.wait_for(FakeSite::kVotes, 1, 1s));
  std::this_thread::sleep_for(200ms);  // the late answer arrives and is dropped
  EXPECT_EQ(queue(), before);
  EXPECT_TRUE(host.events().empty());
}

TEST_F(VoteUploads, TheFlushWaitsForAnUploadInFlightAndNeverResendsItsBatch) {
  queue_votes(2);
  // 150 ms is shorter than the flush's limit, so the flush can wait this upload out and then look
  // at the queue.
  site.answer(FakeSite::kVotes, {200, "{}", 150ms});
  std::thread periodic([&] { EXPECT_TRUE(sync_votes(app)); });
  // Without this wait the flush could start before the other thread's upload and send the batch
  // itself.
  ASSERT_TRUE(site.wait_for(FakeSite::kVotes, 1, 2s));
  flush_votes_on_quit(app);
  periodic.join();
  EXPECT_EQ(site.requests(FakeSite::kVotes).size(), 1u) << "the flush found nothing left";
  EXPECT_TRUE(queue().votes.empty());

  // One that outlasts the limit: the flush skips and the queue waits for the save.
  queue_votes(2);
  site.answer(FakeSite::kVotes, {200, "{}", 1s});
  std::thread slow([&] { (void)sync_votes(app); });
  ASSERT_TRUE(site.wait_for(FakeSite::kVotes, 2, 2s));
  const auto started = std::chrono::steady_clock::now();
  flush_votes_on_quit(app);
  // Under the 1 s that the answer takes, so the flush returned while the slow upload was still
  // waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
  slow.join();
  EXPECT_EQ(site.requests(FakeSite::kVotes).size(), 2u);
}

TEST(SameVote, ComparesAllFourMembers) {
  const QVote vote{"0x1", "up", "1.0", "T"};
  EXPECT_TRUE(same_vote(vote, vote));
  // Each variant differs from `vote` in one member, so leaving a member out of the comparison
  // fails exactly one of them.
  for (QVote other : {QVote{"0x2", "up", "1.0", "T"}, QVote{"0x1", "down", "1.0", "T"}, QVote{"0x1", "up", "", "T"},
                      QVote{"0x1", "up", "1.0", "T2"}}) {
    EXPECT_FALSE(same_vote(vote, other)) << other.line_id << other.result << other.version << other.at;
  }
}

}  // namespace
}  // namespace zv
