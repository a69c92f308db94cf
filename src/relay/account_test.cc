/*
 * Calls `me` and `logout` as commands against a scripted site and compares the exact JSON they
 * answer, then what is left in the settings, the queue, the files and the events. Every test
 * starts with a signed-in user, one queued up vote and one sent down vote, and the expected totals
 * follow from these.
 */
#include "relay/account.h"

#include <gtest/gtest.h>

#include "support/site_fixture.h"

namespace zv {
namespace {

using testing::FakeSite;

const User kStored{"Збережена", std::nullopt, "stored"};

class Account : public testing::SiteAccount {
 protected:
  void SetUp() override {
    SiteAccount::SetUp();
    change([](PersistedSettings& s) {
      s.token = "tok-1";
      s.user = kStored;
    });
    // Changed in memory only, so a queue file found later was written by the code under test.
    auto queue = state().queue.lock();
    queue->votes = {{"0x1", "up", "", "T"}};
    // A sent vote adds nothing to the totals: without counts from the site they are 1, 0, 1, from
    // the queued vote alone.
    queue->sent = {{"0x9", "down"}};
  }
  std::string answer_of_me() { return call("me"); }
};

// The accepted answers come first, then those that must fall back on the stored user. A missing
// `game_votes` stores zeros, whereas an explicit null is a decoding fault and stores nothing. The
// array answer has counts 1, 1, 2 and, with the queued up vote, answers 2, 1, 3; its status 203
// shows that success is not only 200.
TEST_F(Account, MeAnswersTheSitesAccountOrTheStoredOneOffline) {
  const std::string offline =
      R"({"user":{"name":"Збережена","avatar":null,"handle":"stored"},"game_votes":{"up":1,"down":0,"total":1},)"
      R"("site":null,"offline":true})";
  struct Case {
    FakeSite::Answer answer;
    std::string result;
    std::optional<GameVotes> counts;  // stored afterwards
  } cases[] = {
      {{200, R"({"user":{"name":"Олена","avatar":"a.png","handle":"olena"},"launcher":"0.3.2",)"
             R"("game_votes":{"up":5,"down":2,"total":7},"site":{"votes":12,"ach":[{"z":1,"a":2}],"rank":3}})"},
       R"({"user":{"name":"Олена","avatar":"a.png","handle":"olena"},"game_votes":{"up":6,"down":2,"total":8},)"
       R"("site":{"ach":[{"a":2,"z":1}],"rank":3,"votes":12},"offline":false})",
       GameVotes{5, 2, 7}},
      {{200, R"({"user":{"name":"Олена"},"unknown":[1,2],"site":{}})"},
       R"({"user":{"name":"Олена","avatar":null,"handle":null},"game_votes":{"up":1,"down":0,"total":1},)"
       R"("site":{},"offline":false})",
       GameVotes{}},
      {{203, R"([{"name":"Олена"},null,[1,1,2]])"},
       R"({"user":{"name":"Олена","avatar":null,"handle":null},"game_votes":{"up":2,"down":1,"total":3},)"
       R"("site":null,"offline":false})",
       GameVotes{1, 1, 2}},
      {{200, R"({"user":null})"}, offline, std::nullopt},
      {{200, R"({"site":{}})"}, offline, std::nullopt},
      {{200, R"({"user":{"name":"A"},"game_votes":null})"}, offline, std::nullopt},
      {{200, R"({"user":{"name":"A"},"launcher":7})"}, offline, std::nullopt},
      {{200, R"({"user":{"name":"A"},"user":{"name":"B"}})"}, offline, std::nullopt},
      {{200, R"({"user":{"name":"A"}} [])"}, offline, std::nullopt},
      {{200, "<html>"}, offline, std::nullopt},
      {{500, "{}"}, offline, std::nullopt},
      {{404, "{}"}, offline, std::nullopt},
      {{403, "{}"}, offline, std::nullopt},
  };
  for (const Case& c : cases) {
    // An accepted answer leaves its counts and user behind, so both are put back before the next
    // case; otherwise an offline answer would show the previous case's data.
    state().queue.lock()->counts.reset();
    change([](PersistedSettings& s) { s.user = kStored; });
    site.answer_next(FakeSite::kMe, c.answer);
    EXPECT_EQ(answer_of_me(), c.result) << c.answer.body;
    EXPECT_EQ(state().queue.copy().counts, c.counts) << c.answer.body;
    // The 403 case keeps the token too: only a 401 signs out.
    EXPECT_EQ(settings_snapshot(state()).token, "tok-1");
  }
  EXPECT_EQ(site.requests(FakeSite::kMe).back().authorization, "Bearer tok-1");
  EXPECT_TRUE(host.events().empty()) << "me sends no event unless the token was refused";
}

TEST_F(Account, MeWithoutSiteOrTokenOrUser) {
  change([](PersistedSettings& s) {
    // The server is gone when the lambda returns, so the address is well formed but nothing
    // answers there.
    s.site_url = [] {
      testing::LoopbackServer closed;
      return closed.url("");
    }();
  });
  EXPECT_EQ(answer_of_me(), R"({"user":{"name":"Збережена","avatar":null,"handle":"stored"},)"
                            R"("game_votes":{"up":1,"down":0,"total":1},"site":null,"offline":true})");
  // With neither queued votes nor counts from the site, the totals are null, not zeros.
  state().queue.lock()->votes.clear();
  EXPECT_EQ(answer_of_me(), R"({"user":{"name":"Збережена","avatar":null,"handle":"stored"},)"
                            R"("game_votes":null,"site":null,"offline":true})");
  // The token is still held, so the call is tried and fails, and there is no user to fall back on.
  change([](PersistedSettings& s) { s.user.reset(); });
  EXPECT_EQ(answer_of_me(), "null");
  // Without a token `me` returns before it would use the address, so the empty one does not
  // matter.
  change([](PersistedSettings& s) {
    s.token.reset();
    s.site_url = "";
  });
  EXPECT_EQ(answer_of_me(), "null");
  EXPECT_TRUE(site.requests().empty());
  // The offline answer only reads: neither the queue nor the settings are saved on that path.
  EXPECT_FALSE(fs::exists(queue_path()));
  EXPECT_FALSE(fs::exists(config_path()));
}

TEST_F(Account, AStalledSiteEndsInTheStoredAnswer) {
  // The site holds its answer for 30 seconds; ending in under 10 shows that the call gives up by
  // its own time limit.
  site.answer(FakeSite::kMe, {200, "{}", std::chrono::seconds(30)});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_NE(answer_of_me().find(R"("offline":true)"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(Account, ARefusedTokenSignsOutUnlessANewerSignInReplacedIt) {
  // Put into the credential store first, so that its absence below shows the sign-out removed it
  // there too.
  ASSERT_TRUE(credentials.write({"zornivel-launcher", "site-token"}, "tok-1").empty());
  site.answer_next(FakeSite::kMe, {401, "{}"});
  EXPECT_EQ(answer_of_me(), "null");
  const PersistedSettings after = settings_snapshot(state());
  EXPECT_FALSE(after.token);
  EXPECT_FALSE(after.user);
  EXPECT_FALSE(credentials.stored({"zornivel-launcher", "site-token"}));
  EXPECT_NE(slurp(config_path()).find(R"("user": null)"), std::string::npos);
  EXPECT_FALSE(fs::exists(queue_path())) << "the queue is not touched";
  EXPECT_EQ(event_names(), (std::vector<std::string>{"relay"}));
  EXPECT_FALSE(state().relay.copy().auth_lost);

  // The player signs in anew while the refused request is out.
  const User newer{"Нова", std::nullopt, std::nullopt};
  change([](PersistedSettings& s) { s.token = "tok-old"; });
  // Runs when the request arrives and before its answer is handled, so the 401 for tok-old finds
  // tok-new in the settings. The hook stays in place and replaces the token again in the last part
  // of this test.
  site.on_request([&](const FakeSite::Request&) {
    change([&](PersistedSettings& s) {
      s.token = "tok-new";
      s.user = newer;
    });
  });
  site.answer_next(FakeSite::kMe, {401, "{}"});
  EXPECT_EQ(answer_of_me(), R"({"user":{"name":"Нова","avatar":null,"handle":null},)"
                            R"("game_votes":{"up":1,"down":0,"total":1},"site":null,"offline":true})");
  EXPECT_EQ(settings_snapshot(state()).token, "tok-new");

  // An account answer for the replaced token stores neither its user nor its totals.
  change([](PersistedSettings& s) { s.token = "tok-old"; });
  site.answer_next(FakeSite::kMe, {200, R"({"user":{"name":"Стара"},"game_votes":{"up":9,"down":9,"total":18}})"});
  EXPECT_NE(answer_of_me().find(R"("name":"Нова")"), std::string::npos);
  EXPECT_EQ(settings_snapshot(state()).user, newer);
  // Storing the late answer would have left 9, 9, 18 here.
  EXPECT_FALSE(state().queue.copy().counts);
}

TEST_F(Account, LogoutSignsOutHereWhateverTheSiteSays) {
  // Set so that the check below can tell cleared counts from counts that were never there.
  state().queue.lock()->counts = GameVotes{1, 2, 3};
  site.answer(FakeSite::kLogout, {500, "{}"});
  EXPECT_EQ(call("logout"), "null");
  ASSERT_EQ(site.requests(FakeSite::kLogout).size(), 1u);
  EXPECT_EQ(site.requests(FakeSite::kLogout)[0].authorization, "Bearer tok-1");
  const PersistedSettings after = settings_snapshot(state());
  EXPECT_FALSE(after.token);
  EXPECT_FALSE(after.user);
  const Queue queue = state().queue.copy();
  EXPECT_TRUE(queue.sent.empty());
  EXPECT_FALSE(queue.counts);
  EXPECT_EQ(queue.votes.size(), 1u) << "queued votes stay";
  // The file equals the queue in memory, so it was saved after the clearing, not before.
  EXPECT_EQ(slurp(queue_path()), queue_to_text(queue));
  EXPECT_TRUE(fs::exists(config_path()));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"relay"}));

  // Without a token and without a site: nothing is sent, the local sign-out still runs.
  change([](PersistedSettings& s) {
    s.site_url = "";
    s.user = kStored;
  });
  state().queue.lock()->sent = {{"0x2", "up"}};
  EXPECT_EQ(call("logout"), "null");
  // Still the one request of the first sign-out, which also removed the token.
  EXPECT_EQ(site.requests().size(), 1u);
  EXPECT_FALSE(settings_snapshot(state()).user);
  EXPECT_TRUE(state().queue.copy().sent.empty());
  // The second event shows that the relay status is refreshed even when no token was held.
  EXPECT_EQ(events("relay").size(), 2u);
}

}  // namespace
}  // namespace zv
