// The launcher's start: the settings prepared and saved, the game folder put
// in order, the shared state built and handed to the shell, whose event loop
// then owns the process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app.h"
#include "relay/relay_status.h"
#include "shell/host.h"
#include "shell/settings.h"

namespace zv {

class CommandRegistry;
class HttpClient;
struct AppConfig;

// The settings record as the start-up prepares it.
struct StartupSettings {
  PersistedSettings settings;
  // config.json could not be read as text (missing, no access, not UTF-8).
  bool config_missing = false;
  // Both vote keys moved from the old defaults to the current ones.
  bool keys_migrated = false;
};

// Reads config.json (or takes the defaults), fills in the token from the
// credential entry and runs the migrations; saves when the file held a token
// or a migration changed something. A file that exists but cannot be used is
// first kept beside itself as config.json.bad.
StartupSettings read_startup_settings();
// Confirms, finds and completes the game folder and puts unfinished folder
// swaps right.
void put_game_folder_in_order(StartupSettings& start);
// Everything before the shell: the two steps above, the start-up save, then
// the game's configuration when the vote keys were migrated and the
// launcher's shortcut in a confirmed game folder.
StartupSettings prepare_start();

// What the relay status asks of the game and store integration.
RelayStatusInputs relay_status_inputs();

// Whether any argument, the program path included, is exactly "--hidden".
bool has_hidden_flag(const std::vector<std::string>& args);

// The parts of the shell's setup that the start-up registers with the host.
struct ShellHandlers {
  std::function<Status(App& app, bool config_missing, bool hidden)> setup;
  std::function<void(App& app)> close_requested;
};

struct StartOptions {
  std::vector<std::string> args;  // the command line, the program path first
  // Builds the shell from the application configuration, once, after the
  // shared state exists; the caller keeps it alive until run() returns.
  std::function<Host&(const AppConfig& config, const std::shared_ptr<HttpClient>& http)> make_host;
  ShellHandlers shell;
  // The command bodies; tests give their own.
  const CommandRegistry* commands = nullptr;
  // End the process when the event loop ends, without waiting for background
  // work (an installation, the relay thread). Tests keep the process.
  bool end_process = true;
};

// The application's entry: runs the launcher on this (the main) thread until
// the shell's event loop ends and answers the exit code. A later start hands
// over to the running instance, which shows its window, and answers 0.
int run(const StartOptions& options);

}  // namespace zv
