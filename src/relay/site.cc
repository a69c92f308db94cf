/*
 * Builds requests to the site, sends them on the shared HTTP client and turns failures into
 * Ukrainian text for the player. A call passes through address checks first, then gets its token
 * and body, and its answer is collected piece by piece under a size limit. The HTTP status is not
 * examined on the way, so callers must look at it themselves. One small address parser serves both
 * the web address check and the origin. The install id lives in the shared settings and is handled
 * under their lock.
 */
#include "relay/site.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/ascii.h"
#include "base/random.h"
#include "shell/app.h"
#include "shell/app_state.h"

namespace zv {
namespace {

struct Authority {
  std::string scheme;  // lower case
  std::string host;    // lower case, brackets kept around an IPv6 address
  std::string port;    // empty when none is given
};

// The scheme, host and port of an absolute address; nothing without "://".
std::optional<Authority> parse_authority(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Authority out{ascii_lower(url.substr(0, sep)), {}, {}};
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::size_t host_end;
  if (rest.starts_with('[')) {
    // The colons inside an IPv6 address are not port separators, so the host runs through the
    // closing bracket: "[::1]:80" gives "[::1]" and "80". Without a closing bracket the whole rest
    // is the host.
    host_end = rest.find(']');
    host_end = host_end == std::string_view::npos ? rest.size() : host_end + 1;
  } else {
    // With no colon find() gives npos, the largest value, so min() picks the full length.
    host_end = std::min(rest.find(':'), rest.size());
  }
  out.host = ascii_lower(rest.substr(0, host_end));
  if (host_end < rest.size() && rest[host_end] == ':') out.port = std::string(rest.substr(host_end + 1));
  if (out.host.empty()) return std::nullopt;
  return out;
}

bool is_default_port(const Authority& a) {
  return (a.scheme == "https" && a.port == "443") || (a.scheme == "http" && a.port == "80");
}

bool is_web_address(std::string_view url) {
  std::optional<Authority> a = parse_authority(url);
  return a && (a->scheme == "http" || a->scheme == "https");
}

}  // namespace

std::string site_origin(std::string_view base) {
  std::optional<Authority> a = parse_authority(base);
  if (!a) return {};
  std::string origin = a->scheme + "://" + a->host;
  if (!a->port.empty() && !is_default_port(*a)) origin += ":" + a->port;
  return origin;
}

void auth_bearer(HttpRequest& request, const std::string& token) {
  request.headers.emplace_back("Authorization", "Bearer " + token);
  request.follow_redirects = false;
}

std::string new_install_id() {
  std::array<std::uint64_t, 2> values{};
  fill_random(values.data(), sizeof values);
  // Two values of 16 digits each, zero-padded, and the terminating null that snprintf writes.
  std::array<char, 33> text{};
  std::snprintf(text.data(), text.size(), "%016llx%016llx", static_cast<unsigned long long>(values[0]),
                static_cast<unsigned long long>(values[1]));
  return std::string(text.data(), 32);
}

std::string ensure_install_id(AppState& state) {
  // Held from the check through the save to the copy returned, so no second caller can find the id
  // absent in between.
  auto settings = state.settings.lock();
  if (!settings->install_id) {
    settings->install_id = new_install_id();
    (void)persist_settings(*settings);
  }
  return *settings->install_id;
}

Task<bool> run_while_alive(TaskRuntime& runtime, std::shared_ptr<AppLifetime> life, std::function<void()> step) {
  return runtime.blocking([life = std::move(life), step = std::move(step)] {
    // The visit stays in scope until the step has returned. If none is granted, the step is
    // skipped and the task gives false.
    std::optional<AppLifetime::Visit> visit = life->enter();
    if (visit) step();
    return visit.has_value();
  });
}

std::string site_offline_message(std::string_view transport_error) {
  return "Немає зв'язку з сайтом: " + std::string(transport_error);
}

std::string site_unreadable_message(std::string_view detail) {
  return "Незрозуміла відповідь сайту: " + std::string(detail);
}

std::string site_status_message(int status) { return "Сайт відповів " + status_text(status); }

Result<HttpResponse> send_site_call(AppState& state, const PersistedSettings& settings, const SiteCall& call) {
  HttpRequest request;
  request.method = call.method;
  request.url = site_base_url(settings.site_url) + call.path;
  if (!is_web_address(request.url)) return fail(site_offline_message("builder error for url (" + request.url + ")"));
  if (call.token) {
    // The token goes where the site's pages may be opened: https, or plain
    // http to this computer.
    if (!is_openable_site_address(request.url)) {
      return fail(
          site_offline_message("builder error for url (" + request.url + "): the sign-in goes only over https"));
    }
    auth_bearer(request, *call.token);
  }
  if (call.body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = call.body;
  } else if (call.method == "POST") {
    request.body = "";                                 // announced by its length alone
    request.headers.emplace_back("Content-Type", "");  // an empty value: no such header
  }
  // Streamed, so that a failure after the answer's head is told from one
  // before it: the site did answer, but what it said cannot be read.
  bool answered = false;
  bool too_long = false;
  std::string body;
  HttpStreamHandler handler{
      [&](const HttpResponse&) { return answered = true; },
      [&](std::string_view bytes) {
        // The body never exceeds the limit, so the subtraction cannot wrap around. With a limit of
        // 100 and 90 bytes held, a piece of 10 is taken; one of 11 sets the flag and returns
        // false, with none of it appended.
        if (bytes.size() > request.max_body - body.size()) return !(too_long = true);
        body.append(bytes);
        return true;
      },
  };
  Result<HttpResponse> answer = state.http->stream(request, handler);
  // Tested before the stream's own result, so that an answer refused for its size is reported as
  // such, whatever the client returns for a stopped stream.
  if (too_long) return fail(site_unreadable_message(answer_too_long(request.url, request.max_body)));
  if (!answer) return fail(answered ? site_unreadable_message(answer.error()) : site_offline_message(answer.error()));
  answer->body = std::move(body);
  return answer;
}

}  // namespace zv
