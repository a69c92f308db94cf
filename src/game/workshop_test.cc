#include "game/workshop.h"

#include <gtest/gtest.h>

#include "platform/facility.h"
#include "platform/fake/registry_fake.h"
#include "support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

class WorkshopCopies : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    registry_.set_string(platform::RegistryHive::current_user, R"(Software\Valve\Steam)", "SteamPath",
                         (root() / "steam").string());
    fs::create_directories(root() / "steam/steamapps");
  }
  fs::path game() const { return root() / "lib/steamapps/common/The Witcher 3"; }
  fs::path item(const std::string& library, const std::string& id) const {
    return root() / library / "steamapps/workshop/content/292030" / id;
  }

  platform::FakeRegistry registry_;
  platform::ScopedFacility<platform::Registry> installed_{registry_};
};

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

TEST_F(WorkshopCopies, LinksAreNeitherSearchedNorCounted) {
  write("elsewhere/plpc.w3speech", "");
  fs::create_directories(item("steam", "555"));
  fs::create_directory_symlink(root() / "elsewhere", item("steam", "555") / "linked");
  fs::create_directories(root() / "steam/steamapps/workshop/content/292030");
  fs::create_directory_symlink(root() / "elsewhere", item("steam", "666"));
  EXPECT_TRUE(find_workshop_copies(game(), "voice").empty());
}

TEST(WorkshopItemIds, AreOneToTwentyDigits) {
  EXPECT_TRUE(is_valid_item_id("1"));
  EXPECT_TRUE(is_valid_item_id(std::string(20, '9')));
  for (const char* bad : {"", "+1", " 1", "1a", "٣", "123456789012345678901"})
    EXPECT_FALSE(is_valid_item_id(bad)) << bad;
}

}  // namespace
}  // namespace zv
