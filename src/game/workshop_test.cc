/*
 * Checks the parts under the unsubscribe command one at a time: finding an item's marker files in
 * the Steam libraries, validating ids, parsing the child's line output, and starting the child.
 * The search tests build real folder trees in a temporary home, with the Steam folder named by a
 * fake registry. The child tests use a fake runner that records each request and returns a
 * prepared result, so arguments, environment and time limit can be compared without Steam.
 */
#include "game/workshop.h"

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "platform/facility.h"
#include "platform/fake/child_runner_fake.h"
#include "platform/fake/registry_fake.h"
#include "support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Sets up two libraries: "steam", found through the registry, and "lib", found from the place of
// the game folder itself.
class WorkshopCopies : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    registry_.set_string(platform::RegistryHive::current_user, R"(Software\Valve\Steam)", "SteamPath",
                         (root() / "steam").string());
    fs::create_directories(root() / "steam/steamapps");
  }
  fs::path game() const { return root() / "lib/steamapps/common/The Witcher 3"; }
  // The folder of one Workshop item; its last component is the id that the search returns.
  fs::path item(const std::string& library, const std::string& id) const {
    return root() / library / "steamapps/workshop/content/292030" / id;
  }

  platform::FakeRegistry registry_;
  platform::ScopedFacility<platform::Registry> installed_{registry_};
};

// A speech file four folders below the item (111) is found, one five folders below (222) is not.
// The file name matches in capitals too (333), and a video folder matches with a suffix after its
// name (444). A folder whose name is not an id is passed over although it holds the marker.
TEST_F(WorkshopCopies, FindsMarkersInTheGamesLibraryThenSteams) {
  fs::create_directories(game());
  write(fs::relative(item("lib", "111") / "a/b/c/d/plpc.w3speech", root()), "");
  write(fs::relative(item("lib", "222") / "a/b/c/d/e/plpc.w3speech", root()), "");  // too deep
  write(fs::relative(item("steam", "333") / "content/PLPC.W3SPEECH", root()), "");
  fs::create_directories(item("steam", "444") / "mods/modZornivelVideo_old");
  fs::create_directories(item("steam", "not-an-id") / "plpc.w3speech.d");
  write(fs::relative(item("steam", "not-an-id") / "plpc.w3speech", root()), "");

  EXPECT_EQ(find_workshop_copies(game(), "voice"), (std::vector<std::string>{"111", "333"}));
  EXPECT_EQ(find_workshop_copies(game(), "video"), std::vector<std::string>{"444"});
  EXPECT_TRUE(find_workshop_copies(game(), "other").empty());
}

// Item 555 is a real folder with a link inside, and 666 is itself a link. Both lead to a folder
// with the marker, and neither may be reported.
TEST_F(WorkshopCopies, LinksAreNeitherSearchedNorCounted) {
  write("elsewhere/plpc.w3speech", "");
  fs::create_directories(item("steam", "555"));
  fs::create_directories(root() / "steam/steamapps/workshop/content/292030");
  std::error_code ec;
  fs::create_directory_symlink(root() / "elsewhere", item("steam", "555") / "linked", ec);
  // Tried only after the first link worked, so that `ec` keeps the first failure for the skip
  // message.
  if (!ec) fs::create_directory_symlink(root() / "elsewhere", item("steam", "666"), ec);
  // std::filesystem makes no links on Windows, nor does Wine's CreateSymbolicLinkW.
  if (ec || !fs::is_symlink(item("steam", "666"))) GTEST_SKIP() << "no folder link can be made here: " << ec.message();
  EXPECT_TRUE(find_workshop_copies(game(), "voice").empty());
}

// The limit is on length, not value: twenty nines pass although they exceed 64 bits, and 21 digits
// fail. A sign, a space, a letter and a digit outside ASCII are refused.
TEST(WorkshopItemIds, AreOneToTwentyDigits) {
  EXPECT_TRUE(is_valid_item_id("1"));
  EXPECT_TRUE(is_valid_item_id(std::string(20, '9')));
  for (const char* bad : {"", "+1", " 1", "1a", "٣", "123456789012345678901"})
    EXPECT_FALSE(is_valid_item_id(bad)) << bad;
}

// Both "ok" and "skip" put an id among the done ones, and the last line that reports an error
// decides the message. A "fail" without a code shows "?", and a bare "error" gives an empty
// message, which still differs from no error.
TEST(UnsubscribeOutput, LinesGiveTheDoneIdsAndTheLastError) {
  using Result = UnsubscribeHelperResult;
  // The later cases cover the edges: keywords are matched in lower case, so "OK 5" is ignored;
  // wide and no-break spaces separate words, so 6 is read; a keyword without its id adds nothing.
  // One byte that is not UTF-8 discards the whole output, including the "ok 1" before it.
  struct Case {
    std::string output;
    Result expected;
  } cases[] = {
      {"ok 1\nfail 2 15\nskip 3\n", {{"1", "3"}, "Steam не відписав 2 (код 15)"}},
      {"fail 2", {{}, "Steam не відписав 2 (код ?)"}},
      {"init fail 2 not running\r\ninit fail 0\r\n", {{}, "Steam не відповів: він запущений і ти в нього увійшов?"}},
      {"error Ця версія Steam API не вміє відписувати\n", {{}, "Ця версія Steam API не вміє відписувати"}},
      {"error", {{}, ""}},
      {"errorerror x\nerror  error x \n", {{}, "error x"}},
      {"fail 1 2\nok 4\nerror late\n", {{"4"}, "late"}},
      {"error first\nfail 1 2\n", {{}, "Steam не відписав 1 (код 2)"}},
      {"ok\nskip\nfail\ninit\nOK 5\n\n  \u3000ok\u00a06\r\nok 7\r", {{"6", "7"}, std::nullopt}},
      {"ok 1\n\xff\n", {{}, std::nullopt}},
      {"", {{}, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_unsubscribe_output(c.output), c.expected) << c.output;
}

// The runner is declared before the guard that installs it, so it outlives the installation.
class UnsubscribeHelper : public testing::TempHome {
 protected:
  platform::FakeChildRunner runner_;
  platform::ScopedFacility<platform::ChildRunner> installed_{runner_};
};

// The id "x" is dropped before the start, so the child gets two ids and the time limit is computed
// for two, not three.
TEST_F(UnsubscribeHelper, StartsTheProgramWithTheGamesLibraryAndTheValidIds) {
  write("game/bin/x64/steam_api64.dll", "");
  runner_.result.output = "ok 1\nskip 22\n";
  EXPECT_EQ(run_unsubscribe_helper(root() / "game", {"1", "x", "22"}), (UnsubscribeHelperResult{{"1", "22"}, {}}));
  ASSERT_EQ(runner_.requests().size(), 1u);
  const platform::ChildRunRequest request = runner_.requests()[0];
  EXPECT_EQ(request.program, *platform::own_executable_path());
  const fs::path library = root() / "game" / "bin" / "x64" / "steam_api64.dll";
  EXPECT_EQ(request.args, (std::vector<std::string>{"--steam-unsubscribe", path_text(library), "1", "22"}));
  EXPECT_EQ(request.env, (std::vector<std::pair<std::string, std::string>>{{"SteamAppId", "292030"},
                                                                          {"SteamGameId", "292030"}}));
  EXPECT_EQ(request.time_limit, unsubscribe_time_limit(2));

  // Both library files exist from here on, and the one in x64_dx12 is preferred.
  write("game/bin/x64_dx12/steam_api64.dll", "");
  (void)run_unsubscribe_helper(root() / "game", {"1"});
  EXPECT_EQ(runner_.requests()[1].args[1], path_text(root() / "game" / "bin" / "x64_dx12" / "steam_api64.dll"));
}

// Sets lower bounds and leaves the exact formula free: at least 40 seconds for one item, and at
// least 15 more for the step from four to five.
TEST_F(UnsubscribeHelper, TimeLimitCoversEachItemsWait) {
  EXPECT_GE(unsubscribe_time_limit(1), std::chrono::seconds(40));
  EXPECT_GE(unsubscribe_time_limit(5) - unsubscribe_time_limit(4), std::chrono::seconds(15));
}

TEST_F(UnsubscribeHelper, ReportsWhatKeptTheRunFromAnswering) {
  using Ended = platform::ChildRunResult::Ended;
  // With no valid id the result is empty, without an error, even though the DLL is also missing
  // here: the ids are looked at first.
  EXPECT_EQ(run_unsubscribe_helper(root() / "game", {"x", ""}), UnsubscribeHelperResult{});
  EXPECT_EQ(run_unsubscribe_helper(root() / "game", {"1"}).error, "У теці гри нема steam_api64.dll");
  EXPECT_TRUE(runner_.requests().empty());

  write("game/bin/x64_dx12/steam_api64.dll", "");
  // The output already holds "ok 1", but a run that timed out reports no id as done.
  runner_.result = {Ended::timed_out, "ok 1\n", {}, -1};
  EXPECT_EQ(run_unsubscribe_helper(root() / "game", {"1"}), (UnsubscribeHelperResult{{}, "Steam не відповів вчасно"}));
  runner_.result = {Ended::not_started, "", std::make_error_code(std::errc::permission_denied), -1};
  EXPECT_EQ(run_unsubscribe_helper(root() / "game", {"1"}).error,
            "Не вдалося звернутися до Steam: Permission denied (os error 13)");
  // A child that exited with code 2 still has its output parsed, so the message comes from its
  // "init fail" line and not from the code.
  runner_.result = {Ended::exited, "init fail 0\n", {}, 2};
  EXPECT_EQ(run_unsubscribe_helper(root() / "game", {"1"}).error,
            "Steam не відповів: він запущений і ти в нього увійшов?");
}

}  // namespace
}  // namespace zv
