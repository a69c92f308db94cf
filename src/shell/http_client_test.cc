/*
 * Tests the HTTP client over real connections to a LoopbackServer, whose routes each test sets up
 * for itself, and checks the status phrases and Content-Length parsing from tables without a
 * network. The routes echo what they received, cut an answer short, stall or send without end, so
 * that both sides of an exchange can be judged from the client's result. The time-out cases wait
 * in real time and depend on the margins between the server's sleeps and the client's limits.
 */
#include "shell/http_client.h"

#include <gtest/gtest.h>
#include <thread>

#include "support/loopback_server.h"

namespace zv {
namespace {

using testing::LoopbackServer;

// Each call builds a client with a pool of its own. The time-out is a parameter so that the
// stalling cases take about a second instead of a minute.
std::shared_ptr<HttpClient> make_client(std::chrono::seconds read_timeout = std::chrono::seconds(60)) {
  HttpClient::Options options;
  options.read_timeout = read_timeout;
  auto client = HttpClient::create(options);
  EXPECT_TRUE(client);
  return *client;
}

TEST(StatusText, GivesTheStandardReasonPhrase) {
  struct Case {
    int status;
    std::string_view text;
  } cases[] = {
      {200, "200 OK"},
      {203, "203 Non-Authoritative Information"},
      {206, "206 Partial Content"},
      {404, "404 Not Found"},
      {413, "413 Content Too Large"},
      {416, "416 Range Not Satisfiable"},
      {422, "422 Unprocessable Content"},
      {500, "500 Internal Server Error"},
      // Registered outside RFC 9110: their own registered phrases.
      {207, "207 Multi-Status"},
      {429, "429 Too Many Requests"},
      {451, "451 Unavailable For Legal Reasons"},
      {511, "511 Network Authentication Required"},
      // Listed as unused, or not registered at all.
      {306, "306 <unknown status code>"},
      {418, "418 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_text(c.status), c.text) << c.status;
}

// Digits alone count: leading zeros are accepted, while a sign, trailing letters or an empty value
// give none. The 20 nines exceed the largest 64-bit value, 18446744073709551615, and must not wrap
// into a smaller length.
TEST(ContentLength, IsADecimalNumberOrNone) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {"16777216", 16777216},
      {"0", 0},
      {"007", 7},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"12abc", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"99999999999999999999", std::nullopt},  // past 64 bits
  };
  for (const Case& c : cases) {
    HttpResponse head;
    // Another header comes first, so the lookup has to go by name and not by position.
    head.headers.emplace_back("etag", "\"1\"");
    if (c.header) head.headers.emplace_back("content-length", *c.header);
    EXPECT_EQ(head.content_length(), c.length) << c.header.value_or("(none)");
  }
}

TEST(HttpClient, SendsTheUserAgentAndHeadersAndReadsTheAnswer) {
  LoopbackServer server;
  // One answer shows both directions: the request's X-Probe comes back as a header and its user
  // agent as the body.
  server.routes().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Echo", req.get_header_value("X-Probe"));
    res.set_content(req.get_header_value("User-Agent"), "text/plain");
  });
  server.routes().Post("/post", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content(req.body + "|" + req.get_header_value("Content-Type"), "text/plain");
  });
  server.routes().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("/echo"));
  });
  auto client = make_client();

  auto answer = client->send({"GET", server.url("/echo"), {{"X-Probe", "bytes=5-"}}, std::nullopt});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "ZornivelLauncher/0.3.2");
  // The server wrote X-Echo; finding it as x-echo shows that names are stored in lower case.
  EXPECT_EQ(answer->header("x-echo"), "bytes=5-");

  auto posted = client->send({"POST", server.url("/post"), {{"Content-Type", "application/json"}}, "{\"a\":1}"});
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 201);
  // The type after the bar shows that the request's own Content-Type replaced the form type
  // libcurl gives a POST by default.
  EXPECT_EQ(posted->body, "{\"a\":1}|application/json");

  auto followed = client->send({"GET", server.url("/moved"), {}, std::nullopt});
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  // The body is that of /echo, so the redirect was followed, and the second request carried the
  // user agent too.
  EXPECT_EQ(followed->body, "ZornivelLauncher/0.3.2");
}

// A transfer that completes is a success for send(), whatever its status; callers have to ask
// success() themselves.
TEST(HttpClient, AnErrorStatusIsAnAnswerNotAFailure) {
  LoopbackServer server;
  server.routes().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("busy", "text/plain");
  });
  auto answer = make_client()->send({"GET", server.url("/gone"), {}, std::nullopt});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  EXPECT_FALSE(answer->success());
}

// The wording depends on whether a status had arrived when the transfer failed. Only the start of
// each message is compared, with rfind(prefix, 0) == 0, because the cause after it is libcurl's
// own text.
TEST(HttpClient, DescribesTransportAndBodyFailures) {
  std::string closed_url;
  {
    // The URL is taken while the server lives; the case relies on nothing listening there once the
    // scope has ended.
    LoopbackServer gone;
    closed_url = gone.url("/x");
  }
  auto refused = make_client()->send({"GET", closed_url, {}, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("error sending request for url (" + closed_url + "): ", 0), 0u) << refused.error();

  // Fails before any connection is made, because the client allows only http and https.
  auto bad = make_client()->send({"GET", "file:///etc/passwd", {}, std::nullopt});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("error sending request for url (file:///etc/passwd)", 0), 0u);

  LoopbackServer server;
  server.routes().Get("/short", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // ten bytes of a hundred, then the connection drops
      sink.write("0123456789", 10);
      return true;
    });
  });
  server.routes().Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(10, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("01234", 5);
      } else {
        // Longer than the one second the client is given below, so its time-out is due before the
        // server drops the connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return false;
      }
      return true;
    });
  });
  server.routes().Get("/silent", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));  // no answer at all meanwhile
    res.set_content("late", "text/plain");
  });
  auto cut = make_client()->send({"GET", server.url("/short"), {}, std::nullopt});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().rfind("error reading response body for url (" + server.url("/short") + "): ", 0), 0u)
      << cut.error();
  auto stalled = make_client(std::chrono::seconds(1))->send({"GET", server.url("/stall"), {}, std::nullopt});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().rfind("error reading response body", 0), 0u) << stalled.error();
  // The wait for the head is a read too.
  const auto asked = std::chrono::steady_clock::now();
  auto silent = make_client(std::chrono::seconds(1))->send({"GET", server.url("/silent"), {}, std::nullopt});
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().rfind("error sending request for url (" + server.url("/silent") + "): ", 0), 0u)
      << silent.error();
  // The bound lies between the one-second time-out and the server's four seconds: staying under it
  // shows that the client gave up by itself, with slack for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(3500));
}

// An answer that never ends (as far as any client will read): 1 MiB pieces
// until the client hangs up, or 256 MiB.
void serve_endless(httplib::Response& res) {
  // Chunked, so no Content-Length announces the size and the client has to count the bytes it
  // receives.
  res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
    static const std::string piece(1 << 20, ' ');
    // The upper end lets the server finish even if a client never stops reading.
    if (offset >= (256u << 20)) return false;
    return sink.write(piece.data(), piece.size());
  });
}

// Tries each bound at its edge: a body of exactly the bound is answered whole, one byte more is
// refused. With kMaxAnswerBytes that is 1048576 against 1048577 bytes, and a bound of 0 still
// admits an empty body.
TEST(HttpClient, AnAnswerInMemoryStopsAtItsBound) {
  LoopbackServer server;
  server.routes().Get("/endless", [](const httplib::Request&, httplib::Response& res) { serve_endless(res); });
  server.routes().Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'b'), "application/octet-stream");
  });
  auto client = make_client();
  struct Case {
    std::string path;
    std::size_t max_body;
    bool whole;  // answered whole, else refused as too long
  } cases[] = {
      {"/endless", kMaxAnswerBytes, false},
      {"/bytes/" + std::to_string(kMaxAnswerBytes), kMaxAnswerBytes, true},
      {"/bytes/" + std::to_string(kMaxAnswerBytes + 1), kMaxAnswerBytes, false},
      {"/bytes/10", 10, true},
      {"/bytes/11", 10, false},
      {"/bytes/0", 0, true},
  };
  // All rows use one client, so a row that follows a refused body also shows that the handle given
  // back still works.
  for (const Case& c : cases) {
    HttpRequest request{"GET", server.url(c.path), {}, std::nullopt};
    request.max_body = c.max_body;
    Result<HttpResponse> answer = client->send(request);
    if (c.whole) {
      ASSERT_TRUE(answer) << c.path << ": " << answer.error();
      // In the rows answered whole the body is exactly as long as the bound, so max_body serves as
      // the expected size.
      EXPECT_EQ(answer->body.size(), c.max_body) << c.path;
    } else {
      ASSERT_FALSE(answer) << c.path;
      EXPECT_EQ(answer.error(), answer_too_long(request.url, c.max_body));
    }
  }
  // The loop compares against the function's own result; this pins the text itself.
  EXPECT_EQ(answer_too_long("http://h/x", 5),
            "error reading response body for url (http://h/x): the answer is longer than 5 bytes");
}

// Covers a stream read to its end, one stopped by on_data and one refused by on_head. The last two
// still succeed, as the caller chose to stop.
TEST(HttpClient, StreamsTheBodyAndStopsWhenTheHandlerSaysSo) {
  LoopbackServer server;
  const std::string big(1 << 20, 'z');
  server.routes().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  auto client = make_client();

  int heads = 0;
  std::string received;
  HttpStreamHandler collect{[&](const HttpResponse& head) {
                              ++heads;
                              EXPECT_EQ(head.status, 200);
                              EXPECT_EQ(head.header("content-length"), std::to_string(big.size()));
                              return true;
                            },
                            [&](std::string_view bytes) {
                              received.append(bytes);
                              return true;
                            }};
  auto whole = client->stream({"GET", server.url("/big"), {}, std::nullopt}, collect);
  ASSERT_TRUE(whole) << whole.error();
  // The body arrives in several pieces, yet the head must be handed over once.
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(received, big);
  EXPECT_TRUE(whole->body.empty());

  std::size_t seen = 0;
  // Without on_head the head goes unannounced, but the handler still counts as streaming because
  // on_data is set.
  HttpStreamHandler stop_early{nullptr, [&](std::string_view bytes) {
                                 seen += bytes.size();
                                 return false;
                               }};
  auto stopped = client->stream({"GET", server.url("/big"), {}, std::nullopt}, stop_early);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 200);
  // The body is 1 MiB and the receive buffer half of that, so the first piece cannot hold it all.
  EXPECT_LT(seen, big.size());

  HttpStreamHandler refuse_head{[](const HttpResponse&) { return false; }, nullptr};
  EXPECT_TRUE(client->stream({"GET", server.url("/big"), {}, std::nullopt}, refuse_head));
}

// Each thread asks with its own number and counts only answers that return it, so an answer
// delivered to the wrong request lowers the total: 8 threads of 20 requests make 160.
TEST(HttpClient, IsSharedByConcurrentRequests) {
  LoopbackServer server;
  server.routes().Get("/n", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_param_value("i"), "text/plain");
  });
  auto client = make_client();
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int i = 0; i < 8; ++i) {
    // The thread's number is captured by value, because the loop goes on changing i while the
    // threads run.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) {
        auto answer = client->send({"GET", server.url("/n?i=" + std::to_string(i)), {}, std::nullopt});
        if (answer && answer->body == std::to_string(i)) ++right;
      }
    });
  }
  // Joined before the count is read and before the server and client, which the threads use by
  // reference, are destroyed.
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 160);
}

}  // namespace
}  // namespace zv
