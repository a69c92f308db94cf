/*
 * Turns the settings record into the text of config.json and back, and keeps the site token in the
 * system's credential store. Reading runs through one table of keys and writing through one
 * function that names the same keys in the same order, so the two must change together. A save
 * first brings the credential entry in line with the token in memory and then writes the file.
 * Reading the text does not consult the credential store: TokenCredential::read does that
 * separately, and after a failed read `token_unknown` must be set before the next save, or that
 * save deletes the entry.
 */
#include "shell/settings.h"

#include "base/log.h"
#include "json/record.h"
#include "json/writer.h"
#include "platform/credentials.h"
#include "platform/facility.h"
#include "shell/env_address.h"
#include "shell/files.h"

namespace zv {
namespace {

using json::Reader;
using S = PersistedSettings;

// Stops the build if an edit changes the address's length; migrate_settings recognises files that
// hold exactly this text.
static_assert(kFormerManifestUrl.size() == 95);

// Reading, storing and removing share this key. Under a changed key, tokens already stored would
// no longer be found.
const platform::CredentialKey kTokenKey{"zornivel-launcher", "site-token"};
// The store's limit on a secret, counted as UTF-16 bytes as Windows keeps it.
constexpr std::size_t kMaxTokenUtf16Bytes = 2560;

// Measures UTF-8 text as UTF-16 without converting it, and expects valid UTF-8. Continuation bytes
// add nothing, a lead byte from 0xF0 up stands for a surrogate pair and any other for one unit:
// "ж" has two bytes in UTF-8 and counts as 2, a four-byte emoji counts as 4.
std::size_t utf16_bytes(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) units += (c >= 0xF0) ? 2 : 1;
  }
  return units * 2;
}

// The order matters for reading too: a file that holds an array instead of an object fills the
// fields by position. The count in the type must match the number of entries.
constexpr json::RecordSpec<S, 23> kSettingsSpec{
    "struct PersistedSettings",
    "struct PersistedSettings with 23 elements",
    {{
        {"game_dir", false, [](Reader& r, S& s) { s.game_dir = json::read_optional_string(r); }},
        {"store", false, [](Reader& r, S& s) { s.store = json::read_optional_string(r); }},
        {"site_url", false, [](Reader& r, S& s) { s.site_url = r.read_string(); }},
        {"manifest_url", false, [](Reader& r, S& s) { s.manifest_url = r.read_string(); }},
        {"token", false, [](Reader& r, S& s) { s.token = json::read_optional_string(r); }},
        {"user", false,
         [](Reader& r, S& s) {
           // Peeking does not consume the null, so it has to be read before the next key.
           if (r.peek() == json::Kind::Null) {
             r.read_null();
             s.user.reset();
           } else {
             s.user = deserialize_user(r);
           }
         }},
        {"key_like", false, [](Reader& r, S& s) { s.key_like = r.read_string(); }},
        {"key_dislike", false, [](Reader& r, S& s) { s.key_dislike = r.read_string(); }},
        {"keys_v", false, [](Reader& r, S& s) { s.keys_v = r.read_u32(); }},
        {"hints", false, [](Reader& r, S& s) { s.hints = r.read_bool(); }},
        {"pad", false, [](Reader& r, S& s) { s.pad = r.read_bool(); }},
        {"voting", false, [](Reader& r, S& s) { s.voting = r.read_bool(); }},
        {"autostart", false, [](Reader& r, S& s) { s.autostart = r.read_bool(); }},
        {"tray", false, [](Reader& r, S& s) { s.tray = r.read_bool(); }},
        {"game_confirmed", false, [](Reader& r, S& s) { s.game_confirmed = r.read_bool(); }},
        {"stats", false, [](Reader& r, S& s) { s.stats = r.read_bool(); }},
        {"install_id", false, [](Reader& r, S& s) { s.install_id = json::read_optional_string(r); }},
        {"auto_update", false, [](Reader& r, S& s) { s.auto_update = r.read_bool(); }},
        {"components", false,
         [](Reader& r, S& s) { s.components = json::read_map<bool>(r, [](Reader& in) { return in.read_bool(); }); }},
        {"acks", false, [](Reader& r, S& s) { s.acks = json::read_map<std::vector<std::string>>(r, json::read_string_list); }},
        {"workshop_off", false, [](Reader& r, S& s) { s.workshop_off = json::read_string_list(r); }},
        {"channel", false, [](Reader& r, S& s) { s.channel = r.read_string(); }},
        {"speech_before", false, [](Reader& r, S& s) { s.speech_before = json::read_optional_string(r); }},
    }}};

// The keys appear in the file in the order they are assigned here.
json::Document settings_to_json(const S& s) {
  json::Document doc = json::Document::object();
  doc["game_dir"] = json::or_null(s.game_dir);
  doc["store"] = json::or_null(s.store);
  doc["site_url"] = s.site_url;
  doc["manifest_url"] = s.manifest_url;
  // Null even when a token is in memory; the key itself stays, so the file keeps its full set of
  // keys.
  doc["token"] = nullptr;
  doc["user"] = s.user ? serialize_user(*s.user) : json::Document(nullptr);
  doc["key_like"] = s.key_like;
  doc["key_dislike"] = s.key_dislike;
  doc["keys_v"] = s.keys_v;
  doc["hints"] = s.hints;
  doc["pad"] = s.pad;
  doc["voting"] = s.voting;
  doc["autostart"] = s.autostart;
  doc["tray"] = s.tray;
  doc["game_confirmed"] = s.game_confirmed;
  doc["stats"] = s.stats;
  doc["install_id"] = json::or_null(s.install_id);
  doc["auto_update"] = s.auto_update;
  // Made before the loop so that an empty map is written as `{}`; the loop alone would leave the
  // key out. The same holds for `acks` below.
  doc["components"] = json::Document::object();
  for (const auto& [id, on] : s.components) doc["components"][id] = on;
  doc["acks"] = json::Document::object();
  for (const auto& [id, kinds] : s.acks) doc["acks"][id] = kinds;
  doc["workshop_off"] = s.workshop_off;
  doc["channel"] = s.channel;
  doc["speech_before"] = json::or_null(s.speech_before);
  return doc;
}

// Returns a view into the caller's text, which must outlive it. Text made of slashes alone becomes
// empty.
std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

// The member initialisers of PersistedSettings call this, so a record built after the variable
// changes gets the new address.
std::string default_site_url() { return address_from_env("ZORNIVEL_SITE", kDefaultSiteUrl); }

std::string default_manifest_url() { return address_from_env("ZORNIVEL_MANIFEST", kDefaultManifestUrl); }

PersistedSettings default_settings() { return PersistedSettings{}; }

// A token in the text is accepted into the record; that is how one from an older file reaches the
// credential store at the next save.
PersistedSettings read_settings(std::string_view text) {
  return json::read_document<S>(text, [](Reader& r) {
    return json::read_record<S>(r, kSettingsSpec);
  });
}

std::string settings_to_text(const S& settings) { return json::pretty(settings_to_json(settings)); }

// A token in memory is stored, a known absence deletes the entry, and an unknown token leaves the
// entry alone. The answer speaks for the file only: a refusal by the credential store does not
// stop the write.
std::error_code persist_settings(const S& settings) {
  if (auto credential = token_credential()) {
    if (settings.token) {
      (void)credential->store(*settings.token);
    } else if (!settings.token_unknown) {
      // Each save without a token comes through here, even when the entry is already gone.
      if (Status removed = credential->remove(); !removed) {
        log_line("не вдалося видалити токен сайту зі сховища облікових даних: " + removed.error());
      }
    }
  }
  // If this write fails, the change to the credential entry above has already happened and stays.
  return write_atomic(config_path(), settings_to_text(settings));
}

// Changes the record only; saving it is left to the caller. Trailing slashes are ignored when the
// address is compared, but letter case is not.
bool migrate_settings(S& settings) {
  bool changed = false;
  if (trim_trailing_slashes(settings.manifest_url) == kFormerManifestUrl) {
    // Taken from the function and not the constant, so ZORNIVEL_MANIFEST also applies to a
    // migrated record.
    settings.manifest_url = default_manifest_url();
    changed = true;
  }
  if (settings.channel != "beta") {
    settings.channel = "beta";
    changed = true;
  }
  return changed;
}

// Clearing the flag is what lets the next save delete the entry after a sign-out; resetting
// `token` alone would leave the stored one in place.
void set_token(S& settings, std::optional<std::string> token) {
  settings.token = std::move(token);
  settings.token_unknown = false;
}

// Failed is kept apart from Missing because only a known absence may lead to a deletion.
TokenCredential::Read TokenCredential::read() const {
  platform::CredentialRead stored = platform::facility<platform::CredentialStore>().read(kTokenKey);
  switch (stored.status) {
    case platform::CredentialRead::Status::Found:
      // A damaged entry holds no token; replacing or deleting it loses nothing.
      if (stored.secret.empty() || !json::is_valid_utf8(stored.secret)) return {ReadStatus::Missing, {}};
      return {ReadStatus::Found, std::move(stored.secret)};
    case platform::CredentialRead::Status::Missing: return {ReadStatus::Missing, {}};
    case platform::CredentialRead::Status::Failed: break;
  }
  return {ReadStatus::Failed, {}};
}

// The limit is inclusive: 1,280 Cyrillic letters make exactly 2,560 bytes and pass, one more is
// refused before the store is called. An empty string from the store means success.
Status TokenCredential::store(const std::string& token) const {
  if (utf16_bytes(token) > kMaxTokenUtf16Bytes) return fail("token too long for the credential store");
  std::string error = platform::facility<platform::CredentialStore>().write(kTokenKey, token);
  if (!error.empty()) return fail(error);
  return {};
}

Status TokenCredential::remove() const {
  std::string error = platform::facility<platform::CredentialStore>().remove(kTokenKey);
  if (!error.empty()) return fail(error);
  return {};
}

// Making the handle does not contact the store, so a store that fails shows it only in read, store
// or remove.
std::optional<TokenCredential> token_credential() { return TokenCredential{}; }

}  // namespace zv
