/*
 * Checks the shared state record in a temporary home with a fake credential store. The settings
 * tests compare three things after a change: the copy answered, the record in memory and the file
 * read back from config_path(). The flag test lets threads compete for `installing` and then
 * leaves a scope by an exception.
 */
#include "shell/app_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/facility.h"
#include "platform/fake/credentials_fake.h"
#include "shell/files.h"
#include "support/latch.h"
#include "support/temp_home.h"

namespace zv {
namespace {

class AppStateTest : public testing::TempHome {
 protected:
  platform::FakeCredentialStore credentials;
  // Declared after the store it refers to, so it is destroyed first.
  platform::ScopedFacility<platform::CredentialStore> use_credentials{credentials};
  PersistedSettings initial = default_settings();
  AppState state{nullptr, initial, Queue{}};
};

TEST_F(AppStateTest, StartsWithTheInitialValues) {
  EXPECT_EQ(state.http, nullptr);
  EXPECT_EQ(settings_snapshot(state), initial);
  EXPECT_EQ(state.pairing_gen.load(), 0u);
  EXPECT_FALSE(state.installing.load());
  EXPECT_EQ(state.manifest.copy(), nullptr);
  EXPECT_FALSE(state.launch_flag.copy().has_value());
  BackgroundUpdate bg = state.bg.copy();
  EXPECT_EQ(bg.state, "idle");
  EXPECT_FALSE(bg.version);
  EXPECT_FALSE(bg.error);
}

TEST_F(AppStateTest, ChangesAreSavedUnderTheLockAndAnsweredAsACopy) {
  PersistedSettings answered = add_ack(state, "voice", "vortex");
  // The repeated pair adds nothing: after three calls the list holds two kinds, in the order they
  // were first added.
  add_ack(state, "voice", "vortex");
  answered = add_ack(state, "voice", "workshop");
  EXPECT_EQ(answered.acks.at("voice"), (std::vector<std::string>{"vortex", "workshop"}));
  EXPECT_EQ(read_settings(slurp(config_path())), answered);

  // Set directly, so that the false checked below can only come from remember_found_game leaving
  // the flag alone. The temporary Access holds the lock until the end of this statement.
  state.settings.lock()->game_confirmed = false;
  answered = remember_found_game(state, "/games/w3", "gog");
  EXPECT_EQ(answered.game_dir, "/games/w3");
  EXPECT_EQ(answered.store, "gog");
  EXPECT_FALSE(answered.game_confirmed);
  // An absent folder replaces the remembered one; it does not mean "keep the old".
  answered = remember_found_game(state, std::nullopt, "unknown");
  EXPECT_FALSE(answered.game_dir);

  answered = confirm_game_dir(state, "/games/other", "steam");
  EXPECT_TRUE(answered.game_confirmed);
  EXPECT_EQ(read_settings(slurp(config_path())), answered);
  remember_found_game(state, "/games/w3", "gog");
  EXPECT_TRUE(settings_snapshot(state).game_confirmed) << "a found folder keeps the confirmation";

  // The copy is the caller's: changing it changes nothing shared.
  answered.voting = false;
  EXPECT_TRUE(settings_snapshot(state).voting);
}

TEST_F(AppStateTest, KeepsAChangeInMemoryWhenTheSaveFails) {
  confirm_game_dir(state, "/games/old", "gog");
  // The file as the first, successful save left it, to show that the failed save does not touch
  // it.
  std::string saved = slurp(config_path());
  fs::create_directory(atomic_temp_path(config_path()));  // the save's temporary file cannot be made
  PersistedSettings answered = confirm_game_dir(state, "/games/new", "steam");
  EXPECT_EQ(answered.game_dir, "/games/new");
  EXPECT_EQ(settings_snapshot(state).game_dir, "/games/new");
  EXPECT_EQ(slurp(config_path()), saved);
}

TEST_F(AppStateTest, TheInstallingFlagHasOneHolderAndIsGivenBackOnEveryWayOut) {
  constexpr int kContenders = 8;
  std::atomic<int> holders{0};
  // The first latch makes the eight threads try together. The second keeps the winner's hold alive
  // until the others have tried; otherwise a late thread could take the freed flag and the count
  // would pass 1.
  testing::Latch start(kContenders), taken(kContenders);
  std::vector<std::thread> threads;
  for (int i = 0; i < kContenders; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      std::optional<InstallingHold> hold = InstallingHold::take(state);
      if (hold) ++holders;
      taken.arrive_and_wait();  // nobody gives the flag back before all have tried
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(holders.load(), 1);
  EXPECT_FALSE(state.installing.load());

  try {
    auto hold = InstallingHold::take(state);
    ASSERT_TRUE(hold);
    throw std::runtime_error("install failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.installing.load());
  // The hold is a temporary, so the flag is given back at the end of this statement.
  EXPECT_TRUE(InstallingHold::take(state));
}

}  // namespace
}  // namespace zv
