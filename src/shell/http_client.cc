/*
 * Carries out blocking HTTP exchanges with libcurl. Each request borrows an easy handle from the
 * client's Shared state, points the callbacks at an Exchange on the stack, performs the transfer
 * and gives the handle back cleared. on_header starts the header list afresh at each status line;
 * on_body hands over the head before the first bytes, then collects the body up to a bound or
 * passes it to the caller's handler. The flags in Exchange tell a refusal by the caller or an
 * overlong body from a failure of the transfer itself.
 */
#include "shell/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <vector>

namespace zv {
namespace {

constexpr long kStreamBufferBytes = 512 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Line ends are cut only at the back, since libcurl hands over a header line with its CR LF. The
// result is a view into the caller's text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// One exchange: the easy handle's callbacks write into it.
struct Exchange {
  const HttpStreamHandler* handler = nullptr;
  HttpResponse response;
  bool head_sent = false;
  bool aborted = false;
  std::size_t max_body = 0;  // of a body collected in memory
  bool too_long = false;
  CURL* curl = nullptr;

  // Offers the head to on_head at most once: head_sent is set before the callback runs. It is
  // called with the first body bytes, or after a successful transfer that had none. False means
  // the caller refused the head.
  bool send_head() {
    if (head_sent) return true;
    head_sent = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    response.status = static_cast<int>(code);
    if (handler && handler->on_head && !handler->on_head(response)) aborted = true;
    return !aborted;
  }
};

// libcurl passes one complete header line, without a terminating zero. Returning anything but the
// full length would end the transfer, so a line without a colon, such as the blank one after the
// headers, is skipped quietly.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    exchange->response.headers.clear();  // a new answer: after a redirect or an interim 1xx
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    exchange->response.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                            std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view bytes(data, size * count);
  if (!exchange->send_head()) return CURL_WRITEFUNC_ERROR;
  if (!exchange->handler) {
    // The collected body never exceeds max_body, so the subtraction cannot wrap. With a bound of
    // 10 and 8 bytes held, a piece of 2 fits and a piece of 3 is refused before it is appended.
    if (bytes.size() > exchange->max_body - exchange->response.body.size()) {
      exchange->too_long = true;
      return CURL_WRITEFUNC_ERROR;
    }
    exchange->response.body.append(bytes);
  } else if (exchange->handler->on_data && !exchange->handler->on_data(bytes)) {
    exchange->aborted = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes.size();
}

struct CurlHeaders {
  curl_slist* list = nullptr;
  ~CurlHeaders() { curl_slist_free_all(list); }
};

}  // namespace

// The connection pool, name cache and TLS sessions, shared by every request,
// and the handles of finished requests, kept for the next ones: a new handle
// costs the library's machinery of its own (a socket pair among it).
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;
  std::vector<CURL*> idle;

  // The handles go first: curl_easy_reset leaves them attached to the share, and libcurl refuses
  // to clean up a share still in use.
  ~Shared() {
    for (CURL* curl : idle) curl_easy_cleanup(curl);
    if (share) curl_share_cleanup(share);
  }
  // Null when libcurl cannot make a handle. A new one is made only when none is idle, so their
  // number follows the most requests that ran at once.
  CURL* take_handle() {
    std::lock_guard hold(idle_mutex);
    if (idle.empty()) return curl_easy_init();
    CURL* curl = idle.back();
    idle.pop_back();
    return curl;
  }
  // Its options cleared; its connections stay in the shared pool.
  void give_back(CURL* curl) {
    // Cleared before it is listed, because another thread may take it from then on. This also
    // drops its pointers to stream()'s locals, such as the exchange and the error buffer.
    curl_easy_reset(curl);
    std::lock_guard hold(idle_mutex);
    idle.push_back(curl);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
};

Result<std::shared_ptr<HttpClient>> HttpClient::create(Options options) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail(curl_easy_strerror(global));
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (!shared->share) return fail("cannot create the connection pool");
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  // The raw pointer stays valid when the unique_ptr moves into the client: the Shared object
  // itself keeps its address.
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (CURLSHcode code = curl_share_setopt(shared->share, CURLSHOPT_SHARE, data); code != CURLSHE_OK) {
      return fail(curl_share_strerror(code));
    }
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), std::move(shared)));
}

HttpClient::HttpClient(Options options, std::unique_ptr<Shared> shared)
    : options_(std::move(options)), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  return stream(request, HttpStreamHandler{});
}

Result<HttpResponse> HttpClient::stream(const HttpRequest& request, const HttpStreamHandler& handler) const {
  CURL* curl = shared_->take_handle();
  if (!curl) return fail("error sending request for url (" + request.url + "): out of memory");
  Exchange exchange;
  exchange.curl = curl;
  // send() passes an empty handler: the body is then collected in memory.
  exchange.handler = (handler.on_head || handler.on_data) ? &handler : nullptr;
  exchange.max_body = request.max_body;

  CurlHeaders headers;
  for (const auto& [name, value] : request.headers) {
    headers.list = curl_slist_append(headers.list, (name + ": " + value).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options_.connect_timeout.count()));
  // No read may wait longer than the read time-out: fewer than one byte a
  // second over that long ends the transfer. There is no overall limit.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.read_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  // A streamed body (a download) is taken in large pieces: the default 16 KiB
  // costs a receive and a poll call for every one of them.
  if (exchange.handler && handler.on_data) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kStreamBufferBytes);
  if (request.body) {
    // libcurl keeps only a pointer to the body, so the request must stay unchanged until the
    // transfer ends. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  }
  // A POST with a body needs no custom word, and libcurl would keep one after a redirect, where a
  // plain POST becomes a GET on 301, 302 or 303.
  if (request.method != "GET" && !(request.method == "POST" && request.body)) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // Read before give_back(), which clears the handle. It stays 0 when no status line arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_OK) exchange.send_head();  // an answer without a body
  shared_->give_back(curl);

  // Tested ahead of the general failure, for which libcurl would report only a write error.
  if (exchange.too_long) return fail(answer_too_long(request.url, request.max_body));
  // An abort by the caller also ends with a write error but counts as success. Otherwise the
  // status picks the wording: a refused connection leaves 0 and is an error sending the request,
  // while a 200 whose body breaks off is an error reading it.
  if (code != CURLE_OK && !exchange.aborted) {
    std::string cause = detail[0] ? detail : curl_easy_strerror(code);
    if (status == 0) return fail("error sending request for url (" + request.url + "): " + cause);
    return fail("error reading response body for url (" + request.url + "): " + cause);
  }
  exchange.response.status = static_cast<int>(status);
  // A member of a local is not moved implicitly; without std::move the whole body would be copied.
  return std::move(exchange.response);
}

}  // namespace zv
