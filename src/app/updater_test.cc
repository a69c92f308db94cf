#include "app/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "shell/files.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"

namespace zv {
namespace {

using testing::LoopbackServer;
namespace fs = std::filesystem;

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Key pairs and signatures made by Debian's minisign at test time.
class UpdaterTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign is not installed";
    ASSERT_EQ(sodium_init() >= 0, true);
  }

  // The Base64 of the public-key file, as the configuration holds it.
  std::string make_key(const std::string& name) {
    std::string cmd = "minisign -G -W -f -p " + (root() / (name + ".pub")).string() + " -s " +
                      (root() / (name + ".key")).string() + " >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return base64(slurp(root() / (name + ".pub")));
  }

  std::string sign(const std::string& key, std::string_view bytes, const std::string& trusted) {
    fs::path file = write("package", bytes);
    std::string cmd = "minisign -S -s " + (root() / (key + ".key")).string() + " -m " + file.string() + " -t '" +
                      trusted + "' -x " + (root() / "package.minisig").string() + " </dev/null >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return slurp(root() / "package.minisig");
  }

  Updater updater(const std::string& pubkey, std::vector<std::string> endpoints = {}) {
    auto http = HttpClient::create({});
    EXPECT_TRUE(http);
    return Updater(*http, UpdaterConfig{std::move(endpoints), pubkey, "passive"}, "0.3.2", root() / "ZornivelLauncher");
  }

  static UpdateOffer offer(std::string version, std::string signature) {
    UpdateOffer o;
    o.current_version = "0.3.2";
    o.version = std::move(version);
    o.signature = std::move(signature);
    return o;
  }
};

TEST_F(UpdaterTest, InstallsOnlyPackagesSignedByTheKeyForTheirNewerVersion) {
  const std::string key = make_key("release");
  const std::string other = make_key("other");
  const std::string package =
      "\x7f"
      "ELF new launcher";
  const std::string good = sign("release", package, "version:0.3.3 file:ZornivelLauncher");

  auto flip_in_line = [](std::string text, int line, std::size_t at) {
    std::size_t start = 0;
    for (int i = 0; i < line; ++i) start = text.find('\n', start) + 1;
    text[start + at] = text[start + at] == 'A' ? 'B' : 'A';
    return text;
  };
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
  std::string flipped_package = package;
  flipped_package[3] ^= 0x01;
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

TEST_F(UpdaterTest, ChecksTheFeedDownloadsWithProgressAndReplacesTheProgram) {
  const std::string key = make_key("release");
  const std::string package(200000, 'p');
  const std::string signature = sign("release", package, "version:0.4.0 file:ZornivelLauncher");
  LoopbackServer server;
  std::string feed = R"({"version":"v0.4.0","notes":"Нове","pub_date":"2026-12-01T10:00:00Z","platforms":{)"
                     R"("windows-x86_64":{"url":"x","signature":"eA=="},)"
                     R"("linux-x86_64":{"url":")" +
                     server.url("/pkg") + R"(","signature":")" + base64(signature) + R"("}}})";
  server.routes().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(feed, "application/json");
  });
  server.routes().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(package, "application/octet-stream");
  });
  fs::path program = write("ZornivelLauncher", "old program");
  ::chmod(program.c_str(), 0755);

  Updater up = updater(key, {server.url("/latest.json")});
  Result<std::optional<UpdateOffer>> checked = up.check();
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_TRUE(*checked);
  const UpdateOffer& o = **checked;
  EXPECT_EQ(o.version, "0.4.0");
  EXPECT_EQ(o.current_version, "0.3.2");
  EXPECT_EQ(o.body, "Нове");
  EXPECT_EQ(o.raw_json, feed);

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
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(atomic_temp_path(program)));
}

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
  Result<VerifiedPackage> downloaded = updater(key).download(o, {nullptr, nullptr, [&] { finished = true; }});
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "the update package was refused: the signature does not match the data");
  EXPECT_FALSE(finished);
  EXPECT_EQ(slurp(program), "old program");

  o.url = server.url("/missing");
  downloaded = updater(key).download(o, {});
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "the update package answered 404 Not Found");
}

TEST_F(UpdaterTest, InstallsRunOneAtATimeAndNeverTearTheProgram) {
  const std::string key = make_key("release");
  const std::string a(300000, 'a'), b(200000, 'b');
  const fs::path program = memory_folder() / "ZornivelLauncher";
  Updater up(*HttpClient::create({}), UpdaterConfig{{}, key, "passive"}, "0.3.2", program);
  Result<VerifiedPackage> package_a = up.verify(a, offer("0.4.0", sign("release", a, "version:0.4.0")));
  Result<VerifiedPackage> package_b = up.verify(b, offer("0.4.1", sign("release", b, "version:0.4.1")));
  ASSERT_TRUE(package_a && package_b);
  std::ofstream(program) << "old program";
  ::chmod(program.c_str(), 0755);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int round = 0; round < 300 && std::chrono::steady_clock::now() < deadline; ++round) {
    std::atomic<int> ready = 0;
    auto install = [&](const VerifiedPackage& package) {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      return up.install(package);
    };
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
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0777, 0755u);
  }
}

TEST_F(UpdaterTest, ASecondDownloadAndInstallWhileOneRunsIsRefused) {
  const std::string key = make_key("release");
  const std::string package(100000, 'p');
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  LoopbackServer server;
  server.routes().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    entered.set_value();
    released.wait();
    res.set_content(package, "application/octet-stream");
  });
  fs::path program = write("ZornivelLauncher", "old program");
  UpdateOffer o = offer("0.4.0", sign("release", package, "version:0.4.0"));
  o.url = server.url("/pkg");
  Updater up = updater(key);

  auto first = std::async(std::launch::async, [&] { return up.download_and_install(o, {}); });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Status second = up.download_and_install(o, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kUpdateBusy);
  release.set_value();
  Status installed = first.get();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(slurp(program), package);
}

TEST_F(UpdaterTest, AFailedReplaceTellsItsCause) {
  const std::string key = make_key("release");
  Updater up(*HttpClient::create({}), UpdaterConfig{{}, key, "passive"}, "0.3.2", root() / "program");
  write("program/inside", "a folder where the program should be");
  Result<VerifiedPackage> package = up.verify("new", offer("0.4.0", sign("release", "new", "version:0.4.0")));
  ASSERT_TRUE(package) << package.error();
  Status installed = up.install(*package);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "cannot replace " + (root() / "program").string() + ": Is a directory");
  EXPECT_FALSE(fs::exists(root() / "program.zornivel-tmp"));
}

TEST(UpdateFeed, OffersOnlyNewerVersions) {
  auto feed = [](std::string version) {
    return R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":"u","signature":"eA=="}}})";
  };
  EXPECT_TRUE(*read_update_feed(feed("0.3.3"), "0.3.2"));
  EXPECT_FALSE(*read_update_feed(feed("0.3.2"), "0.3.2"));
  EXPECT_FALSE(*read_update_feed(feed("0.3.1"), "0.3.2"));
  EXPECT_FALSE(*read_update_feed(feed("0.3.2-beta.1"), "0.3.2"));
  EXPECT_EQ(read_update_feed(feed("latest"), "0.3.2").error(), "the update feed's version is not a version: latest");
  EXPECT_EQ(read_update_feed(R"({"version":"0.4.0","platforms":{}})", "0.3.2").error(),
            "the update feed has no package for linux-x86_64");
  EXPECT_EQ(read_update_feed(R"({"version":"0.4.0"})", "0.3.2").error(),
            "the update feed is not valid: missing field `platforms` at line 1 column 19");
}

TEST(UpdateFeed, ComparesSemanticVersions) {
  struct Case {
    std::string a, b;
    std::optional<int> order;
  };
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
  std::optional<std::string> file = base64_decode(app_context().updater.pubkey);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->starts_with("untrusted comment: minisign public key"));
  EXPECT_TRUE(read_minisign_key(*file));
  EXPECT_FALSE(read_minisign_key("not a key"));
}

}  // namespace
}  // namespace zv
