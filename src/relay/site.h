// What every call to the project's site shares: the address under the site's
// base address, the shared HTTP client, the bearer token, the install id, the
// judging of an answer and the texts the calls produce.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/reader.h"
#include "json/record.h"
#include "relay/site_address.h"
#include "shell/http_client.h"
#include "shell/task_runtime.h"

namespace zv {

class AppLifetime;
struct AppState;
struct PersistedSettings;

// One step of a periodic site task on the blocking pool, run only while the
// application handle lives; answers whether it did. (A plain function, so no
// lambda stands in a coroutine's co_await.)
Task<bool> run_while_alive(TaskRuntime& runtime, std::shared_ptr<AppLifetime> life, std::function<void()> step);

// What a browser sends as `Origin` for pages of the site: scheme://host[:port]
// in lower case, without a path and without the scheme's default port; empty
// when the address names no host.
std::string site_origin(std::string_view base);
// Adds "Authorization: Bearer <token>" and keeps the request from following a
// redirect, which could carry the token to another host.
void auth_bearer(HttpRequest& request, const std::string& token);

// 32 lowercase hexadecimal digits from the system's random source.
std::string new_install_id();
// The stored install id; one is made and saved only when none is held, so two
// callers racing for it end with the same id.
std::string ensure_install_id(AppState& state);

std::string site_offline_message(std::string_view transport_error);
std::string site_unreadable_message(std::string_view detail);
// "Сайт відповів 500 Internal Server Error".
std::string site_status_message(int status);

struct SiteCall {
  std::string method;
  std::string path;                 // "/api/launcher/me"
  std::optional<std::string> body;  // JSON
  std::optional<std::string> token;
};

// Sends the call to the site of the settings on the shared client. A failure
// is the player's text: no connection (site_offline_message: an address the
// client cannot use, a token it may not carry there, no answer), or an answer
// whose body could not be read whole (site_unreadable_message: cut short, or
// longer than any answer of the site).
Result<HttpResponse> send_site_call(AppState& state, const PersistedSettings& settings, const SiteCall& call);

// Reads an answer's whole body as one record; a failure is the description
// that site_unreadable_message() words.
template <class T, class Read>
Result<T> read_site_answer(std::string_view body, Read read) {
  try {
    return json::read_document<T>(body, read);
  } catch (const json::Error& e) {
    return fail("error decoding response body: " + std::string(e.what()));
  }
}

}  // namespace zv
