// The settings record, its file config.json and the site token, which lives in
// the system's credential store and never in the file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"
#include "shell/user.h"

namespace zv {

inline constexpr std::string_view kDefaultSiteUrl = "https://zornivel.org.ua";
inline constexpr std::string_view kDefaultManifestUrl = "https://zornivel.org.ua/launcher/manifest.json";
// The defaults of `site_url` and `manifest_url`: ZORNIVEL_SITE and
// ZORNIVEL_MANIFEST when set and not blank (a test's own servers), else the
// built-in addresses above.
std::string default_site_url();
std::string default_manifest_url();
// Where releases were published before the project had its own site.
inline constexpr std::string_view kFormerManifestUrl =
    "https://github.com/brevok-studio/zornivel-witcher3-voice/releases/latest/download/manifest.json";

struct PersistedSettings {
  std::optional<std::string> game_dir;
  std::optional<std::string> store;
  std::string site_url = default_site_url();
  std::string manifest_url = default_manifest_url();
  std::optional<std::string> token;
  std::optional<User> user;
  std::string key_like = "IK_Equals";
  std::string key_dislike = "IK_Minus";
  std::uint32_t keys_v = 2;
  bool hints = true;
  bool pad = true;
  bool voting = true;
  bool autostart = true;
  bool tray = true;
  bool game_confirmed = false;
  bool stats = true;
  std::optional<std::string> install_id;
  bool auto_update = true;
  std::map<std::string, bool> components{{"video", true}, {"voice", true}};
  std::map<std::string, std::vector<std::string>> acks;
  std::vector<std::string> workshop_off;
  std::string channel = "beta";
  std::optional<std::string> speech_before;

  // Not stored. Set when the credential store could not be read at start-up:
  // the token is unknown rather than absent, so a save must not delete the
  // stored one. Signing out or in clears it (set_token).
  bool token_unknown = false;

  bool operator==(const PersistedSettings&) const = default;
};

PersistedSettings default_settings();

// Reads config.json's text; throws json::Error with its position on any fault.
PersistedSettings read_settings(std::string_view text);

// The file's bytes: the 23 keys in order, `token` always null.
std::string settings_to_text(const PersistedSettings& settings);

// Stores the token in the credential entry (or deletes the entry when there is
// none), then writes config.json atomically. The caller holds the settings lock.
std::error_code persist_settings(const PersistedSettings& settings);

// Replaces the former release address and forces the beta channel; answers
// whether anything changed.
bool migrate_settings(PersistedSettings& settings);

// The token in memory after a sign-in (a text) or a sign-out (nothing).
void set_token(PersistedSettings& settings, std::optional<std::string> token);

// The site token's credential entry.
class TokenCredential {
 public:
  enum class ReadStatus { Found, Missing, Failed };
  struct Read {
    ReadStatus status;
    std::string token;
  };

  Read read() const;
  Status store(const std::string& token) const;
  Status remove() const;
};

// The handle of the entry, or nothing when the store client cannot make it.
std::optional<TokenCredential> token_credential();

}  // namespace zv
