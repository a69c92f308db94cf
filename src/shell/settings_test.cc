/*
 * Follows the settings from text to disk: faults and defaults in reading, the exact text written,
 * the migration, the environment's addresses and the split of the token between file and
 * credential store. The reader, writer and migration tests work in memory. Those on SettingsFile
 * save into a temporary home with a fake credential store in place of the system's, which only the
 * last one puts back. Tests that expect the built-in addresses need ZORNIVEL_SITE and
 * ZORNIVEL_MANIFEST unset or blank.
 */
#include "shell/settings.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "platform/facility.h"
#include "platform/fake/credentials_fake.h"
#include "shell/files.h"
#include "support/temp_home.h"

namespace zv {
namespace {

// Repeats the key that settings.cc keeps to itself. The two must stay equal, or the checks would
// look at a different entry from the one the code writes.
const platform::CredentialKey kToken{"zornivel-launcher", "site-token"};

// Gives the fault's text, or "accepted" when nothing was thrown, so a text that should have been
// refused shows up as an ordinary mismatch.
std::string fault_of(std::string_view text) {
  try {
    read_settings(text);
  } catch (const json::Error& e) {
    return e.description();
  }
  return "accepted";
}

// Each text has one fault, and the message is compared word for word. 4294967296 is one more than
// a u32 can hold. The long array has 24 elements for 23 fields, so "extra" is what makes it fail.
TEST(SettingsReader, RefusesTheWholeFileOnAnyFault) {
  struct Case {
    std::string_view text;
    std::string_view fault;
  } cases[] = {
      {R"({"voting":false,"voting":true})", "duplicate field `voting`"},
      {R"({"voting":true} x)", "trailing characters"},
      {R"({"voting":true}{})", "trailing characters"},
      {R"({"site_url":null})", "invalid type: null, expected a string"},
      {R"({"hints":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"keys_v":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"keys_v":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"keys_v":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"components":{"voice":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"acks":{"voice":"vortex"}})", "invalid type: string \"vortex\", expected a sequence"},
      {R"({"workshop_off":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"user":{"name":"a","name":"b"}})", "duplicate field `name`"},
      {R"({"user":{"avatar":5}})", "invalid type: integer `5`, expected a string"},
      {R"(["C:\\Games", null, "https://x", "https://x/m", null, null, "IK_E", "IK_Q", 1, true, true,
         true, true, true, false, true, null, true, {}, {}, [], "beta", null, "extra"])",
       "trailing characters"},
      {"[]x", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"42", "invalid type: integer `42`, expected struct PersistedSettings"},
  };
  // The text is added to the message because all the cases fail at this same line.
  for (const auto& c : cases) EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
}

// An object and an array are both accepted, and whatever either leaves out keeps its default.
TEST(SettingsReader, FillsWhatIsMissingFromTheDefaults) {
  EXPECT_EQ(read_settings("{}"), default_settings());
  EXPECT_EQ(read_settings(" []\r\n"), default_settings());

  PersistedSettings expected = default_settings();
  expected.voting = false;
  EXPECT_EQ(read_settings(R"({"voting":false})"), expected);

  // Null is allowed for an optional field, and unknown keys are skipped with all they contain. A
  // key repeated inside a map is no fault, unlike a repeated field: the last value wins. The map
  // given replaces the default one whole, so "video" is gone from the result.
  PersistedSettings s = read_settings(R"({"game_dir":null,"keys_v":0,"components":{"voice":true,"voice":false},
      "other":{"nested":[1,2,{"x":null}]},"user":{"name":"Олена","extra":1}})");
  EXPECT_EQ(s.game_dir, std::nullopt);
  EXPECT_EQ(s.keys_v, 0u);
  EXPECT_EQ(s.components, (std::map<std::string, bool>{{"voice", false}}));
  EXPECT_EQ(s.user, (User{"Олена", std::nullopt, std::nullopt}));

  // Two elements fill the first two fields, `game_dir` and `store`; the fields after them keep
  // their defaults.
  PersistedSettings positional = read_settings(R"(["D:\\Games\\W3", "steam"])");
  EXPECT_EQ(positional.game_dir, R"(D:\Games\W3)");
  EXPECT_EQ(positional.store, "steam");
  EXPECT_EQ(positional.key_like, "IK_Equals");
}

// Compares the whole text, which fixes the order of the keys, the indentation, the escaping of
// quotes and backslashes, and that Cyrillic is written as it is. The token is set beforehand so
// that the null in the output means something.
TEST(SettingsWriter, WritesEveryKeyInOrderWithoutTheToken) {
  PersistedSettings s = default_settings();
  s.game_dir = R"(C:\Ігри\Witcher "3")";
  s.token = "secret";
  s.user = User{"Іван", std::nullopt, "ivan"};
  s.acks["voice"] = {"vortex", "workshop"};
  s.workshop_off = {"123"};
  const std::string text = settings_to_text(s);
  EXPECT_EQ(text, R"({
  "game_dir": "C:\\Ігри\\Witcher \"3\"",
  "store": null,
  "site_url": "https://zornivel.org.ua",
  "manifest_url": "https://zornivel.org.ua/launcher/manifest.json",
  "token": null,
  "user": {
    "name": "Іван",
    "avatar": null,
    "handle": "ivan"
  },
  "key_like": "IK_Equals",
  "key_dislike": "IK_Minus",
  "keys_v": 2,
  "hints": true,
  "pad": true,
  "voting": true,
  "autostart": true,
  "tray": true,
  "game_confirmed": false,
  "stats": true,
  "install_id": null,
  "auto_update": true,
  "components": {
    "video": true,
    "voice": true
  },
  "acks": {
    "voice": [
      "vortex",
      "workshop"
    ]
  },
  "workshop_off": [
    "123"
  ],
  "channel": "beta",
  "speech_before": null
})");
  // Everything but the token survives the round trip, so it is dropped from the original before
  // the records are compared.
  PersistedSettings back = read_settings(text);
  s.token.reset();
  EXPECT_EQ(back, s);
  EXPECT_NE(default_settings().manifest_url.find("/launcher/manifest.json"), std::string::npos);
  // An empty map and an empty list each stay on one line, without a break between the brackets.
  EXPECT_NE(settings_to_text(default_settings()).find("\"acks\": {},\n  \"workshop_off\": [],"), std::string::npos);
}

// The second row shows that trailing slashes do not hide the former address; the third, in
// capitals, is left alone because the comparison is exact. In the fourth row only the channel
// changes, which is enough for the answer true, and in the fifth nothing does.
TEST(SettingsMigration, ReplacesTheFormerAddressAndForcesBeta) {
  struct Case {
    std::string manifest_url;
    std::string channel;
    bool changed;
    std::string expected_url;
  } cases[] = {
      {std::string(kFormerManifestUrl), "beta", true, std::string(kDefaultManifestUrl)},
      {std::string(kFormerManifestUrl) + "//", "beta", true, std::string(kDefaultManifestUrl)},
      {"HTTPS://GITHUB.COM/brevok-studio/zornivel-witcher3-voice/releases/latest/download/manifest.json", "beta",
       false, "HTTPS://GITHUB.COM/brevok-studio/zornivel-witcher3-voice/releases/latest/download/manifest.json"},
      {std::string(kDefaultManifestUrl), "stable", true, std::string(kDefaultManifestUrl)},
      {std::string(kDefaultManifestUrl), "beta", false, std::string(kDefaultManifestUrl)},
  };
  for (const Case& c : cases) {
    PersistedSettings s = default_settings();
    s.manifest_url = c.manifest_url;
    s.channel = c.channel;
    EXPECT_EQ(migrate_settings(s), c.changed) << c.manifest_url << " " << c.channel;
    EXPECT_EQ(s.manifest_url, c.expected_url);
    EXPECT_EQ(s.channel, "beta");
  }
}

class DefaultServers : public testing::TempHome {};

TEST_F(DefaultServers, TheEnvironmentNamesTheSiteAndTheManifestInPlaceOfTheBuiltInOnes) {
  set_env("ZORNIVEL_SITE", "http://127.0.0.1:9");
  set_env("ZORNIVEL_MANIFEST", "http://127.0.0.1:9/m.json");
  // The text names the former address, so the manifest address can come from the environment only
  // through the migration. It has no `site_url`, so that one comes from the defaults.
  PersistedSettings s = read_settings(R"({"manifest_url":")" + std::string(kFormerManifestUrl) + R"("})");
  EXPECT_EQ(s.site_url, "http://127.0.0.1:9");
  EXPECT_TRUE(migrate_settings(s));
  EXPECT_EQ(s.manifest_url, "http://127.0.0.1:9/m.json");
  // An empty value and a lone space both count as not set, as does a variable that is removed.
  for (const char* blank : {"", " "}) {
    set_env("ZORNIVEL_SITE", blank);
    set_env("ZORNIVEL_MANIFEST", std::nullopt);
    EXPECT_EQ(default_settings().site_url, kDefaultSiteUrl);
    EXPECT_EQ(default_settings().manifest_url, kDefaultManifestUrl);
  }
}

class SettingsFile : public testing::TempHome {
 protected:
  // Declared before `installed`, which refers to it: members are destroyed in reverse order, so
  // the store outlives the reference.
  platform::FakeCredentialStore store;
  platform::ScopedFacility<platform::CredentialStore> installed{store};
};

// Starts from a file that still holds a token. The first save moves it to the store and writes
// null, so reading the file again finds none; only the credential handle gives it back.
TEST_F(SettingsFile, TheTokenMovesToTheCredentialStoreAndNeverBack) {
  PersistedSettings s = read_settings(R"({"token":"from-old-file"})");
  // persist_settings returns an error code, which is false on success.
  ASSERT_FALSE(persist_settings(s));
  EXPECT_EQ(store.stored(kToken), "from-old-file");
  EXPECT_EQ(read_settings(slurp(config_path())).token, std::nullopt);
  auto read = token_credential()->read();
  EXPECT_EQ(read.status, TokenCredential::ReadStatus::Found);
  EXPECT_EQ(read.token, "from-old-file");

  // A sign-out followed by a save deletes the entry.
  set_token(s, std::nullopt);
  ASSERT_FALSE(persist_settings(s));
  EXPECT_EQ(store.stored(kToken), std::nullopt);
  EXPECT_EQ(token_credential()->read().status, TokenCredential::ReadStatus::Missing);
  ASSERT_FALSE(persist_settings(s));  // deleting a missing entry is no error
}

// A token that the store refuses ends up in neither place, yet the save succeeds because the file
// itself was written.
TEST_F(SettingsFile, ARefusingStoreKeepsTheTokenOutOfTheFile) {
  store.refuse_writes = true;
  PersistedSettings s = default_settings();
  set_token(s, "t");
  ASSERT_FALSE(persist_settings(s));
  EXPECT_EQ(store.stored(kToken), std::nullopt);
  EXPECT_EQ(slurp(config_path()).find("\"t\""), std::string::npos);

  store.refuse_writes = false;
  // Writes are allowed again, so the length alone is the obstacle: 1,281 ASCII letters take 2,562
  // bytes, two over the limit.
  set_token(s, std::string(1281, 'x'));  // over the store's 2,560 bytes as UTF-16
  ASSERT_FALSE(persist_settings(s));
  EXPECT_EQ(store.stored(kToken), std::nullopt);
}

// Without a token in memory a save would delete the entry; the flag holds that back until
// set_token clears it.
TEST_F(SettingsFile, AnUnknownTokenIsNeverDeleted) {
  store.write(kToken, "kept");
  PersistedSettings s = default_settings();
  s.token_unknown = true;
  ASSERT_FALSE(persist_settings(s));
  EXPECT_EQ(store.stored(kToken), "kept");
  set_token(s, std::nullopt);  // an explicit sign-out does delete it
  ASSERT_FALSE(persist_settings(s));
  EXPECT_EQ(store.stored(kToken), std::nullopt);
}

TEST_F(SettingsFile, AFailedWriteKeepsThePreviousFile) {
  PersistedSettings s = default_settings();
  ASSERT_FALSE(persist_settings(s));
  const std::string before = slurp(config_path());
  // A directory standing at the temporary file's path makes the write fail before config.json is
  // touched.
  fs::create_directories(atomic_temp_path(config_path()));  // the temporary file cannot be written
  // Makes the new text differ from the old, so an unchanged file shows that nothing was written to
  // it.
  s.voting = false;
  EXPECT_TRUE(persist_settings(s));
  EXPECT_EQ(slurp(config_path()), before);
}

// The real Secret Service: runs where a session bus with an unlocked keyring exists.
TEST_F(SettingsFile, TheSystemCredentialStoreKeepsTheToken) {
  // Takes the place of the fixture's fake until this test ends.
  platform::ScopedFacility<platform::CredentialStore> system{platform::system_facility<platform::CredentialStore>()};
#ifndef _WIN32
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
#endif
  auto credential = token_credential();
  ASSERT_TRUE(credential);
  ASSERT_TRUE(credential->store("токен-1")) << "is the keyring unlocked?";
  auto read = credential->read();
  EXPECT_EQ(read.status, TokenCredential::ReadStatus::Found);
  EXPECT_EQ(read.token, "токен-1");
  // The longest token the store takes: 1,280 UTF-16 units, 2,560 bytes.
  std::string longest;
  // Each letter is one UTF-16 unit, so 1,280 of them reach the limit exactly and must still be
  // accepted.
  for (int i = 0; i < 1280; ++i) longest += "ж";
  Status longest_stored = credential->store(longest);
  ASSERT_TRUE(longest_stored) << longest_stored.error();
  EXPECT_EQ(credential->read().token, longest);
  ASSERT_TRUE(credential->remove());
  EXPECT_EQ(credential->read().status, TokenCredential::ReadStatus::Missing);
  // Removing a missing entry succeeds, as a save without a token needs it to.
  EXPECT_TRUE(credential->remove());
}

}  // namespace
}  // namespace zv
