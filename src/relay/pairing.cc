/*
 * Trades a pairing code for a site token and stores the sign-in, with the code either passed in
 * directly or received over a small HTTP listener on the loopback address. Starting the browser
 * route opens the socket, moves the shared generation on, opens the page with the port and hands
 * the socket to a kept thread. That thread serves connections in turn until one yields a code,
 * then runs the same exchange as a typed code. The generation in the app's state ties the routes
 * together: whoever raises it ends the listener that holds an older number.
 */
#include "relay/pairing.h"

#include <chrono>
#include <span>
#include <thread>

#include "base/ascii.h"
#include "base/unicode.h"
#include "game/words.h"
#include "json/record.h"
#include "json/writer.h"
#include "platform/environment.h"
#include "relay/relay_status.h"
#include "relay/site.h"
#include "shell/app.h"
#include "shell/asio.h"

namespace zv {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The context must stay declared before the acceptor, which is built on it and has to be destroyed
// first.
struct PairingSocket {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

namespace {

constexpr std::size_t kReadPiece = 2'048;
constexpr std::string_view kBlankLine = "\r\n\r\n";

bool is_code_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Each line of the decoded head, a CR before its LF dropped.
template <class Visit>
void for_each_head_line(std::string_view head, Visit visit) {
  // The lines passed to `visit` are views into this local copy, so a visitor that keeps one must
  // copy it, as `head_field` does.
  const std::string text = utf8_lossy(head);
  std::string_view rest = text;
  while (true) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!visit(line) || end == std::string_view::npos) return;
    rest.remove_prefix(end + 1);
  }
}

// The trimmed value of the first header of that name (any ASCII case).
std::optional<std::string> head_field(std::string_view head, std::string_view name) {
  std::optional<std::string> value;
  for_each_head_line(head, [&](std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !equals_ignoring_ascii_case(trim_unicode_space(line.substr(0, colon)), name)) {
      // True means "go on to the next line"; the request line and headers of other names pass
      // through here.
      return true;
    }
    value = std::string(trim_unicode_space(line.substr(colon + 1)));
    return false;
  });
  return value;
}

// By hand: a leading "+" is allowed, a value past 2^64-1 is no number.
std::uint64_t parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161, a next digit of 5
    // gives the limit 1844674407370955161 and fits as 2^64-1; a digit of 6 lowers the limit to
    // ...160, so the result is 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

enum class ReadOutcome { Bytes, Closed, Failed };

// One read within the deadline, appended to the buffer.
ReadOutcome read_within(PairingSocket& socket, tcp::socket& peer, std::string& buffer, Clock::time_point deadline) {
  char piece[kReadPiece];
  std::error_code result = asio::error::timed_out;
  std::size_t got = 0;
  bool done = false;
  peer.async_read_some(asio::buffer(piece), [&](std::error_code ec, std::size_t n) {
    result = ec;
    got = n;
    done = true;
  });
  // A context that ran out of work stays stopped, and without the restart the next run would
  // return at once with the read unserved.
  socket.io.restart();
  socket.io.run_until(deadline);
  if (!done) {
    std::error_code ignored;
    // The handler writes to this function's locals through references, and the read fills `piece`.
    // It must therefore be cancelled and run to its end before the return, or it would touch a
    // dead stack frame later.
    peer.cancel(ignored);
    socket.io.restart();
    socket.io.run();  // the cancelled read's handler
    return ReadOutcome::Failed;
  }
  // Appended before the result is looked at, so the buffer holds whatever arrived even when the
  // peer has closed.
  buffer.append(piece, got);
  if (result == asio::error::eof) return ReadOutcome::Closed;
  return result ? ReadOutcome::Failed : ReadOutcome::Bytes;
}

void write_pairing_response(tcp::socket& peer, std::string_view status, std::string_view origin,
                            std::string_view body) {
  std::error_code ignored;
  const std::string bytes = pairing_response(status, origin, body);
  asio::write(peer, asio::buffer(bytes), ignored);  // continues partial writes
}

// Serves one connection; answers the code of a well-formed POST to /pair
// from the site's page. Every read ends by `budget`.
std::optional<std::string> serve_connection(PairingSocket& socket, tcp::socket& peer, const std::string& origin,
                                            Clock::time_point budget, std::chrono::milliseconds read_timeout) {
  // Worked out anew for each read: every read gets the full timeout, but none goes past the
  // connection's budget.
  auto read_deadline = [&] { return std::min(budget, Clock::now() + read_timeout); };
  std::string buffer;
  std::size_t head_end;
  while (true) {
    // A peer that closes before the blank line is dropped without an answer, just like one that
    // fails or runs out of time.
    if (read_within(socket, peer, buffer, read_deadline()) != ReadOutcome::Bytes) return std::nullopt;
    head_end = buffer.find(kBlankLine);
    if (head_end != std::string::npos) break;
    if (buffer.size() > kMaxPairingHead) return std::nullopt;
  }
  // The size check in the loop is skipped once the blank line is found, so a last piece can bring
  // a head that ends past the limit. This catches it.
  if (head_end > kMaxPairingHead) return std::nullopt;
  const std::string_view head = std::string_view(buffer).substr(0, head_end);
  // The cap is applied in 64 bits before the conversion, so a huge length cannot wrap to a small
  // one. A length of 5000 becomes 1,024.
  const std::size_t body_length =
      static_cast<std::size_t>(std::min<std::uint64_t>(pairing_content_length(head), kMaxPairingBody));
  const std::size_t body_start = head_end + kBlankLine.size();
  while (buffer.size() < body_start + body_length) {
    ReadOutcome read = read_within(socket, peer, buffer, read_deadline());
    if (read == ReadOutcome::Failed) return std::nullopt;
    // A body shorter than announced is not an error here; the request is built from the bytes that
    // came.
    if (read == ReadOutcome::Closed) break;
  }

  const LoopbackRequest request = parse_loopback_request(std::string_view(buffer).substr(0, head_end),
                                                         std::string_view(buffer).substr(body_start, body_length));
  // The browser's preflight is answered for whatever path or origin it names. The allowed origin
  // in the answer is still the site's, and the listener goes on waiting.
  if (request.method == "OPTIONS") {
    write_pairing_response(peer, "204 No Content", origin, "");
    return std::nullopt;
  }
  // The match is exact: "post", "/pair?x=1" or an origin with a slash at its end gets 404. The
  // test for an empty `origin` keeps an empty Origin header from matching a site address that
  // yielded none.
  if (request.method != "POST" || request.path != "/pair" || !request.origin || origin.empty() ||
      *request.origin != origin) {
    write_pairing_response(peer, "404 Not Found", origin, "");
    return std::nullopt;
  }
  std::optional<std::string> code = normalize_pair_code(request.body);
  // The page is answered before the exchange with the site, so 200 only says that the code is well
  // formed. A later refusal reaches the app through `pair-error`.
  write_pairing_response(peer, code ? "200 OK" : "400 Bad Request", origin, code ? "ok" : "bad code");
  return code;
}

}  // namespace

std::optional<std::string> normalize_pair_code(std::string_view text) {
  std::string code;
  // Joining comes before the length check, so white space does not count towards the 32: " ab
  // CD-12" becomes "abCD-12", 7 characters.
  for (std::string_view word : split_unicode_words(text)) code += word;
  if (code.empty() || code.size() > 32) return std::nullopt;
  for (char c : code) {
    if (!is_code_char(c)) return std::nullopt;
  }
  return code;
}

std::string device_name() {
  std::optional<std::string> name = platform::env_var("COMPUTERNAME");
  if (!name || !json::is_valid_utf8(*name)) name = platform::env_var("HOSTNAME");
  if (name && json::is_valid_utf8(*name) && !trim_unicode_space(*name).empty()) return *name;
  return "ПК";
}

PairOut deserialize_pair_out(json::Reader& r) {
  static constexpr json::RecordSpec<PairOut, 2> spec{
      "struct PairOut",
      "struct PairOut with 2 elements",
      {{
          {"token", true, [](json::Reader& in, PairOut& o) { o.token = in.read_string(); }},
          {"user", true, [](json::Reader& in, PairOut& o) { o.user = deserialize_user(in); }},
      }}};
  return json::read_record<PairOut>(r, spec);
}

std::string pair_request_body(std::string_view code, const std::optional<std::string>& install_id,
                              std::string_view name) {
  json::Document doc = json::Document::object();
  doc["code"] = code;
  doc["install_id"] = json::or_null(install_id);
  doc["name"] = name;
  return json::compact(doc);
}

Result<User> site_pair(const App& app, std::string_view code) {
  AppState& state = app.state();
  // The request works on a snapshot; the lock below is taken only to store the answer, not across
  // the network call.
  const PersistedSettings settings = settings_snapshot(state);
  std::optional<std::string> normalized = normalize_pair_code(code);
  if (!normalized) return fail(std::string(kMalformedCodeText));

  const std::string body = pair_request_body(*normalized, settings.install_id, device_name());
  Result<HttpResponse> answer = send_site_call(state, settings, {"POST", "/api/launcher/pair", body, std::nullopt});
  if (!answer) return fail(answer.error());
  // The site's 400 speaks about the code itself, so it gets its own text ahead of the general
  // message for other failures.
  if (answer->status == 400) return fail("Код не підійшов або застарів. Візьми новий на сайті");
  if (!answer->success()) return fail(site_status_message(answer->status));
  Result<PairOut> out = read_site_answer<PairOut>(answer->body, deserialize_pair_out);
  if (!out) return fail(site_unreadable_message(out.error()));

  {
    // The block ends the settings lock before the relay state is locked and the status refreshed.
    auto stored = state.settings.lock();
    set_token(*stored, out->token);
    stored->user = out->user;
    (void)persist_settings(*stored);
  }
  state.relay.lock()->auth_lost = false;
  refresh_relay_status(app);
  return out->user;
}

Result<User> pair_code(const App& app, std::string_view code) {
  // Raised before the code is looked at, so even a malformed one ends a waiting listener. The
  // listener itself calls `site_pair` and leaves the number alone.
  app.state().pairing_gen.fetch_add(1);
  return site_pair(app, code);
}

Status start_pairing(const App& app) {
  auto socket = std::make_unique<PairingSocket>();
  std::error_code ec;
  tcp::acceptor& acceptor = socket->acceptor;
  acceptor.open(tcp::v4(), ec);
  // Port 0 lets the system pick a free port, which `local_endpoint` then reports for the page's
  // address.
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor.listen(128, ec);
  // With a blocking accept the loop could not notice a stop, a newer generation or the deadline
  // while nobody connects.
  if (!ec) acceptor.non_blocking(true, ec);
  tcp::endpoint local;
  if (!ec) local = acceptor.local_endpoint(ec);
  if (ec) return fail("Не вдалося відкрити локальний порт: " + ec.message());

  const std::string base = site_base_url(settings_snapshot(app.state()).site_url);
  // `fetch_add` gives the old number, so adding 1 yields this listener's own. The failures below
  // come after it: they still end an earlier listener, and the new socket closes as `socket` goes
  // out of scope.
  const std::uint64_t generation = app.state().pairing_gen.fetch_add(1) + 1;
  const std::string page = base + "/launcher?port=" + std::to_string(local.port());
  // A setting that names no page of the site never reaches the system's opener.
  if (!is_openable_site_address(page)) return fail("Не вдалося відкрити браузер: bad address");
  if (Status opened = app.host().open_address(page); !opened) {
    return fail("Не вдалося відкрити браузер: " + opened.error());
  }
  PairingStart start{&app, site_origin(base), generation, std::move(socket)};
  // The lambda owns the start data and is mutable so that it can move the socket into the loop.
  app.keep_thread(StoppableThread(
      [start = std::move(start)](const StopSignal& stop) mutable { pairing_listener_loop(std::move(start), stop); }));
  return {};
}

std::uint64_t pairing_content_length(std::string_view head) {
  std::optional<std::string> value = head_field(head, "content-length");
  return value ? parse_unsigned(*value) : 0;
}

LoopbackRequest parse_loopback_request(std::string_view head, std::string_view body) {
  LoopbackRequest request;
  for_each_head_line(head, [&](std::string_view line) {
    std::size_t at = 0;
    auto word = [&] {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      const std::size_t start = at;
      while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
      return std::string(line.substr(start, at - start));
    };
    request.method = word();
    request.path = word();
    // Stops after the request line; its third word, the HTTP version, is not read.
    return false;
  });
  request.origin = head_field(head, "origin");
  request.body = utf8_lossy(body);
  return request;
}

std::string pairing_response(std::string_view status, std::string_view origin, std::string_view body) {
  std::string out;
  out.append("HTTP/1.1 ").append(status).append("\r\n");
  out.append("Access-Control-Allow-Origin: ").append(origin).append("\r\n");
  out.append("Access-Control-Allow-Methods: POST, OPTIONS\r\n");
  out.append("Access-Control-Allow-Headers: Content-Type\r\n");
  out.append("Access-Control-Allow-Private-Network: true\r\n");
  out.append("Content-Type: text/plain\r\n");
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("Connection: close\r\n\r\n");
  out.append(body);
  return out;
}

void pairing_listener_loop(PairingStart start, const StopSignal& stop) {
  const App& app = *start.app;
  AppState& state = app.state();
  const SiteTimings& timings = state.site_timings;
  const Clock::time_point deadline = Clock::now() + timings.pairing_deadline;
  PairingSocket& socket = *start.socket;
  // Checked between connections, so one already being served may finish within its budget even
  // after a newer sign-in begins.
  while (!stop.stop_requested() && Clock::now() < deadline && state.pairing_gen.load() == start.generation) {
    tcp::socket peer(socket.io);
    std::error_code ec;
    socket.acceptor.accept(peer, ec);
    if (ec) {
      // With no peer waiting, the non-blocking accept fails at once; the pause keeps the loop from
      // spinning.
      stop.wait_for(timings.pairing_poll);
      continue;
    }
    // A peer that trickles bytes is cut off after the connection's budget,
    // and never kept past the listener's own deadline.
    const Clock::time_point budget = std::min(deadline, Clock::now() + timings.pairing_connection_budget);
    std::optional<std::string> code =
        serve_connection(socket, peer, start.origin, budget, timings.pairing_read_timeout);
    // Closed before the exchange, so the page does not wait for the site's answer to see the
    // connection end.
    peer.close(ec);
    if (!code) continue;

    Result<User> user = site_pair(app, *code);
    if (user) {
      emit_paired(app, *user);
      app.host().show_window();
      app.host().focus_window();
    } else {
      (void)emit_text_event(app, "pair-error", user.error());
    }
    // Reached after a failed exchange too: one well-formed code uses up the listener, and another
    // try needs a new sign-in.
    break;
  }
  std::error_code ignored;
  socket.acceptor.close(ignored);
}

void emit_paired(const App& app, const User& user) { (void)emit_event(app, "paired", serialize_user(user)); }

}  // namespace zv
