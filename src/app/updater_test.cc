/*
 * Takes the updater from feed to replaced program, with a loopback HTTP server as the update host
 * and key pairs of the test's own to sign the packages. An offer comes out of the feed or is built
 * by hand; downloading it yields a verified package only if the signature holds, and installing
 * that package replaces the program file. A fixture holds the signing keys, and a key must be made
 * before anything is signed with it. The last tests need no fixture: they try feed reading,
 * version comparison and the minisign format directly.
 */
#include "app/updater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#endif

#include "shell/files.h"
#include "support/loopback_server.h"
#include "support/minisign_signer.h"
#include "support/temp_home.h"

namespace zv {
namespace {

using testing::base64;
using testing::LoopbackServer;
using testing::MinisignSigner;
namespace fs = std::filesystem;

// Rights a program has on Linux: everyone may run it.
constexpr fs::perms kProgramRights = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec;

// googletest builds a new fixture for each test, so no key or offer carries over from one test to
// the next.
class UpdaterTest : public testing::TempHome {
 protected:
  // The Base64 of the public-key file, as the configuration holds it.
  std::string make_key(const std::string& name) { return base64(keys_[name].public_key_file()); }

  // at() throws for a name that make_key has not made yet. With operator[] a misspelt name would
  // quietly sign with a new key that no updater knows.
  std::string sign(const std::string& key, std::string_view bytes, const std::string& trusted) {
    return keys_.at(key).sign(bytes, trusted);
  }

  // The updater is told that it runs 0.3.2 and that its program is ZornivelLauncher in the test's
  // folder. Endpoints may stay empty where a test brings its own offer and never calls check().
  Updater updater(const std::string& pubkey, std::vector<std::string> endpoints = {}) {
    auto http = HttpClient::create({});
    EXPECT_TRUE(http);
    return Updater(*http, UpdaterConfig{std::move(endpoints), pubkey, "passive"}, "0.3.2", root() / "ZornivelLauncher");
  }

  // Leaves url empty, which is enough for verify(); a test that downloads has to set it first.
  static UpdateOffer offer(std::string version, std::string signature) {
    UpdateOffer o;
    o.current_version = "0.3.2";
    o.version = std::move(version);
    o.signature = std::move(signature);
    return o;
  }

 private:
  // make_key's operator[] default-constructs a signer the first time a name is used and finds the
  // same one afterwards, so one name is one key pair for the whole test.
  std::map<std::string, MinisignSigner> keys_;
};

// Each refused row departs from the good one in a single respect, and the exact message shows
// which check refused it. A row that failed for another reason would therefore not pass unnoticed.
TEST_F(UpdaterTest, InstallsOnlyPackagesSignedByTheKeyForTheirNewerVersion) {
  const std::string key = make_key("release");
  const std::string other = make_key("other");
  // The literal is in two pieces because a hexadecimal escape takes in every hex digit after it,
  // and the E of ELF is one.
  const std::string package =
      "\x7f"
      "ELF new launcher";
  // The version stands inside the trusted comment, which is signed too. That ties a package to one
  // version: the row offering these same bytes as 0.4.0 must be refused.
  const std::string good = sign("release", package, "version:0.3.3 file:ZornivelLauncher");

  auto flip_in_line = [](std::string text, int line, std::size_t at) {
    std::size_t start = 0;
    for (int i = 0; i < line; ++i) start = text.find('\n', start) + 1;
    text[start + at] = text[start + at] == 'A' ? 'B' : 'A';
    return text;
  };
  // Both version texts are 13 characters long. The row offers 0.3.4 to match the edit, so the
  // version check has nothing to object to and only the global signature can refuse it.
  std::string edited_comment = good;
  edited_comment.replace(edited_comment.find("version:0.3.3"), 13, "version:0.3.4");

  struct Case {
    std::string what;
    std::string pubkey;
    std::string bytes;
    std::string signature;
    std::string version;
    std::string error;  // empty: verifies
  };
  // Index 3 is the F of ELF, which becomes G; the length stays the same.
  std::string flipped_package = package;
  flipped_package[3] ^= 0x01;
  // The packages for 0.3.1 and 0.3.2 are properly signed for just the version offered, which
  // leaves the comparison with the running 0.3.2 as the one reason to refuse them.
  const std::vector<Case> cases = {
      {"good", key, package, good, "0.3.3", ""},
      {"a flipped byte in the package", key, flipped_package, good, "0.3.3",
       "the update package was refused: the signature does not match the data"},
      {"a flipped byte in the signature", key, package, flip_in_line(good, 1, 30), "0.3.3",
       "the update package was refused: the signature does not match the data"},
      {"an edited trusted comment", key, package, edited_comment, "0.3.4",
       "the update package was refused: the trusted comment does not match its signature"},
      {"a flipped global signature", key, package, flip_in_line(good, 3, 20), "0.3.3",
       "the update package was refused: the trusted comment does not match its signature"},
      {"another key", other, package, good, "0.3.3",
       "the update package was refused: the signature was made with another key"},
      {"offered under another version", key, package, good, "0.4.0",
       "the update package was refused: its signature is not for version 0.4.0"},
      {"an older version", key, package, sign("release", package, "version:0.3.1"), "0.3.1",
       "the update package was refused: 0.3.1 is not newer"},
      {"the running version", key, package, sign("release", package, "version:0.3.2"), "0.3.2",
       "the update package was refused: 0.3.2 is not newer"},
      {"not a signature", key, package, "hello", "0.3.3",
       "the update package was refused: the signature is not a minisign signature"},
  };
  for (const Case& c : cases) {
    Result<VerifiedPackage> verified = updater(c.pubkey).verify(c.bytes, offer(c.version, c.signature));
    if (c.error.empty()) {
      ASSERT_TRUE(verified) << c.what << ": " << verified.error();
      EXPECT_EQ(verified->bytes(), package);
    } else {
      ASSERT_FALSE(verified) << c.what;
      EXPECT_EQ(verified.error(), c.error) << c.what;
    }
  }
}

// Follows one update the whole way: check, download, install. The program file is looked at before
// and after the install, since a download alone must leave it untouched.
TEST_F(UpdaterTest, ChecksTheFeedDownloadsWithProgressAndReplacesTheProgram) {
  const std::string key = make_key("release");
  const std::string package(200000, 'p');
  const std::string signature = sign("release", package, "version:0.4.0 file:ZornivelLauncher");
  LoopbackServer server;
  // The feed names a second platform whose entry must be passed over. Its version is written
  // v0.4.0 but the offer has to say 0.4.0, and the signature is the whole minisign file in Base64.
  std::string feed = R"({"version":"v0.4.0","notes":"Нове","pub_date":"2026-12-01T10:00:00Z","platforms":{)"
                     R"("another-system":{"url":"x","signature":"eA=="},")" +
                     std::string(kUpdatePlatform) + R"(":{"url":")" + server.url("/pkg") + R"(","signature":")" +
                     base64(signature) + R"("}}})";
  server.routes().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(feed, "application/json");
  });
  server.routes().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(package, "application/octet-stream");
  });
  fs::path program = write("ZornivelLauncher", "old program");
  fs::permissions(program, kProgramRights);
  // Read back from the file instead of taken from kProgramRights, because a system may keep only
  // some of the bits, as Windows does.
  const fs::perms rights = fs::status(program).permissions();

  Updater up = updater(key, {server.url("/latest.json")});
  Result<std::optional<UpdateOffer>> checked = up.check();
  ASSERT_TRUE(checked) << checked.error();
  // Two layers: the Result tells whether the check worked, and the optional inside it is empty
  // when there is nothing newer.
  ASSERT_TRUE(*checked);
  const UpdateOffer& o = **checked;
  EXPECT_EQ(o.version, "0.4.0");
  EXPECT_EQ(o.current_version, "0.3.2");
  EXPECT_EQ(o.body, "Нове");
  EXPECT_EQ(o.raw_json, feed);

  // The second callback gets the size of each piece, not a running total, so the sum has to reach
  // the 200000 bytes that the first one announced.
  std::optional<std::uint64_t> announced;
  std::size_t received = 0;
  bool finished = false;
  Result<VerifiedPackage> downloaded =
      up.download(o, {[&](std::optional<std::uint64_t> n) { announced = n; }, [&](std::size_t n) { received += n; },
                      [&] { finished = true; }});
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(announced, package.size());
  EXPECT_EQ(received, package.size());
  EXPECT_TRUE(finished);
  EXPECT_EQ(slurp(program), "old program");  // nothing written before install

  ASSERT_TRUE(up.install(*downloaded));
  EXPECT_EQ(slurp(program), package);
  EXPECT_EQ(fs::status(program).permissions(), rights);
  // The new program is staged under a temporary name, which must not be left behind.
  EXPECT_FALSE(fs::exists(atomic_temp_path(program)));
}

// The served bytes are as long as the signed ones, 16 characters each, so no length check could
// catch the swap; only the signature can.
TEST_F(UpdaterTest, ATamperedDownloadNeverReachesTheProgram) {
  const std::string key = make_key("release");
  const std::string signature = sign("release", "the real package", "version:0.4.0");
  LoopbackServer server;
  server.routes().Get("/pkg", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("the evil package", "application/octet-stream");
  });
  fs::path program = write("ZornivelLauncher", "old program");
  UpdateOffer o = offer("0.4.0", signature);
  o.url = server.url("/pkg");
  bool finished = false;
  // The finish callback must stay silent for a refused package. The two progress callbacks are
  // null, which download() has to accept.
  Result<VerifiedPackage> downloaded = updater(key).download(o, {nullptr, nullptr, [&] { finished = true; }});
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "the update package was refused: the signature does not match the data");
  EXPECT_FALSE(finished);
  EXPECT_EQ(slurp(program), "old program");

  // No route exists for this path, so the server answers 404, and the error must name that answer
  // and not a bad signature.
  o.url = server.url("/missing");
  downloaded = updater(key).download(o, {});
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "the update package answered 404 Not Found");
}

// Two installs race in every round. Either may be refused as busy, but at least one must succeed,
// and the program must then be one of the packages whole. The packages differ in both letter and
// length, so a mixture of the two would match neither.
TEST_F(UpdaterTest, InstallsRunOneAtATimeAndNeverTearTheProgram) {
  const std::string key = make_key("release");
  const std::string a(300000, 'a'), b(200000, 'b');
  const fs::path program = memory_folder() / "ZornivelLauncher";
  // Built by hand because the fixture's helper would put the program under root(), not in this
  // folder.
  Updater up(*HttpClient::create({}), UpdaterConfig{{}, key, "passive"}, "0.3.2", program);
  Result<VerifiedPackage> package_a = up.verify(a, offer("0.4.0", sign("release", a, "version:0.4.0")));
  Result<VerifiedPackage> package_b = up.verify(b, offer("0.4.1", sign("release", b, "version:0.4.1")));
  ASSERT_TRUE(package_a && package_b);
  std::ofstream(program) << "old program";
  fs::permissions(program, kProgramRights);
  const fs::perms rights = fs::status(program).permissions();

  // The deadline is read only between rounds, so a slow machine runs fewer rounds but finishes
  // each one it begins.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int round = 0; round < 300 && std::chrono::steady_clock::now() < deadline; ++round) {
    // Each side counts itself in and spins until the other has arrived, which makes the two
    // installs overlap as closely as the scheduler allows.
    std::atomic<int> ready = 0;
    auto install = [&](const VerifiedPackage& package) {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      return up.install(package);
    };
    // std::launch::async matters: a deferred call would not start until get(), while the call
    // below spins waiting for it forever. std::cref hands over the package itself, as std::async
    // would otherwise copy it.
    auto first = std::async(std::launch::async, install, std::cref(*package_a));
    Status second = install(*package_b);
    Status other = first.get();
    for (const Status& s : {second, other}) {
      if (!s) {
        ASSERT_EQ(s.error(), kUpdateBusy) << "round " << round;
      }
    }
    ASSERT_TRUE(second || other) << "round " << round;
    const std::string now = slurp(program);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": a torn program of " << now.size() << " bytes";
    ASSERT_EQ(fs::status(program).permissions(), rights) << "round " << round;
  }
}

// The server's handler holds the first download open, so the second call is sure to meet one that
// is still running, without relying on timing.
TEST_F(UpdaterTest, ASecondDownloadAndInstallWhileOneRunsIsRefused) {
  const std::string key = make_key("release");
  const std::string package(100000, 'p');
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  LoopbackServer server;
  server.routes().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    // A promise can be set only once and throws the second time, so this handler serves a single
    // request. The refused call must give up before it reaches the server.
    entered.set_value();
    released.wait();
    res.set_content(package, "application/octet-stream");
  });
  fs::path program = write("ZornivelLauncher", "old program");
  UpdateOffer o = offer("0.4.0", sign("release", package, "version:0.4.0"));
  o.url = server.url("/pkg");
  Updater up = updater(key);

  auto first = std::async(std::launch::async, [&] { return up.download_and_install(o, {}); });
  // Only when the request has arrived is the first call known to be under way; without this wait
  // the second call might get in first and be the one that runs.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Status second = up.download_and_install(o, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kUpdateBusy);
  // Must come before first.get(): the handler waits for this signal, and the first call waits for
  // the handler.
  release.set_value();
  Status installed = first.get();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(slurp(program), package);
}

// The program's path is a folder with a file in it, which a file cannot replace. The install must
// fail with the system's own reason and clear away its temporary file.
TEST_F(UpdaterTest, AFailedReplaceTellsItsCause) {
  const std::string key = make_key("release");
  Updater up(*HttpClient::create({}), UpdaterConfig{{}, key, "passive"}, "0.3.2", root() / "program");
  write("program/inside", "a folder where the program should be");
  Result<VerifiedPackage> package = up.verify("new", offer("0.4.0", sign("release", "new", "version:0.4.0")));
  ASSERT_TRUE(package) << package.error();
  Status installed = up.install(*package);
  ASSERT_FALSE(installed);
#ifdef _WIN32
  const std::error_code cause(ERROR_ACCESS_DENIED, std::system_category());  // MoveFileExW onto a folder
#else
  // What POSIX rename() reports when a file is to take the name of an existing folder.
  const std::error_code cause = std::make_error_code(std::errc::is_a_directory);
#endif
  EXPECT_EQ(installed.error(), "cannot replace " + (root() / "program").string() + ": " + cause.message());
  EXPECT_FALSE(fs::exists(root() / "program.zornivel-tmp"));
}

TEST(UpdateFeed, OffersOnlyNewerVersions) {
  auto feed = [](std::string version) {
    return R"({"version":")" + version + R"(","platforms":{")" + std::string(kUpdatePlatform) +
           R"(":{"url":"u","signature":"eA=="}}})";
  };
  // The star takes the optional out of the Result, so false here means that the feed was read well
  // but offers nothing newer. 0.3.2-beta.1 is such a case, since a pre-release ranks below its own
  // release.
  EXPECT_TRUE(*read_update_feed(feed("0.3.3"), "0.3.2"));
  EXPECT_FALSE(*read_update_feed(feed("0.3.2"), "0.3.2"));
  EXPECT_FALSE(*read_update_feed(feed("0.3.1"), "0.3.2"));
  EXPECT_FALSE(*read_update_feed(feed("0.3.2-beta.1"), "0.3.2"));
  EXPECT_EQ(read_update_feed(feed("latest"), "0.3.2").error(), "the update feed's version is not a version: latest");
  EXPECT_EQ(read_update_feed(R"({"version":"0.4.0","platforms":{}})", "0.3.2").error(),
            "the update feed has no package for " + std::string(kUpdatePlatform));
  // Column 19 is the closing brace, the last of the text's 19 characters, where the object ends
  // without the field.
  EXPECT_EQ(read_update_feed(R"({"version":"0.4.0"})", "0.3.2").error(),
            "the update feed is not valid: missing field `platforms` at line 1 column 19");
}

TEST(UpdateFeed, ComparesSemanticVersions) {
  struct Case {
    std::string a, b;
    std::optional<int> order;
  };
  // Number parts compare as numbers, so 0.10.0 is above 0.9.9 and beta.10 above beta.2. In a
  // pre-release a word ranks above a number, and build metadata does not count. A missing part, a
  // leading zero or an empty pre-release makes the text no version at all, and the pair then has
  // no order.
  const std::vector<Case> cases = {
      {"0.3.2", "0.3.2", 0},
      {"v0.3.3", "0.3.2", 1},
      {"0.10.0", "0.9.9", 1},
      {"1.0.0-beta", "1.0.0", -1},
      {"1.0.0-beta.2", "1.0.0-beta.10", -1},
      {"1.0.0-alpha", "1.0.0-1", 1},
      {"1.0.0+build", "1.0.0", 0},
      {"1.0", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt},
      {"1.0.0-", "1.0.0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_semver(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(Minisign, ReadsTheConfiguredKey) {
  // The configuration holds the whole public-key file in Base64, comment line included, so it is
  // decoded once before it is parsed.
  std::optional<std::string> file = base64_decode(app_context().updater.pubkey);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->starts_with("untrusted comment: minisign public key"));
  EXPECT_TRUE(read_minisign_key(*file));
  EXPECT_FALSE(read_minisign_key("not a key"));
}

// A key pair and a signature Debian's minisign 0.11 made for this test alone
// (`minisign -G -W`, `minisign -S -t …`): the signer of the tests above writes
// what the program writes, and the program's own signature verifies.
TEST(Minisign, TheTestsSignerWritesWhatTheMinisignProgramWrites) {
  const std::string secret_key_file =
      "untrusted comment: minisign encrypted secret key\n"
      "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAqqBevRCEIMzeQvt0bctuNWOOOTO5yxJsjM32SU7X"
      "19Ek5234LXnbb1sm9QBJCckpTbP+vy6dy2/EFqQUeaA0xpsAcq9sw0xpAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";
  const std::string public_key_file =
      "untrusted comment: minisign public key CC208410BD5EA0AA\n"
      "RWSqoF69EIQgzFsm9QBJCckpTbP+vy6dy2/EFqQUeaA0xpsAcq9sw0xp\n";
  const std::string signature_file =
      "untrusted comment: signature from minisign secret key\n"
      "RUSqoF69EIQgzJ3xuyahOhL4cQ5/kDy0351KWTnigr/N+1QXNgmQOLr6WTw1ALnIVFUs0Y4O+9hPf//U7bFh0y/GbqhXrh1o/As=\n"
      "trusted comment: version:1.2.3 file:ZornivelLauncher\n"
      "ZZCDZVaWjXcxuzFhvJqR4wUv62diH9ab2lXaJvuR07WLv7u5jXV7SIEKyAO6q4blE1kUdwmSrf6zob5cnbc6Cw==\n";
  const std::string message = "a package signed by the minisign program";
  const std::string trusted = "version:1.2.3 file:ZornivelLauncher";

  std::optional<MinisignSigner> signer = MinisignSigner::from_secret_key_file(secret_key_file);
  ASSERT_TRUE(signer);
  EXPECT_EQ(signer->public_key_file(), public_key_file);
  // Comparing byte for byte works because Ed25519 signatures are deterministic: the same key and
  // message give the same signature each time.
  EXPECT_EQ(signer->sign(message, trusted), signature_file);
  Result<MinisignKey> key = read_minisign_key(public_key_file);
  ASSERT_TRUE(key) << key.error();
  // Success answers with the trusted comment's text, without its prefix.
  Result<std::string> verified = verify_minisign(message, signature_file, *key);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(*verified, trusted);
}

}  // namespace
}  // namespace zv
