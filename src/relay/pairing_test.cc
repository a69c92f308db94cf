/*
 * Checks pairing from the parsing helpers up to whole sign-ins. The plain tests feed tables to the
 * code and header readers. The fixture's tests open real loopback connections to the listener,
 * read its port from the recorded page address, and look at what reached the site, the host and
 * the saved settings. Since the listener works on its own thread, they wait for its port to close
 * before they check what an exchange did.
 */
#include "relay/pairing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell/asio.h"
#include "support/site_fixture.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using testing::FakeSite;

// White space goes wherever it stands, including no-break, ideographic and line-separator
// characters, while letter case is kept. The neighbouring lengths 32 and 33 pin the limit; an
// underscore or a Cyrillic letter refuses the whole code rather than being dropped.
TEST(PairCode, KeepsLettersDigitsAndDashesWithoutWhiteSpace) {
  struct Case {
    std::string typed;
    std::optional<std::string> code;
  } cases[] = {
      {" ab CD-12\t\n", "abCD-12"},
      {"\u00a0XY\u3000Z\u2028", "XYZ"},
      {std::string(32, 'A'), std::string(32, 'A')},
      {std::string(33, 'A'), std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"AB_CD", std::nullopt},
      {"ABCД", std::nullopt},
      {"AB!", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_pair_code(c.typed), c.code) << c.typed;
}

// A sign of "-", a trailing letter or an empty value gives 0, not the digits before it. The
// largest 64-bit number is kept and the next one gives 0. Of two headers the first counts, and
// lines may end in a bare line feed.
TEST(PairingRequest, ContentLengthIsReadByHand) {
  struct Case {
    std::string head;
    std::uint64_t length;
  } cases[] = {
      {"POST /pair HTTP/1.1\r\nContent-Length: 5", 5},
      {"POST /pair HTTP/1.1\r\ncontent-LENGTH:+5 ", 5},
      {"POST /pair HTTP/1.1\r\nContent-Length: -1", 0},
      {"POST /pair HTTP/1.1\r\nContent-Length: 5a", 0},
      {"POST /pair HTTP/1.1\r\nContent-Length: ", 0},
      {"POST /pair HTTP/1.1\r\nHost: x", 0},
      {"POST /pair HTTP/1.1\r\nContent-Length: 5000", 5000},
      {"POST /pair HTTP/1.1\r\nContent-Length: 18446744073709551615", UINT64_MAX},
      {"POST /pair HTTP/1.1\r\nContent-Length: 18446744073709551616", 0},
      {"POST /pair HTTP/1.1\r\nContent-Length: 99999999999999999999999", 0},
      {"POST /pair HTTP/1.1\nContent-Length: 7\nContent-Length: 9", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(pairing_content_length(c.head), c.length) << c.head;

  // Runs of blanks between the words are skipped and the query stays part of the path, which is
  // why "/pair?x" is not "/pair" for the listener. The stray byte ff becomes U+FFFD.
  LoopbackRequest request =
      parse_loopback_request("POST  /pair?x HTTP/1.1\r\norigin:  https://site.example \r\n", "ab\xff");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/pair?x");
  EXPECT_EQ(request.origin, "https://site.example");
  EXPECT_EQ(request.body, "ab\uFFFD");
}

TEST(PairingRequest, EveryAnswerCarriesTheSameHeaders) {
  EXPECT_EQ(pairing_response("200 OK", "https://site.example", "ok"),
            "HTTP/1.1 200 OK\r\n"
            "Access-Control-Allow-Origin: https://site.example\r\n"
            "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type\r\n"
            "Access-Control-Allow-Private-Network: true\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: 2\r\n"
            "Connection: close\r\n"
            "\r\n"
            "ok");
}

// Drives a listener as a browser would, through separate short connections to its port.
class Pairing : public testing::SiteAccount {
 protected:
  // The port of the newest sign-in page opened.
  int opened_port() const {
    std::string last;
    for (const std::string& op : host.operations()) {
      if (op.starts_with("open_address ")) last = op;
    }
    // The 6 skips the length of "?port=", leaving the digits that end the address.
    return std::stoi(last.substr(last.find("?port=") + 6));
  }
  int start() {
    EXPECT_TRUE(start_pairing(app));
    return opened_port();
  }
  std::string origin() const { return site.url(); }

  // Sends the bytes to the listener (then waits `hold`) and answers all that
  // came back before the connection closed.
  static std::string exchange(int port, std::string_view bytes, std::chrono::milliseconds hold = 0ms) {
    asio::io_context io;
    tcp::socket socket(io);
    std::error_code ec;
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
    // "refused" tells a closed port from a connection that was accepted and dropped without an
    // answer, which gives an empty string.
    if (ec) return "refused";
    asio::write(socket, asio::buffer(bytes), ec);
    std::this_thread::sleep_for(hold);
    std::string answer;
    char piece[1024];
    for (;;) {
      // Reads until the listener closes its side; that end arrives as an error code, so it is the
      // normal way out of the loop.
      std::size_t n = socket.read_some(asio::buffer(piece), ec);
      if (ec) break;
      answer.append(piece, n);
    }
    return answer;
  }
  // Lines in `extra` must bring their own line ends, because the blank line that closes the head
  // follows directly.
  std::string post(int port, std::string_view body, std::string_view extra = "") const {
    return exchange(port, "POST /pair HTTP/1.1\r\nOrigin: " + origin() + "\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n" + std::string(body));
  }
  static std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
  // Whether the listener has closed its port within the limit.
  static bool stops(int port, std::chrono::milliseconds limit = 2s) {
    // Probes by connecting. A probe that succeeds closes again without sending a byte, which the
    // listener drops as a peer that left early, so probing does not end the listener by itself.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      asio::io_context io;
      tcp::socket socket(io);
      std::error_code ec;
      socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
      if (ec) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(Pairing, TheListenerAnswersOnlyTheSitesWellFormedPost) {
  const int port = start();
  EXPECT_EQ(host.operations().back(), "open_address " + site.url() + "/launcher?port=" + std::to_string(port));
  // The cases that use this carry a valid code, so their 404 can come only from the method, path
  // or origin.
  const std::string head_rest = "Content-Length: 4\r\n\r\nABCD";
  struct Case {
    std::string request;
    std::string status;
  } cases[] = {
      {"OPTIONS /anything HTTP/1.1\r\nOrigin: https://elsewhere\r\n\r\n", "HTTP/1.1 204 No Content"},
      {"GET /pair HTTP/1.1\r\nOrigin: " + origin() + "\r\n" + head_rest, "HTTP/1.1 404 Not Found"},
      {"post /pair HTTP/1.1\r\nOrigin: " + origin() + "\r\n" + head_rest, "HTTP/1.1 404 Not Found"},
      {"POST /pair?x=1 HTTP/1.1\r\nOrigin: " + origin() + "\r\n" + head_rest, "HTTP/1.1 404 Not Found"},
      {"POST /pairing HTTP/1.1\r\nOrigin: " + origin() + "\r\n" + head_rest, "HTTP/1.1 404 Not Found"},
      {"POST /pair HTTP/1.1\r\nOrigin: https://elsewhere.example\r\n" + head_rest, "HTTP/1.1 404 Not Found"},
      {"POST /pair HTTP/1.1\r\nOrigin: " + origin() + "/\r\n" + head_rest, "HTTP/1.1 404 Not Found"},
      {"POST /pair HTTP/1.1\r\n" + head_rest, "HTTP/1.1 404 Not Found"},
      {"POST /pair HTTP/1.1\r\nORIGIN: " + origin() + "\r\nContent-Length: -1\r\n\r\nABCD", "HTTP/1.1 400 Bad Request"},
      {"POST /pair HTTP/1.1\r\nOrigin: " + origin() + "\r\nContent-Length: 5a\r\n\r\nABCD", "HTTP/1.1 400 Bad Request"},
      {"POST /pair HTTP/1.1\r\nOrigin: " + origin() + "\r\n\r\nABCD", "HTTP/1.1 400 Bad Request"},
      {"POST /pair HTTP/1.1\r\nOrigin: " + origin() + "\r\nContent-Length: 3\r\n\r\nAB!", "HTTP/1.1 400 Bad Request"},
      {"POST /pair HTTP/1.1\r\n" + std::string(9 * 1024, 'x'), ""},
      {"POST /pair HTTP/1.1\r\nX: " + std::string(8'300, 'x') + "\r\n\r\n", ""},
  };
  // All cases go to the same port one after another, which also shows that neither a refusal nor a
  // dropped connection ends the listener. A length of -1 or 5a reads as 0, so "ABCD" is left out
  // and the empty code gives 400. The two oversized heads get no answer at all.
  for (const Case& c : cases) EXPECT_EQ(status_of(exchange(port, c.request)), c.status) << c.request.substr(0, 60);

  // No Origin header is sent, yet the answer names the site's origin.
  const std::string preflight = exchange(port, "OPTIONS /pair HTTP/1.1\r\n\r\n");
  EXPECT_EQ(preflight, pairing_response("204 No Content", origin(), ""));
  EXPECT_EQ(post(port, "AB!"), pairing_response("400 Bad Request", origin(), "bad code"));
  // Nothing so far held a well-formed code from the site's page, so neither the site nor the app's
  // page has heard of it.
  EXPECT_TRUE(site.requests().empty());
  EXPECT_TRUE(host.events().empty());

  // A length past the body's limit takes its first 1,024 bytes, given with "+".
  const std::string body = "WXYZ-1" + std::string(1'018, ' ') + "!!!";
  EXPECT_EQ(exchange(port, "POST /pair HTTP/1.1\r\nOrigin: " + origin() + "\r\nContent-Length: +5000\r\n\r\n" + body),
            pairing_response("200 OK", origin(), "ok"));
  // The 200 comes before the exchange, but the port closes after the events and window calls.
  // Waiting here makes the checks below free of a race.
  EXPECT_TRUE(stops(port)) << "one pairing ends the listener";
  ASSERT_EQ(site.requests(FakeSite::kPair).size(), 1u);
  EXPECT_NE(site.requests(FakeSite::kPair)[0].body.find(R"("code":"WXYZ-1")"), std::string::npos);
  ASSERT_EQ(events("paired"), (std::vector<std::string>{R"({"name":"Олена","avatar":null,"handle":"olena"})"}));
  const std::vector<std::string> ops = host.operations();
  EXPECT_EQ(std::vector<std::string>(ops.end() - 2, ops.end()),
            (std::vector<std::string>{"show_window", "focus_window"}));
  EXPECT_EQ(settings_snapshot(state()).token, "tok-1");
}

// Connections are served one at a time, so a stalled peer would hold up the real page if nothing
// cut it off.
TEST_F(Pairing, ASlowPeerIsCutOffAndTheNextOneServed) {
  const int port = start();
  const auto started = std::chrono::steady_clock::now();
  // The test keeps its side open while it waits for an answer, so only the listener's time limit
  // can end this connection.
  EXPECT_EQ(exchange(port, "POST /pair HTTP/1.1\r\nOrigin: "), "") << "a head that stops arriving";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  // Trickling bytes keeps no connection past its budget.
  std::thread trickle([port] {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    std::error_code ec;
    // Up to 40 bytes at 50 ms apart would last about 2 s, longer than the 1,500 ms allowed below.
    // Each byte starts a new read timeout, so the connection's budget has to end it; the write
    // error after the close ends this loop.
    for (int i = 0; i < 40 && !ec; ++i) {
      asio::write(socket, asio::buffer("x", 1), ec);
      std::this_thread::sleep_for(50ms);
    }
  });
  // Gives the trickling peer time to connect first, so that the post below has to queue behind it.
  std::this_thread::sleep_for(50ms);
  const auto second = std::chrono::steady_clock::now();
  EXPECT_EQ(status_of(post(port, "AB!")), "HTTP/1.1 400 Bad Request");
  EXPECT_LT(std::chrono::steady_clock::now() - second, 1500ms);
  trickle.join();
}

TEST_F(Pairing, ANewerSignInTheDeadlineOrATypedCodeEndTheListener) {
  const int first = start();
  const int second = start();
  // The second socket is bound before the generation moves on, so the first still holds its port
  // at that moment.
  EXPECT_NE(first, second);
  EXPECT_TRUE(stops(first));
  // The probes find the newer listener open for the whole 200 ms: only the older one was ended.
  EXPECT_FALSE(stops(second, 200ms));

  EXPECT_FALSE(pair_code(app, "bad code!"));
  EXPECT_TRUE(stops(second)) << "also for a malformed code";

  const int waiting = start();
  // The refusal comes after the socket is open and the generation raised, so this failed start
  // ends the earlier listener as well.
  host.refuse_addresses("немає браузера");
  Status refused = start_pairing(app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Не вдалося відкрити браузер: немає браузера");
  EXPECT_TRUE(stops(waiting)) << "the generation moved on all the same";
  EXPECT_TRUE(stops(opened_port())) << "the new socket is closed";
  host.refuse_addresses(std::nullopt);

  // A file address is no page of the site, so the start fails before the host is asked to open it;
  // the unchanged count of operations shows that.
  change([](PersistedSettings& s) { s.site_url = "file:///home/player"; });
  const std::size_t ops = host.operations().size();
  Status not_a_site = start_pairing(app);
  ASSERT_FALSE(not_a_site);
  EXPECT_EQ(not_a_site.error(), "Не вдалося відкрити браузер: bad address");
  EXPECT_EQ(host.operations().size(), ops) << "nothing reaches the opener";
  change([&](PersistedSettings& s) { s.site_url = site.url(); });

  // The loop reads its deadline once at the start, so the shorter one must be set before the
  // listener begins.
  state().site_timings.pairing_deadline = 300ms;
  const int late = start();
  EXPECT_TRUE(stops(late, 2s));
  EXPECT_TRUE(host.events().empty()) << "stopping tells the page nothing";
}

// A browser's Origin header holds no path, so the listener must compare with the site's origin and
// not the configured address. The path still counts for the page that is opened and for the
// exchange, and its final slash is not doubled.
TEST_F(Pairing, ASiteAddressWithAPathTakesTheOriginBrowsersSend) {
  change([&](PersistedSettings& s) { s.site_url = site.url() + "/ua/"; });
  const int port = start();
  EXPECT_EQ(host.operations().back(), "open_address " + site.url() + "/ua/launcher?port=" + std::to_string(port));
  EXPECT_EQ(status_of(post(port, "ABCD")), "HTTP/1.1 200 OK");
  ASSERT_TRUE(stops(port));
  EXPECT_EQ(site.requests()[0].path, "/ua/api/launcher/pair");
}

TEST_F(Pairing, AFailedExchangeThroughTheBrowserSendsPairError) {
  site.answer(FakeSite::kPair, {400, "{}"});
  const int port = start();
  // The page gets 200 although the site will refuse the code, because the answer goes out before
  // the exchange.
  EXPECT_EQ(status_of(post(port, "ABCD")), "HTTP/1.1 200 OK");
  EXPECT_TRUE(stops(port));
  EXPECT_EQ(events("pair-error"),
            (std::vector<std::string>{R"("Код не підійшов або застарів. Візьми новий на сайті")"}));
  // A failed pairing must not bring the window forward.
  for (const std::string& op : host.operations()) EXPECT_FALSE(op.ends_with("_window")) << op;
  EXPECT_FALSE(settings_snapshot(state()).token);
}

TEST_F(Pairing, ATypedCodeSavesTheSignInAndAnswersOnlyItsCaller) {
  // Starts from a lost sign-in, so the checks below show that pairing replaces the token and
  // clears `auth_lost`.
  change([](PersistedSettings& s) { s.token_unknown = true; });
  state().relay.lock()->auth_lost = true;
  EXPECT_EQ(call("pair_code", R"({"code":" ab-12 "})"), R"({"name":"Олена","avatar":null,"handle":"olena"})");
  const PersistedSettings saved = settings_snapshot(state());
  EXPECT_EQ(saved.token, "tok-1");
  EXPECT_EQ(saved.user, (User{"Олена", std::nullopt, "olena"}));
  EXPECT_FALSE(saved.install_id) << "pairing makes no install id";
  EXPECT_EQ(credentials.stored({"zornivel-launcher", "site-token"}), "tok-1");
  EXPECT_EQ(slurp(config_path()).find("tok-1"), std::string::npos) << "the token lives in the credential store only";
  EXPECT_NE(slurp(config_path()).find("Олена"), std::string::npos);
  EXPECT_FALSE(state().relay.copy().auth_lost);
  // The user goes back as the call's answer, so there is no `paired` event; the one event is the
  // status refresh.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"relay"}));
  EXPECT_NE(site.requests(FakeSite::kPair)[0].body.find(R"("code":"ab-12","install_id":null)"), std::string::npos);

  site.answer(FakeSite::kPair, {500, "{}"});
  EXPECT_EQ(call("pair_code", R"({"code":"ABCD"})"), R"(error: "Сайт відповів 500 Internal Server Error")");
  EXPECT_EQ(call("pair_code", R"({"code":"AB_CD"})"), R"(error: "Код має вигляд ABCD-EFGH")");
  // The two are the successful exchange and the one answered with 500; "AB_CD" failed the check
  // before the request was built.
  EXPECT_EQ(site.requests(FakeSite::kPair).size(), 2u) << "a malformed code is not sent";
  EXPECT_EQ(settings_snapshot(state()).token, "tok-1") << "a failure keeps the sign-in";
  // Still the single event from the success: a failed exchange returns before the status refresh.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"relay"}));
}

// A name is passed on with its outer spaces. HOSTNAME stands in only when COMPUTERNAME is absent
// or not valid UTF-8; a blank COMPUTERNAME leads straight to "ПК", as the third case shows.
TEST_F(Pairing, TheDeviceNameComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> computer;
    std::optional<std::string> host_name;
    std::string name;
  } cases[] = {
      {" Студія ", "linux-box", " Студія "},
      {std::nullopt, "linux-box", "linux-box"},
      {"  ", "linux-box", "ПК"},
      {std::nullopt, std::nullopt, "ПК"},
      {std::nullopt, "\t", "ПК"},
  };
  for (const Case& c : cases) {
    set_env("COMPUTERNAME", c.computer);
    set_env("HOSTNAME", c.host_name);
    EXPECT_EQ(device_name(), c.name) << c.computer.value_or("-") << c.host_name.value_or("-");
  }
}

}  // namespace
}  // namespace zv
