// The install engine end to end: the launcher started as the player starts
// it, driven through its commands as the page drives it, against the test
// release server.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/statvfs.h>
#endif

#include <atomic>
#include <cstdio>

#include "base/os_error.h"
#include "base/sha256.h"
#include "install/patch.h"
#include "platform/file_digest.h"
#include "platform/files.h"
#include "release/stamp.h"
#include "support/running_launcher.h"
#include "support/test_release.h"

namespace zv::testing {
namespace {

// This path is relative to the game folder, so it lies outside the mod's own folder under mods.
// The tests expect it and the mod's uapc.w3speech to be one and the same file after an install.
const std::string kUaLink = "content/content0/uapc.w3speech";

// SetUp loads the server with the content of two components, and each test publishes a manifest
// over them, starts the launcher, has it fetch the manifest and then applies it. The voice and
// video members serve as templates: tests copy and alter them to describe a later release, and
// compare the installed files with the originals.
class InstallEndToEnd : public RunningLauncher {
 protected:
  void SetUp() override {
    RunningLauncher::SetUp();
    confirm_game(server);
    write("game/content/a.bundle", "0123456789abcdefghij");
    // The order of voice.files matters, since tests pick entries by index: 0 to 19 are the text
    // files, 20 is the patched bank and 21 the assembled file. Text file i has 500 + i bytes made
    // from seed i, so f7.txt is test_bytes(507, 7).
    voice = make_component("voice", "modZornivel", "1.0", {});
    for (int i = 0; i < 20; ++i) {
      voice.files.push_back(served_file(server, "content/f" + std::to_string(i) + ".txt", test_bytes(500 + i, i)));
    }
    voice.files.push_back(patched_bank());
    voice.files.push_back(assembled_file());
    // Summed only once the bank and the assembled file are in the list, so that they count too.
    voice.size = total_size(voice.files);
    const std::string movie = test_bytes(300'000, 99);
    FileEntry clip = served_file(server, "content/intro.usm", movie);
    // The clip is to come in parts, so its whole-file address is dropped, while its size and hash
    // still describe the joined movie. The parts of 100,000 and 200,000 bytes add up to its
    // 300,000 and carry hashes of their own.
    clip.url.reset();
    clip.parts = std::vector<Part>{{server.put("/parts/1", movie.substr(0, 100'000)), 100'000,
                                    sha256_hex(movie.substr(0, 100'000))},
                                   {server.put("/parts/2", movie.substr(100'000)), 200'000,
                                    sha256_hex(movie.substr(100'000))}};
    video = make_component("video", "modZornivelVideo", "1.0", {clip});
  }

  // The game's Polish bank with line 1 spoken anew, through a patch.
  FileEntry patched_bank() {
    const std::string patch = make_patch(R"({"entries":[{"id":"0x00000001","wave":[0,4]}]})", "UKR1");
    // The patch is applied to a scratch copy, which leaves the game's bank as the source the
    // launcher will patch. The result gives the size and hash that the manifest entry promises.
    const fs::path scratch = write("scratch/bank", slurp(game / kGameBank));
    EXPECT_TRUE(apply_bank_patch(write("scratch/patch", patch), scratch, nullptr).ok());
    const std::string bank = slurp(scratch);
    FileEntry entry;
    entry.path = "content/uapc.w3speech";
    entry.size = bank.size();
    entry.sha256 = sha256_hex(bank);
    entry.from_game = kGameBank;
    // The first hash is that of the unpatched game bank, which is what the patch applies to; the
    // last two values describe the patch file itself, not its result.
    entry.patches = std::vector<Patch>{
        {sha256_hex(slurp(game / kGameBank)), server.put("/patches/ua", patch), patch.size(), sha256_hex(patch)}};
    entry.link = kUaLink;
    return entry;
  }
  // A file built from pieces of a game file and a few new bytes.
  FileEntry assembled_file() {
    // Source 0 is a.bundle, "0123456789abcdefghij". Copying 4 bytes from offset 12 gives "cdef",
    // the data adds "NEW", and copying 20 bytes from offset 0 appends the whole source: 4 + 3 + 20
    // = 27 bytes, the size in the header.
    const std::string built = "cdefNEW0123456789abcdefghij";
    const std::string header = R"({"size":27,"sources":[{"path":"content/a.bundle","size":20}],"sha256":")" +
                               sha256_hex(built) + R"("})";
    const std::string document =
        recipe_document(header, copy_op(0, 12, 4) + data_op("NEW") + copy_op(0, 0, 20));
    FileEntry entry;
    entry.path = "content/built.bundle";
    entry.size = built.size();
    entry.sha256 = sha256_hex(built);
    // The size and hash here are those of the recipe document, while entry.size and entry.sha256
    // above are those of the file it builds.
    entry.assemble = {{server.put("/recipes/built", document), document.size(), sha256_hex(document),
                       {{"content/a.bundle", 20}}}};
    return entry;
  }

  // Publishing to the same path again stands for a new release. The tests then call fetch_manifest
  // or set_channel before they expect the launcher to act on it.
  void publish(const std::string& path, const std::vector<Component>& components,
               const std::optional<std::string>& channel) {
    server.put(path, manifest_text(components, channel));
  }
  // For applies that should succeed: a refusal is recorded as a failure, but the test goes on with
  // the error as the answer. Tests that expect a refusal call apply_components themselves.
  json::Document apply() {
    auto [ok, answer] = call("apply_components");
    EXPECT_TRUE(ok) << answer;
    return answer;
  }
  // Gives a null document when the answer has no component with this id.
  json::Document component(const json::Document& answer, std::string_view id) const {
    for (const auto& c : answer["components"]) {
      if (c["id"] == id) return c;
    }
    return nullptr;
  }
  // Counts requests for content, patches, parts and recipes alike, by leaving out those for the
  // two manifests. The count runs from the start of the test, so later steps compare it with a
  // value taken beforehand.
  int file_requests() { return server.total_requests() - server.requests(kBetaManifest) -
                               server.requests(kStableManifest); }
  fs::path live(std::string_view dir) const { return game / "mods" / dir; }

  Component voice, video;
  ReleaseServer server;
};

// One installation goes through all the steps, each building on the state the one before left
// behind, so their order cannot be changed freely.
TEST_F(InstallEndToEnd, InstallsUpdatesSwitchesAndVerifiesTheMod) {
  publish(kBetaManifest, {voice, video}, "beta");
  start();
  ASSERT_TRUE(call("fetch_manifest").first);
  json::Document installed = apply();
  EXPECT_EQ(component(installed, "voice")["state"], "ours");
  EXPECT_EQ(component(installed, "video")["action"], nullptr);
  EXPECT_EQ(slurp(live("modZornivel") / "content/f7.txt"), test_bytes(507, 7));
  EXPECT_EQ(slurp(live("modZornivel") / "content/built.bundle"), "cdefNEW0123456789abcdefghij");
  EXPECT_EQ(sha256_file(live("modZornivel") / "content/uapc.w3speech").value(), voice.files[20].sha256);
  EXPECT_TRUE(platform::same_file(game / kUaLink, live("modZornivel") / "content/uapc.w3speech"));
  EXPECT_EQ(slurp(live("modZornivelVideo") / "content/intro.usm"), test_bytes(300'000, 99));
  EXPECT_EQ(server.requests("/patches/ua"), 1);
  EXPECT_EQ(server.requests("/recipes/built"), 1);

  // An update of one file among many fetches that file alone.
  Component update = voice;
  update.version = "1.1";
  // The path stays the same but the content, and with it the hash, is new. The other 21 entries
  // are unchanged, which is why one request is enough.
  update.files[7] = served_file(server, "content/f7.txt", "the seventh, anew");
  publish(kBetaManifest, {update, video}, "beta");
  ASSERT_TRUE(call("fetch_manifest").first);
  const int before = file_requests();
  json::Document updated = apply();
  EXPECT_EQ(component(updated, "voice")["version"], "1.1");
  EXPECT_EQ(file_requests() - before, 1);
  EXPECT_EQ(server.requests("/files/" + update.files[7].sha256), 1);
  EXPECT_EQ(slurp(live("modZornivel") / "content/f7.txt"), "the seventh, anew");

  // Switched off and on again, without a download.
  ASSERT_TRUE(call("set_component", R"({"id":"video","on":false})").first);
  // set_component is followed by an apply before the folders are checked: the copy is then under
  // mods_off with its files kept, which lets the next switch do without a download.
  apply();
  EXPECT_FALSE(fs::exists(live("modZornivelVideo")));
  EXPECT_TRUE(fs::exists(game / "mods_off/modZornivelVideo/content/intro.usm"));
  ASSERT_TRUE(call("set_component", R"({"id":"video","on":true})").first);
  const int before_enable = file_requests();
  json::Document enabled = apply();
  EXPECT_EQ(component(enabled, "video")["state"], "ours");
  EXPECT_EQ(file_requests(), before_enable);

  // Verification finds a changed byte and a missing file.
  std::string third = slurp(live("modZornivel") / "content/f3.txt");
  // Flipping one bit keeps the length at 503 bytes, so a comparison of sizes alone would miss the
  // change.
  third[10] ^= 1;
  write("game/mods/modZornivel/content/f3.txt", third);
  fs::remove(live("modZornivel") / "content/f4.txt");
  auto [verified, result] = call("verify_mod");
  ASSERT_TRUE(verified) << result;
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["bad"], json::Document::parse(R"(["Озвучка гри: content/f3.txt"])"));
  EXPECT_EQ(result["missing"], json::Document::parse(R"(["Озвучка гри: content/f4.txt"])"));
  // Voice has 22 files, of which f4.txt was removed, leaving 21; video adds its single clip. The
  // damaged f3.txt is present and so still counts.
  EXPECT_EQ(result["checked"], 21 + 1) << "every file present of both copies";
}

// Files fetched one after another ride the connection the first one opened.
TEST_F(InstallEndToEnd, AnInstallOfManyFilesKeepsItsConnections) {
  Component many = make_component("voice", "modZornivel", "1.0", {});
  for (int i = 0; i < 500; ++i) {
    // Spreads the files over five folders, d0 to d4, with a hundred in each.
    many.files.push_back(served_file(server, "content/d" + std::to_string(i / 100) + "/f" + std::to_string(i),
                                     test_bytes(2000, static_cast<unsigned>(i))));
  }
  many.size = total_size(many.files);
  publish(kBetaManifest, {many}, "beta");
  start();
  ASSERT_TRUE(call("fetch_manifest").first);
  // Taken after the manifest fetch, so only connections opened by the install count. Ten
  // connections for 500 files means at least 50 requests on each, on average.
  const int before = server.connections();
  EXPECT_EQ(component(apply(), "voice")["state"], "ours");
  EXPECT_EQ(file_requests(), 500);
  EXPECT_LE(server.connections() - before, 10);
}

// Going from beta to stable removes the live copy and offers an install, while going back offers
// "to_beta" for the stable copy. In both directions an apply brings in the files, and the stamp
// shows which release is live.
TEST_F(InstallEndToEnd, TheChannelSwitchGoesBothWays) {
  Component stable = voice;
  // Keeps only the first text files, so neither channel's release here needs the patch or the
  // recipe.
  stable.files.resize(3);
  stable.version = "0.9";
  publish(kStableManifest, {stable}, std::nullopt);
  Component beta = voice;
  beta.files.resize(4);
  beta.version = "1.0";
  publish(kBetaManifest, {beta}, "beta");
  start();
  ASSERT_TRUE(call("fetch_manifest").first);
  apply();
  ASSERT_EQ(read_mod_stamp(game, "modZornivel")->channel, "beta") << "every start is on the beta";

  // The answer already describes the stable release, with no fetch_manifest in between:
  // set_channel reads the manifest of the channel it is given.
  auto [left, to_stable] = call("set_channel", R"({"beta":false})");
  ASSERT_TRUE(left) << to_stable;
  EXPECT_EQ(to_stable["channel"], "stable");
  EXPECT_FALSE(fs::exists(live("modZornivel"))) << "the beta copy is gone and no backup was there";
  EXPECT_EQ(component(to_stable, "voice")["action"], "install");
  apply();
  EXPECT_EQ(read_mod_stamp(game, "modZornivel")->version, "0.9");

  auto [joined, to_beta] = call("set_channel", R"({"beta":true})");
  ASSERT_TRUE(joined) << to_beta;
  EXPECT_EQ(to_beta["channel"], "beta");
  EXPECT_EQ(component(to_beta, "voice")["action"], "to_beta");
  apply();
  std::optional<Stamp> stamp = read_mod_stamp(game, "modZornivel");
  EXPECT_EQ(stamp->version, "1.0");
  EXPECT_EQ(stamp->channel, "beta");

  // A single 503 on the manifest is enough to make set_channel fail, even though the launcher is
  // on the beta already.
  server.fail_next(kBetaManifest, 503, 1);
  auto [refused, text] = call("set_channel", R"({"beta":true})");
  EXPECT_FALSE(refused);
  EXPECT_EQ(text, "Сервер релізів відповів 503 Service Unavailable");
}

// The server sends 65,536 bytes of the second part and then goes silent. The second request must
// ask for the rest from exactly that offset, which shows that the bytes received were kept; the
// empty string stands for a request without a range.
TEST_F(InstallEndToEnd, AStalledDownloadIsResumed) {
  publish(kBetaManifest, {video}, "beta");
  server.script("/parts/2", {{Fault::kStall, 65'536}});
  start();
  ASSERT_TRUE(call("fetch_manifest").first);
  apply();
  EXPECT_EQ(slurp(live("modZornivelVideo") / "content/intro.usm"), test_bytes(300'000, 99));
  EXPECT_EQ(server.ranges("/parts/2"), (std::vector<std::string>{"", "bytes=65536-"}));
}

// What the download tests meet piece by piece, met by a whole install on each
// kind of source the launcher fetches; then wrong bytes that never stop.
TEST_F(InstallEndToEnd, TheReleaseServersFaultsOnEachKindOfSource) {
  publish(kBetaManifest, {voice, video}, "beta");
  // Each case has its own path, so all the faults can be scripted at once and met in a single
  // install. A cut keeps what arrived and asks for the rest, while a wrong byte means fetching
  // from the beginning. In the part's case the resume at 70,000 is answered with the whole part,
  // so a third request goes out without a range.
  const struct Case {
    const char* name;
    std::string path;
    std::vector<Fault> faults;
    std::vector<std::string> ranges;  // of each request of the path
  } cases[] = {
      {"a whole file cut off resumes", "/files/" + voice.files[3].sha256, {{Fault::kCut, 200}}, {"", "bytes=200-"}},
      {"a whole file with a wrong byte comes again", "/files/" + voice.files[5].sha256, {{Fault::kCorrupt}}, {"", ""}},
      {"200 to the range of a cut part starts it over", "/parts/2", {{Fault::kCut, 70'000}, {Fault::kIgnoreRange}},
       {"", "bytes=70000-", ""}},
      {"a patch with a wrong byte comes again", "/patches/ua", {{Fault::kCorrupt}}, {"", ""}},
      {"a recipe with a wrong byte comes again", "/recipes/built", {{Fault::kCorrupt}}, {"", ""}},
  };
  for (const Case& c : cases) server.script(c.path, c.faults);
  start();
  ASSERT_TRUE(call("fetch_manifest").first);
  json::Document installed = apply();
  for (const Case& c : cases) EXPECT_EQ(server.ranges(c.path), c.ranges) << c.name;
  EXPECT_EQ(component(installed, "voice")["state"], "ours");
  EXPECT_EQ(slurp(live("modZornivel") / "content/f3.txt"), test_bytes(503, 3));
  EXPECT_EQ(slurp(live("modZornivel") / "content/built.bundle"), "cdefNEW0123456789abcdefghij");
  EXPECT_EQ(sha256_file(live("modZornivel") / "content/uapc.w3speech").value(), voice.files[20].sha256);
  EXPECT_EQ(slurp(live("modZornivelVideo") / "content/intro.usm"), test_bytes(300'000, 99));

  // An update whose new file always comes with a wrong byte ends with the
  // download's message; the installed copy stays live and whole.
  Component update = voice;
  update.version = "1.1";
  update.files[7] = served_file(server, "content/f7.txt", "the seventh, anew");
  const std::string url = *update.files[7].url;
  // The last argument makes the fault repeat, so no number of retries gets good bytes.
  server.script("/files/" + update.files[7].sha256, {{Fault::kCorrupt}}, true);
  publish(kBetaManifest, {update, video}, "beta");
  ASSERT_TRUE(call("fetch_manifest").first);
  auto [updated, error] = call("apply_components");
  EXPECT_FALSE(updated);
  EXPECT_EQ(error, "Не вдалося завантажити " + url + " без помилок, спробуй ще раз");
  EXPECT_EQ(read_mod_stamp(game, "modZornivel")->version, "1.0");
  EXPECT_EQ(slurp(live("modZornivel") / "content/f7.txt"), test_bytes(507, 7));
  EXPECT_TRUE(platform::same_file(game / kUaLink, live("modZornivel") / "content/uapc.w3speech"));
  // An empty script lifts the fault. The manifest fetched earlier still holds, so the apply can be
  // repeated without another fetch.
  server.script("/files/" + update.files[7].sha256, {});
  EXPECT_EQ(component(apply(), "voice")["version"], "1.1");
  EXPECT_EQ(slurp(live("modZornivel") / "content/f7.txt"), "the seventh, anew");
}

// A size-limited folder in memory, where the system lets this process mount
// one (never on Windows); the mount goes with the object.
#ifdef _WIN32
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& where) { fs::create_directories(where); }
  bool mounted() const { return false; }
  bool leave(std::uint64_t) { return false; }
};
#else
class SmallDisk {
 public:
  // Mounting needs rights the process may not have. If it fails, the folder remains an ordinary
  // one and mounted() tells the test to take the other way.
  explicit SmallDisk(fs::path where) : where_(std::move(where)) {
    fs::create_directories(where_);
    mounted_ = ::mount("zv-small-disk", where_.c_str(), "tmpfs", 0, "size=8m") == 0;
  }
  ~SmallDisk() {
    // A detaching unmount succeeds even if files on the disk are still open, where a plain one
    // would fail as busy.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Leaves `room` bytes free beyond what is used now.
  bool leave(std::uint64_t room) {
    struct statvfs space {};
    if (::statvfs(where_.c_str(), &space) != 0) return false;
    // The size option of a tmpfs is its total, not its free space, so the current use is measured
    // and added. With 2 MiB used and room for 96 KiB, the new size is 2,097,152 + 98,304 =
    // 2,195,456 bytes. The remount keeps the files.
    const std::uint64_t used = (space.f_blocks - space.f_bfree) * space.f_frsize;
    const std::string size = "size=" + std::to_string(used + room);
    return ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT, size.c_str()) == 0;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};
#endif

// Fails the rename of the staged copy into the live place with the full
// disk's error: the stand-in where no small disk can be mounted.
class FullDiskAtTheSwap final : public platform::RenameFaults {
 public:
  explicit FullDiskAtTheSwap(fs::path live) : live_(std::move(live)) {}
  std::error_code before_rename(const fs::path& from, const fs::path& to) override {
    // Only the move of a ".new" folder to the live place fails. Any other rename, including one
    // that puts an older copy back there, goes through.
    if (!full || to != live_ || from.extension() != ".new") return {};
    return std::make_error_code(std::errc::no_space_on_device);
  }
  // Atomic so that the test can switch it while renames are made on another thread. It starts off,
  // which lets the first install through.
  std::atomic<bool> full{false};

 private:
  fs::path live_;
};

// The disk fills while an update is staged: its many small files take a
// page each, far more than their bytes, which is all the free-space check
// can count. The apply ends with the system's words, the live copy stays
// whole, and with room again the next apply finishes.
TEST_F(InstallEndToEnd, AFullDiskWhileStagingLeavesTheLiveCopyWhole) {
  SmallDisk disk(root() / "small-disk");
  if (disk.mounted()) {
    // The game must move before at_the_swap is built, because live() takes its path from this
    // member, and before start(), so that the launcher reads the new folder from its settings.
    game = root() / "small-disk/game";
    fs::copy(root() / "game", game, fs::copy_options::recursive);
    PersistedSettings settings = read_settings(slurp(config_path()));
    settings.game_dir = game.string();
    ASSERT_FALSE(write_atomic(config_path(), settings_to_text(settings)));
  }
  // Installed in both cases, but it does nothing on a real small disk, where the flag is never
  // set. It is declared before the scope that registers it and so outlives the registration.
  FullDiskAtTheSwap at_the_swap(live("modZornivel"));
  platform::ScopedFacility<platform::RenameFaults> faults(at_the_swap);
  publish(kBetaManifest, {voice}, "beta");
  start();
  ASSERT_TRUE(call("fetch_manifest").first);
  apply();

  Component update = voice;
  update.version = "1.1";
  // The 64 files hold 6,400 bytes in all, but at 4 KiB a page they take 256 KiB, well over the 96
  // KiB left free below.
  for (int i = 0; i < 64; ++i) {
    update.files.push_back(served_file(server, "content/new/n" + std::to_string(i), test_bytes(100, 1000 + i)));
  }
  publish(kBetaManifest, {update}, "beta");
  ASSERT_TRUE(call("fetch_manifest").first);
  if (disk.mounted()) {
    // The limit is set only after the first install, since leave() counts from what is in use at
    // the moment of the call.
    ASSERT_TRUE(disk.leave(96 * 1024));
  } else {
    at_the_swap.full = true;
  }
  auto [updated, error] = call("apply_components");
  EXPECT_FALSE(updated);
  // The wording differs between systems, so the expected text is made from the same error code
  // rather than written out.
  const std::string words = os_error_text(std::make_error_code(std::errc::no_space_on_device));
  EXPECT_NE(error.get<std::string>().find(words), std::string::npos) << error;
  std::printf("full disk (%s): %s\n", disk.mounted() ? "a tmpfs with 96 KiB free" : "a failed rename at the swap",
              error.dump().c_str());
  std::optional<Stamp> stamp = read_mod_stamp(game, "modZornivel");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->version, "1.0");
  // Hashing each file, the linked bank included, shows that the failed update left no
  // half-replaced content behind.
  for (const FileEntry& entry : voice.files) {
    EXPECT_EQ(sha256_file(live("modZornivel") / entry.path).value(), entry.sha256) << entry.path;
  }
  EXPECT_TRUE(platform::same_file(game / kUaLink, live("modZornivel") / "content/uapc.w3speech"));

  if (disk.mounted()) {
    ASSERT_TRUE(disk.leave(4 << 20));
  } else {
    at_the_swap.full = false;
  }
  // The same update is applied again without a new fetch, so the failure must not have left
  // anything that blocks a second try. File n63 was made with seed 1000 + 63.
  EXPECT_EQ(component(apply(), "voice")["version"], "1.1");
  EXPECT_EQ(slurp(live("modZornivel") / "content/new/n63"), test_bytes(100, 1063));
}

}  // namespace
}  // namespace zv::testing
