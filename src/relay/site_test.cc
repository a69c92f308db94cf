/*
 * Checks how the launcher talks to its site, from address handling to the bytes of each request.
 * The pure functions are run over tables of inputs and expected results. The other tests use a
 * fixture with a fake site: they change the settings, make a call, then compare the result, the
 * saved settings or the requests the fake site recorded. Error texts are compared as the user
 * would read them.
 */
#include "relay/site.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "relay/account.h"
#include "relay/pairing.h"
#include "relay/relay_status.h"
#include "relay/usage_report.h"
#include "relay/vote_upload.h"
#include "support/site_fixture.h"

namespace zv {
namespace {

using testing::FakeSite;

// The base keeps the case, path and default port as written, while the origin is lower-cased and
// loses path, user info and port 443. The last column is checked with a path appended, so an empty
// setting is judged as "/api/launcher/me", which has no scheme and is refused. The host
// 127.0.0.1.site.example shows that a loopback prefix is not enough.
TEST(SiteAddress, BaseOriginAndWhereTheTokenMayGo) {
  struct Case {
    std::string site_url;
    std::string base;
    std::string origin;
    bool token;
  } cases[] = {
      {"https://zornivel.org.ua", "https://zornivel.org.ua", "https://zornivel.org.ua", true},
      {"https://zornivel.org.ua/", "https://zornivel.org.ua", "https://zornivel.org.ua", true},
      {"https://Zornivel.org.ua///", "https://Zornivel.org.ua", "https://zornivel.org.ua", true},
      {"HTTPS://site.example:8443/base/", "HTTPS://site.example:8443/base", "https://site.example:8443", true},
      {"https://site.example:443", "https://site.example:443", "https://site.example", true},
      {"https://user@site.example/x?y", "https://user@site.example/x?y", "https://site.example", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "http://127.0.0.1:8080", true},
      {"http://localhost", "http://localhost", "http://localhost", true},
      {"http://[::1]:81/", "http://[::1]:81", "http://[::1]:81", true},
      {"http://site.example", "http://site.example", "http://site.example", false},
      {"http://127.0.0.1.site.example", "http://127.0.0.1.site.example", "http://127.0.0.1.site.example", false},
      {"", "", "", false},
      {"site.example", "site.example", "", false},
      {"https:///path", "https:///path", "", false},
  };
  for (const Case& c : cases) {
    const std::string base = site_base_url(c.site_url);
    EXPECT_EQ(base, c.base) << c.site_url;
    EXPECT_EQ(site_origin(base), c.origin) << c.site_url;
    EXPECT_EQ(is_openable_site_address(base + "/api/launcher/me"), c.token) << c.site_url;
  }
}

// Missing members keep their defaults and unknown ones are skipped, but a null name, a repeated
// member or a wrong type refuses the whole record. The array form goes by position: two elements
// leave the handle unset, four are too many.
TEST(SiteUser, ReadsTheSitesRecordStrictly) {
  struct Case {
    std::string json;
    std::optional<User> user;  // nothing: refused
  } cases[] = {
      {R"({"name":"Олена","avatar":"https://a/p.png","handle":"olena"})", User{"Олена", "https://a/p.png", "olena"}},
      {R"({"name":"A","avatar":null,"extra":{"deep":[1]},"handle":null})", User{"A", std::nullopt, std::nullopt}},
      {R"({})", User{}},
      {R"(["B","pic"])", User{"B", "pic", std::nullopt}},
      {R"({"name":null})", std::nullopt},
      {R"({"name":"A","name":"B"})", std::nullopt},
      {R"({"name":"A","avatar":5})", std::nullopt},
      {R"(["A",null,null,"x"])", std::nullopt},
      {R"("A")", std::nullopt},
  };
  for (const Case& c : cases) {
    // A refusal throws before the assignment, so read stays empty and equals the expected
    // "nothing".
    std::optional<User> read;
    try {
      read = json::read_document<User>(c.json, deserialize_user);
    } catch (const json::Error&) {
    }
    EXPECT_EQ(read, c.user) << c.json;
  }
  // Unset members are written as null, not left out.
  EXPECT_EQ(json::compact(serialize_user(User{"A", std::nullopt, std::nullopt})),
            R"({"name":"A","avatar":null,"handle":null})");
}

// The set drops duplicates, so a single repeated id would bring its size below 50. Each id is 32
// lower-case hex digits, which is 128 bits.
TEST(SiteInstallId, IsRandomHexAndMadeOnce) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    const std::string id = new_install_id();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 50u);
}

class Site : public testing::SiteAccount {};

// Each thread writes its own string, and both are joined before the strings are read. Whichever
// caller comes second must get the id the first one made, and a later call must return it again.
TEST_F(Site, TwoCallersRacingForTheInstallIdEndWithOne) {
  std::string first;
  std::string second;
  std::thread a([&] { first = ensure_install_id(state()); });
  std::thread b([&] { second = ensure_install_id(state()); });
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(settings_snapshot(state()).install_id, first);
  // The id must also have reached the settings file, or the next start would make another.
  EXPECT_NE(slurp(config_path()).find(first), std::string::npos) << "saved";
  EXPECT_EQ(ensure_install_id(state()), first);
}

TEST_F(Site, AnswersAreJudgedByStatusAndBody) {
  // The server is destroyed when the lambda returns, which leaves an address where nothing listens
  // and so gives a connection error.
  const std::string refused_port = [] {
    testing::LoopbackServer closed;
    return closed.url("");
  }();
  // The table covers three stages of failure: no request could be built or sent, the status was
  // not a success, or a successful answer had an unusable body. Text after the JSON, a missing
  // token and a body one byte over kMaxAnswerBytes all belong to the last. Status 201 counts as
  // success just like 200.
  struct Case {
    std::string site_url;
    FakeSite::Answer answer;
    std::string result;  // a user's name, or the start of the error text
  } cases[] = {
      {site.url(), {201, R"({"token":"t","user":{"name":"Створений"}})"}, "Створений"},
      {site.url(), {400, "{}"}, "Код не підійшов або застарів. Візьми новий на сайті"},
      {site.url(), {401, "{}"}, "Сайт відповів 401 Unauthorized"},
      {site.url(), {500, "{}"}, "Сайт відповів 500 Internal Server Error"},
      {site.url(), {599, "{}"}, "Сайт відповів 599 <unknown status code>"},
      {site.url(), {200, "<html>"}, "Незрозуміла відповідь сайту: error decoding response body"},
      {site.url(), {200, R"({"user":{"name":"A"}})"}, "Незрозуміла відповідь сайту: error decoding response body"},
      {site.url(), {200, R"({"token":"t","user":{"name":"A"}} x)"}, "Незрозуміла відповідь сайту: error decoding"},
      {site.url(),
       {200, std::string(kMaxAnswerBytes + 1, ' ')},
       "Незрозуміла відповідь сайту: " + answer_too_long(site.url() + FakeSite::kPair, kMaxAnswerBytes)},
      {"", {}, "Немає зв'язку з сайтом: builder error"},
      {refused_port, {}, "Немає зв'язку з сайтом: error sending request for url (" + refused_port},
  };
  for (const Case& c : cases) {
    change([&](PersistedSettings& s) { s.site_url = c.site_url; });
    site.answer_next(FakeSite::kPair, c.answer);
    Result<User> user = pair_code(app, "ABCD-EFGH");
    // An error is cut to the length of the expected text, so a case can give only the start and
    // leave out endings that vary, such as the system's own wording.
    EXPECT_EQ(user ? user->name : user.error().substr(0, c.result.size()), c.result) << c.answer.status;
  }
}

TEST_F(Site, TheTokenGoesOnlyWhereItMayAndNeverFollowsARedirect) {
  // A second server stands at the redirect's target. Its empty request list shows that the 302 was
  // handed back as the answer and not followed.
  FakeSite elsewhere;
  change([](PersistedSettings& s) { s.token = "secret-token"; });
  site.answer(FakeSite::kMe, {302, "", {}, {{"Location", elsewhere.url() + FakeSite::kMe}}});
  Result<HttpResponse> redirected =
      send_site_call(state(), settings_snapshot(state()), {"GET", FakeSite::kMe, std::nullopt, "secret-token"});
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->status, 302);
  EXPECT_TRUE(elsewhere.requests().empty());

  // Only this copy gets the plain http address. The call works from the settings it is given, so
  // the held ones stay as they are.
  PersistedSettings plain = settings_snapshot(state());
  plain.site_url = "http://site.example";
  Result<HttpResponse> refused = send_site_call(state(), plain, {"GET", FakeSite::kMe, std::nullopt, "secret-token"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Немає зв'язку з сайтом: builder error for url (http://site.example/api/launcher/me): the sign-in goes "
            "only over https");
  // The error text may be shown to the user, so it must not quote the token.
  EXPECT_EQ(refused.error().find("secret"), std::string::npos);
}

// The order of calls matters. Pairing comes first, with a null install_id because none has been
// made yet, and it brings the token that the votes, me and logout requests carry. The pairing code
// loses its spaces but keeps its case: " ab cd-12 " is sent as "abcd-12". The ping goes without
// authorization although a token is held by then.
TEST_F(Site, EveryEndpointGetsItsExactRequest) {
  // No launch-option look-up: not the one an earlier test of the program left.
  set_relay_status_inputs({});
  set_env("COMPUTERNAME", "STUDIO-PC");
  change([](PersistedSettings& s) { s.store = "gog"; });
  ASSERT_TRUE(pair_code(app, " ab cd-12 "));
  const std::string id = ensure_install_id(state());
  // The temporary lock ends with the statement, so the queue is free again when sync_votes needs
  // it.
  state().queue.lock()->votes = {{"0x1A", "up", "1.2.3", "2026-12-16T10:00:00Z"}};
  // Entered out of order on purpose: the body must list "0x9" before "mv_b", in byte order.
  state().queue.lock()->heard = {{"mv_b", 2}, {"0x9", 1}};
  ASSERT_TRUE(sync_votes(app));
  ASSERT_TRUE(me(app));
  send_usage_report(app);
  logout(app);

  struct Expected {
    std::string method;
    std::string path;
    std::optional<std::string> authorization;
    std::string content_type;
    std::string body;
  } expected[] = {
      {"POST", FakeSite::kPair, std::nullopt, "application/json",
       R"({"code":"abcd-12","install_id":null,"name":"STUDIO-PC"})"},
      {"POST", FakeSite::kVotes, "Bearer tok-1", "application/json",
       R"({"heard":[{"line_id":"0x9","n":1},{"line_id":"mv_b","n":2}],"install_id":")" + id +
           R"(","launcher":"0.3.2","votes":[{"at":"2026-12-16T10:00:00Z","line_id":"0x1A","result":"up","version":"1.2.3"}]})"},
      {"GET", FakeSite::kMe, "Bearer tok-1", "", ""},
      {"POST", FakeSite::kPing, std::nullopt, "application/json",
       R"({"install_id":")" + id +
           R"(","keys_bound":null,"launch_flag":null,"launcher":"0.3.2","log_found":false,"script_flush":null,)"
           R"("store":"gog","video":null,"voice":null,"voting":true})"},
      {"POST", FakeSite::kLogout, "Bearer tok-1", "", ""},
  };
  std::vector<FakeSite::Request> got = site.requests();
  // A wrong count must stop the test here, because the loop indexes both lists together.
  ASSERT_EQ(got.size(), std::size(expected));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].method, expected[i].method) << i;
    EXPECT_EQ(got[i].path, expected[i].path) << i;
    EXPECT_EQ(got[i].authorization, expected[i].authorization) << got[i].path;
    EXPECT_EQ(got[i].content_type, expected[i].content_type) << got[i].path;
    EXPECT_EQ(got[i].body, expected[i].body) << got[i].path;
  }
}

}  // namespace
}  // namespace zv
