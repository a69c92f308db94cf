// The one HTTP client of the process (libcurl): every request carries the
// launcher's user agent; connecting may take 20 s, no read may wait longer
// than 60 s, and no request has an overall limit, so long downloads are never
// cut off. One client is shared by all threads and keeps one connection pool.
//
// Calls block their thread until the exchange ends: the task runtime runs them
// on its pool for blocking work.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zv {

// The most of a body send() holds in memory unless the request says
// otherwise: no answer of the site or the update feed comes near it.
inline constexpr std::size_t kMaxAnswerBytes = 1 << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Range", "bytes=10-"}
  std::optional<std::string> body;                           // sent as is, with its Content-Type header
  // Off for requests that carry a secret: a redirect must not take it elsewhere.
  bool follow_redirects = true;
  // send() only: a longer body fails the request as unreadable
  // (answer_too_long), before more of it is taken into memory.
  std::size_t max_body = kMaxAnswerBytes;
};

struct HttpResponse {
  int status = 0;
  // Response headers of the final answer (after redirects), names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view lower_case_name) const;
  // The Content-Length header's value; none when it is absent or not a number.
  std::optional<std::uint64_t> content_length() const;
  bool success() const { return status >= 200 && status <= 299; }
};

// Receives a streamed answer: the status and headers once, then the body in
// pieces. Either callback may answer false to abort the transfer.
struct HttpStreamHandler {
  std::function<bool(const HttpResponse& head)> on_head;
  std::function<bool(std::string_view bytes)> on_data;
};

// "200 OK", "418 I'm a teapot", "599 <unknown status code>".
std::string status_text(int status);

// "error reading response body for url (URL): the answer is longer than N
// bytes": the failure of a body over its bound.
std::string answer_too_long(std::string_view url, std::size_t limit);

class HttpClient {
 public:
  struct Options {
    std::string user_agent = "ZornivelLauncher/0.3.2";
    std::chrono::seconds connect_timeout{20};
    std::chrono::seconds read_timeout{60};
  };

  // Fails with the library's error when the client cannot be built.
  static Result<std::shared_ptr<HttpClient>> create(Options options);
  ~HttpClient();

  // The whole answer in memory. A failure without an answer is
  // "error sending request for url (URL): <cause>"; a body cut short,
  // stalled or longer than the request's max_body is "error reading response
  // body for url (URL): <cause>".
  Result<HttpResponse> send(const HttpRequest& request) const;

  // Streams the body to the handler. Answers the head (status and headers, no
  // body) when the transfer ended normally or a callback aborted it; failures
  // as send() describes them.
  Result<HttpResponse> stream(const HttpRequest& request, const HttpStreamHandler& handler) const;

  const Options& options() const { return options_; }

 private:
  struct Shared;
  explicit HttpClient(Options options, std::unique_ptr<Shared> shared);
  Options options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace zv
