// The launcher's process entry: the Workshop unsubscribe mode when the first
// argument asks for it; otherwise the shell on the Linux desktop and the
// start-up, whose event loop then owns the process.
#include <memory>
#include <string>
#include <vector>

#include "game/steam_unsubscribe.h"
#include "host/linux/gtk_host.h"
#include "launcher/lifecycle.h"
#include "launcher/startup.h"
#include "platform/child_run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = zv::platform::program_arguments(argc, argv);
  if (zv::is_unsubscribe_mode(args)) return zv::unsubscribe_helper(args, zv::platform::write_output_line);

  std::unique_ptr<zv::desktop::GtkHost> host;
  zv::StartOptions options;
  options.make_host = [&host](const zv::AppConfig&, const std::shared_ptr<zv::HttpClient>& http) -> zv::Host& {
    host = std::make_unique<zv::desktop::GtkHost>(http);
    return *host;
  };
  options.args = std::move(args);
  options.shell.setup = [](zv::App& app, bool first_start, bool hidden) {
    return zv::setup_app(app, first_start, hidden);
  };
  options.shell.close_requested = [](zv::App& app) { zv::handle_window_event(app); };
  return zv::run(options);
}
