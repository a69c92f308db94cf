/*
 * Runs the fetch and its checks against a real client and a local HTTP server, and compares the
 * exact messages. One table takes a document through every stage from status to channel, and
 * further tests cover completed components, broken connections and answers without an end. Several
 * expected messages hold columns counted in the documents built here, so the helpers' text and the
 * expected numbers have to change together.
 */
#include "release/manifest_fetch.h"

#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/temp_home.h"

namespace zv {
namespace {

using testing::LoopbackServer;

std::shared_ptr<HttpClient> make_client() {
  auto client = HttpClient::create(HttpClient::Options{});
  EXPECT_TRUE(client);
  return *client;
}

class BetaAddress : public testing::TempHome {};

// White space is meant in the Unicode sense: an ideographic space, a no-break space and a line
// separator together still count as blank. Bytes that are no UTF-8 also fall back to the built-in
// address. A value with something in it comes back untrimmed, its outer blanks included, and is
// not tested for being an address: "x" is returned as it is.
TEST_F(BetaAddress, TheVariableAsSetUnlessItIsBlank) {
  const std::string builtin(kBuiltinBetaManifestUrl);
  // Spelled out once more, so that a change of the constant has to be made knowingly in both
  // places.
  EXPECT_EQ(builtin, "https://zornivel.org.ua/launcher/beta/manifest.json");
  struct Case {
    std::optional<std::string> value;
    std::string address;
  } cases[] = {
      {std::nullopt, builtin},
      {"", builtin},
      {" \t\n ", builtin},
      {"\u3000\u00A0\u2028", builtin},
#ifndef _WIN32
      {"\xFF\xFE", builtin},  // Windows' environment holds UTF-16: bytes that are no UTF-8 cannot be set
#endif
      {"  http://127.0.0.1:9/beta.json ", "  http://127.0.0.1:9/beta.json "},
      {"x", "x"},
  };
  for (const Case& c : cases) {
    // One process can go through all the values because the address is not cached between calls.
    set_env("ZORNIVEL_BETA_MANIFEST", c.value);
    EXPECT_EQ(beta_manifest_url(), c.address) << c.value.value_or("(unset)");
  }
}

// An entry of 44 characters. The legacy document puts 24 before it and 2 after it, 70 in all,
// which is why a second document is reported at column 71.
constexpr std::string_view kFile = R"({"path":"a","size":1,"sha256":"h","url":"u"})";

// The arguments are pasted in unescaped. `files` is the inside of the array, entries parted by
// commas, and `extra` must begin with its own comma. Name, size and build are absent unless
// `extra` brings them, which leaves them for the checks to fill in.
std::string component(std::string_view id, std::string_view dir, std::string_view files, std::string_view extra = "") {
  return R"({"id":")" + std::string(id) + R"(","dir":")" + std::string(dir) + R"(","version":"2","files":[)" +
         std::string(files) + "]" + std::string(extra) + "}";
}

// One voice component more than a manifest may hold.
std::string components_past_limit() {
  // The first component stands outside the loop so that each later one can bring its comma. The
  // loop adds 16, making 17. Each is 103 characters long and the document opens with 29, so the
  // sixteenth ends at column 1692 and the comma after it is column 1693, where the reader's
  // message points.
  std::string list = component("voice", "modZornivel", kFile);
  for (std::size_t i = 0; i < kManifestLimits.components; ++i) list += "," + component("voice", "modZornivel", kFile);
  return list;
}

// Many documents break two rules at once, and the expected message shows which is tested first: a
// bad manifest build is named although a component's path is bad too, and an empty id is named
// before that component's bad build. Others sit just past an edge, such as a folder name of 65
// bytes where 64 are allowed, or parts of 2 bytes for a file of 3. A 204 passes as a status and
// fails only in the reader, as its body is empty.
TEST(ManifestFetch, AnswersEachStepWithItsMessage) {
  const std::string legacy = R"({"version":"1","files":[)" + std::string(kFile) + "]}";
  // `status` and `body` are what the server answers, while `beta` is what the caller asks for. The
  // two are independent: 403 and 404 get the beta's own message only when `beta` is true, and a
  // beta manifest is accepted on the release channel.
  struct Case {
    std::string_view what;
    int status;
    std::string body;
    bool beta;
    std::string message;  // empty: accepted
  } cases[] = {
      {"beta missing", 404, legacy, true, "Бета зараз недоступна"},
      {"beta forbidden", 403, legacy, true, "Бета зараз недоступна"},
      {"release missing", 404, legacy, false, "Сервер релізів відповів 404 Not Found"},
      {"release forbidden", 403, legacy, false, "Сервер релізів відповів 403 Forbidden"},
      {"beta server error", 500, legacy, true, "Сервер релізів відповів 500 Internal Server Error"},
      {"unknown status", 599, legacy, false, "Сервер релізів відповів 599 <unknown status code>"},
      {"not modified", 304, "", false, "Сервер релізів відповів 304 Not Modified"},
      {"empty body", 200, "", false, "Маніфест релізу пошкоджений: EOF while parsing a value at line 1 column 0"},
      {"no content", 204, "", false, "Маніфест релізу пошкоджений: EOF while parsing a value at line 1 column 0"},
      {"second document", 200, legacy + "{}", false,
       "Маніфест релізу пошкоджений: trailing characters at line 1 column 71"},
      {"byte-order mark", 200, "\xEF\xBB\xBF" + legacy, false,
       "Маніфест релізу пошкоджений: expected value at line 1 column 1"},
      {"more components than any release", 200,
       R"({"version":"1","components":[)" + components_past_limit() + "]}", false,
       "Маніфест релізу пошкоджений: more than 16 components at line 1 column 1693"},
      {"manifest build before component paths", 200,
       R"({"version":"1","build":"2026-11-08","components":[)" +
           component("voice", "modZornivel", R"({"path":"../a","size":1,"sha256":"h","url":"u"})") + "]}",
       false, "Маніфест релізу пошкоджений: збірка 2026-11-08"},
      {"top-level files before components", 200,
       R"({"version":"1","files":[{"path":"/x","size":1,"sha256":"h","url":"u"}],"components":[)" +
           component("voice", "bad dir", kFile) + "]}",
       false, "Небезпечний шлях у маніфесті: /x"},
      {"first component's path before second component's folder", 200,
       R"({"version":"1","components":[)" +
           component("voice", "modZornivel", R"({"path":"a\\..\\b","size":1,"sha256":"h","url":"u"})") + "," +
           component("video", "bad dir", kFile) + "]}",
       false, R"(Небезпечний шлях у маніфесті: a\..\b)"},
      {"component folder", 200, R"({"version":"1","components":[)" + component("video", std::string(65, 'd'), kFile) + "]}",
       false, "Неправильний компонент у маніфесті: video"},
      {"component build", 200,
       R"({"version":"1","components":[)" + component("voice", "modZornivel", kFile, R"(,"build":"x")") + "]}", false,
       "Маніфест релізу пошкоджений: збірка x"},
      {"component rule before its build", 200,
       R"({"version":"1","components":[)" + component("", "modZornivel", kFile, R"(,"build":"x")") + "]}", false,
       "Неправильний компонент у маніфесті: "},
      {"component files", 200,
       R"({"version":"1","components":[)" +
           component("voice", "modZornivel", R"({"path":"a","size":3,"sha256":"h","parts":[{"url":"p","size":2,"sha256":"x"}]})") +
           "]}",
       false, "Розмір частин не збігається з розміром a"},
      {"components without files", 200,
       R"({"version":"1","components":[)" + component("voice", "modZornivel", "") + "," +
           component("video", "modZornivelVideo", "") + "]}",
       false, "У маніфесті нема файлів"},
      {"components without files on a channel", 200,
       R"({"version":"1","channel":"stable","components":[)" + component("voice", "modZornivel", "") + "]}", false, ""},
      {"legacy without files", 200, R"({"version":"1","files":[]})", false, "У маніфесті нема файлів"},
      {"legacy", 200, legacy, false, ""},
      {"beta without a channel", 200, legacy, true, "Маніфест бети пошкоджений"},
      {"beta with a capital", 200, R"({"version":"1","channel":"Beta"})", true, "Маніфест бети пошкоджений"},
      {"beta with a blank", 200, R"({"version":"1","channel":" beta"})", true, "Маніфест бети пошкоджений"},
      {"beta", 200, R"({"version":"1","channel":"beta"})", true, ""},
      {"beta manifest on the release channel", 200, R"({"version":"1","channel":"beta"})", false, ""},
      {"server error with a good body", 500, R"({"version":"1","channel":"beta"})", false,
       "Сервер релізів відповів 500 Internal Server Error"},
  };
  LoopbackServer server;
  std::vector<std::string> targets;
  std::vector<std::string> agents;
  // The number in the path is the index into the table, so one route serves every case.
  server.routes().Get(R"(/case/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    targets.push_back(req.target);
    agents.push_back(req.get_header_value("User-Agent"));
    const Case& c = cases[std::stoul(req.matches[1])];
    res.status = c.status;
    // The cases with an empty body, 204 and 304 among them, get no content set.
    if (!c.body.empty()) res.set_content(c.body, "application/json");
  });
  auto client = make_client();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Result<Manifest> manifest = fetch_release_manifest(*client, server.url("/case/" + std::to_string(i)), c.beta);
    // Acceptance is compared as an empty message, so a document accepted by mistake shows up as a
    // mismatch as well.
    EXPECT_EQ(manifest ? "" : manifest.error(), c.message) << c.what;
  }
  // One request for each case: a failing status is not asked for a second time. The test has to
  // stop here on a mismatch, since the next lines index into both lists.
  ASSERT_EQ(targets.size(), std::size(cases));
  EXPECT_EQ(targets[3], "/case/3");
  EXPECT_EQ(agents[3], "ZornivelLauncher/0.3.2");
}

// Three components cover the ways of filling in. The first gives no name, size or build and gets
// all three; the second keeps its own size and build and gets its id as its name; the third has a
// name but no files, so its size remains 0.
TEST(ManifestFetch, CompletesComponentsFromTheManifestAndTheCatalogue) {
  LoopbackServer server;
  server.routes().Get("/launcher/beta/manifest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"3","channel":"beta","build":"20261108-1405","components":[)" +
                        component("voice", "modZornivel",
                                  R"({"path":"a","size":5,"sha256":"h","url":"u"},{"path":"b","size":7,"sha256":"h","url":"u"})") +
                        "," + component("extra", "modExtra", kFile, R"(,"size":99,"build":"20270101-0000")") + "," +
                        component("video", "modZornivelVideo", "", R"(,"name":"Ролики")") + "]}",
                    "application/json");
  });
  auto client = make_client();
  Result<Manifest> manifest = fetch_release_manifest(*client, server.url("/launcher/beta/manifest.json"), true);
  ASSERT_TRUE(manifest) << manifest.error();
  ASSERT_EQ(manifest->components.size(), 3u);
  const Component& voice = manifest->components[0];
  EXPECT_EQ(voice.name, "Озвучка гри");
  // The sum of its two files, 5 and 7.
  EXPECT_EQ(voice.size, 12u);
  EXPECT_EQ(voice.build, "20261108-1405");
  const Component& extra = manifest->components[1];
  EXPECT_EQ(extra.name, "extra");
  // A size that is given wins over the sum, which would be 1 here.
  EXPECT_EQ(extra.size, 99u);
  EXPECT_EQ(extra.build, "20270101-0000");
  const Component& video = manifest->components[2];
  EXPECT_EQ(video.name, "Ролики");
  EXPECT_EQ(video.size, 0u);

  // The checks run again on their own output, now with no build in the manifest or in the first
  // component. There is nothing to inherit, so the build stays absent and this is no failure.
  Manifest without_build = *manifest;
  without_build.build.reset();
  without_build.components[0].build.reset();
  Result<Manifest> checked = check_release_manifest(without_build, true);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->components[0].build, std::nullopt);
}

TEST(ManifestFetch, TransportAndBodyFailures) {
  auto client = make_client();
  // The server lives only inside the block; its address outlives it and then leads to a port where
  // it no longer listens.
  std::string closed;
  {
    LoopbackServer gone;
    closed = gone.url("/launcher/manifest.json");
  }
  // Only the beginning is compared, because what follows is the address and the transport's own
  // words.
  const std::string no_connection = "Немає зв'язку з сервером релізів: error sending request for url (";
  Result<Manifest> refused = fetch_release_manifest(*client, closed, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().substr(0, no_connection.size()), no_connection) << refused.error();
  // Text that is no address fails before any status exists, so even for the beta it is reported as
  // a missing connection.
  Result<Manifest> invalid = fetch_release_manifest(*client, "not an address", true);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().substr(0, no_connection.size()), no_connection) << invalid.error();

  // The answer promises 100 bytes and ends after 10.
  LoopbackServer server;
  // The first call writes the 10 bytes of {"version" and the next one gives up, so the head
  // arrives whole and the body does not.
  auto cut_short = [](int status) {
    return [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content_provider(100, "application/json", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        sink.write(R"({"version")", 10);
        return true;
      });
    };
  };
  server.routes().Get("/ok", cut_short(200));
  server.routes().Get("/error", cut_short(500));
  // The status was good and already known, so the message is the transport's own, without the
  // words about a missing connection.
  const std::string body_failure = "error reading response body for url (" + server.url("/ok") + "): ";
  Result<Manifest> broken = fetch_release_manifest(*client, server.url("/ok"), false);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().substr(0, body_failure.size()), body_failure) << broken.error();
  // The same broken body behind a 500: the head alone decides, and the body's failure is never
  // mentioned.
  Result<Manifest> failed = fetch_release_manifest(*client, server.url("/error"), false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Сервер релізів відповів 500 Internal Server Error");
}

// The answer is chunked and so announces no length; the bound can be noticed only by counting what
// arrives. The text would not parse either, so getting the bound's message also shows that the
// reader was not reached.
TEST(ManifestFetch, AnEndlessAnswerEndsAtTheBound) {
  auto client = make_client();
  LoopbackServer server;
  auto endless = [](int status) {
    return [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
        // One mebibyte, built once and sent again and again. The bound is 64 of them, so the
        // client must stop when the 65th begins to arrive; the provider itself ends at 128, which
        // keeps the test finite if the client does not stop.
        static const std::string piece = "[" + std::string((1 << 20) - 1, ' ');
        if (offset >= 2 * kMaxManifestBytes) return false;  // the client hangs up long before
        return sink.write(piece.data(), piece.size());
      });
    };
  };
  server.routes().Get("/ok", endless(200));
  server.routes().Get("/error", endless(503));
  Result<Manifest> endless_ok = fetch_release_manifest(*client, server.url("/ok"), false);
  ASSERT_FALSE(endless_ok);
  EXPECT_EQ(endless_ok.error(),
            "Маніфест релізу пошкоджений: " + answer_too_long(server.url("/ok"), kMaxManifestBytes));
  // A failing status is refused at the head, so this one is answered with its status and not with
  // the bound.
  Result<Manifest> endless_error = fetch_release_manifest(*client, server.url("/error"), false);
  ASSERT_FALSE(endless_error);
  EXPECT_EQ(endless_error.error(), "Сервер релізів відповів 503 Service Unavailable");
}

}  // namespace
}  // namespace zv
