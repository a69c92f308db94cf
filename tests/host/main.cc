// The launcher's back end without a display, its bridge on loopback:
//   zornivel_headless_host [--port N] [--page DIR] [launcher arguments…]
// Prints "bridge http://127.0.0.1:<port>" once listening. Like the program, it
// runs the Workshop unsubscribe mode when the first argument asks for it: the
// launcher starts its own executable for that.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "game/steam_unsubscribe.h"
#include "host/bridge.h"
#include "launcher/lifecycle.h"
#include "launcher/startup.h"
#include "platform/child_run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = zv::platform::program_arguments(argc, argv);
  if (zv::is_unsubscribe_mode(args)) return zv::unsubscribe_helper(args, zv::platform::write_output_line);
  int port = 0;
  std::optional<std::filesystem::path> page;
  zv::StartOptions options;
  options.args.push_back(args.at(0));
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--port" && i + 1 < args.size()) {
      port = std::atoi(args[++i].c_str());
    } else if (arg == "--page" && i + 1 < args.size()) {
      page = zv::text_path(args[++i]);
    } else {
      options.args.push_back(arg);
    }
  }
  options.shell = {zv::setup_app, zv::handle_window_event};
  zv::testing::HeadlessHost host;
  zv::testing::Bridge bridge(host, port, page);
  if (!bridge.port()) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("bridge http://127.0.0.1:%d\n", *bridge.port());
  std::fflush(stdout);
  options.make_host = [&host](const zv::AppConfig&, const std::shared_ptr<zv::HttpClient>&) -> zv::Host& {
    return host;
  };
  return zv::run(options);
}
