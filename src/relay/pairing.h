// Pairing: a code that the site gives the signed-in player is exchanged for a
// site token and the account's user. The code is typed (`pair_code`) or
// posted by the site's page to a loopback listener that `start_pairing`
// opens beside the browser's sign-in page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/stop_signal.h"
#include "json/reader.h"
#include "shell/user.h"

namespace zv {

class App;

inline constexpr std::string_view kMalformedCodeText = "Код має вигляд ABCD-EFGH";
inline constexpr std::size_t kMaxPairingHead = 8'192;
inline constexpr std::size_t kMaxPairingBody = 1'024;

// The code without white space: 1 to 32 of A-Z, a-z, 0-9 and "-"; nothing
// otherwise.
std::optional<std::string> normalize_pair_code(std::string_view text);
// COMPUTERNAME, else HOSTNAME, unchanged; "ПК" when neither names anything.
std::string device_name();

// The site's answer to a pairing.
struct PairOut {
  std::string token;
  User user;
};
PairOut deserialize_pair_out(json::Reader& r);
// {"code", "install_id" (or null), "name"}.
std::string pair_request_body(std::string_view code, const std::optional<std::string>& install_id,
                              std::string_view name);

// The exchange: on success the token and user are saved, `auth_lost` is
// cleared and the status refreshed; otherwise nothing changes.
Result<User> site_pair(const App& app, std::string_view code);
// A typed code: ends any browser sign-in waiting, then the exchange.
Result<User> pair_code(const App& app, std::string_view code);

// Opens a loopback listener, then the site's sign-in page in the browser with
// its port, and starts the listener's thread.
Status start_pairing(const App& app);

// The loopback request, read from its head and body.
struct LoopbackRequest {
  std::string method;
  std::string path;
  std::optional<std::string> origin;
  std::string body;
};
// The Content-Length of a head: an unsigned decimal with an optional "+";
// anything else, a value past 2^64-1 and a head without it give 0.
std::uint64_t pairing_content_length(std::string_view head);
// The request of a head (the bytes before the blank line) and the body bytes.
LoopbackRequest parse_loopback_request(std::string_view head, std::string_view body);
// The whole answer: status line, the CORS headers for the origin, the body.
std::string pairing_response(std::string_view status, std::string_view origin, std::string_view body);

// The listener's start: the socket, open on 127.0.0.1, and what it serves.
struct PairingSocket;
struct PairingStart {
  const App* app = nullptr;
  std::string origin;  // of the site's pages
  std::uint64_t generation = 0;
  std::unique_ptr<PairingSocket> socket;
};
// Serves one connection at a time until the deadline, a newer generation, or
// the exchange that follows the first well-formed code; then closes the socket.
void pairing_listener_loop(PairingStart start, const StopSignal& stop = {});

// Sends `paired` with the user.
void emit_paired(const App& app, const User& user);

}  // namespace zv
