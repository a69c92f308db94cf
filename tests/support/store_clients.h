// A temporary home with the three store clients' configuration of the game in
// it (Steam's localconfig.vdf, GOG Galaxy's database, the Epic Games
// launcher's records and settings), each with or without the launch option,
// and the process list and program starter the test sets.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/facility.h"
#include "platform/fake/processes_fake.h"
#include "platform/fake/program_starter_fake.h"
#include "platform/fake/registry_fake.h"
#include "support/temp_home.h"

namespace zv::testing {

// A localconfig.vdf whose block of the game holds these launch options.
std::string steam_localconfig(std::string_view launch_options);

class StoreClientsHome : public TempHome {
 protected:
  void SetUp() override;

  // The game folder the Epic Games launcher's record names.
  std::string game_dir() const;
  fs::path steam_folder() const { return root() / "Steam"; }
  // The store's configuration of the game, with the option or without it;
  // answers the file written.
  fs::path configure(std::string_view store, bool with_option);
  // The store's configuration made unreadable.
  void break_configuration(std::string_view store);

  platform::FakeRegistry registry;
  platform::FakeProcesses processes;
  platform::RecordingProgramStarter starter;

 private:
  platform::ScopedFacility<platform::Registry> use_registry_{registry};
  platform::ScopedFacility<platform::Processes> use_processes_{processes};
  platform::ScopedFacility<platform::ProgramStarter> use_starter_{starter};
};

}  // namespace zv::testing
