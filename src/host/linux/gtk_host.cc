/*
 * Fits the desktop shell to the host interface that the rest of the program uses. The run method
 * builds the shell, connects the caller's hooks to it, creates the window and stays in the event
 * loop until exit is called or setup fails. Window operations, events and exit are posted to the
 * main thread through on_shell and return before they have taken effect. The tray and
 * notifications call the shell directly to answer with its status, so they fail until run has
 * created it.
 */
#include "host/linux/gtk_host.h"

#include <glib.h>

#include "base/log.h"
#include "platform/autostart.h"
#include "shell/files.h"
#include "shell/http_client.h"

namespace zv::desktop {

GtkHost::GtkHost(std::shared_ptr<const HttpClient> http) : http_(std::move(http)) {}
GtkHost::~GtkHost() = default;

int GtkHost::run(ShellHooks hooks) {
  if (hooks.config == nullptr || !DesktopShell::display_available()) {
    log_line("error while running the launcher: no display to show the window on");
    return 1;
  }
  shell_ = std::make_unique<DesktopShell>(*hooks.config, app_data_dir(), http_);
  shell_->set_handlers(
      {[invoke = hooks.invoke](const CheckedCall& checked, Reply reply) {
         Call call{checked.route.operation, checked.args,
                   Responder([reply](bool success, std::string json) { reply(success, std::move(json)); })};
         if (invoke) {
           invoke(std::move(call));
         } else {
           // Without a hook the call is still answered, so the page's promise does not stay open.
           call.responder.reject("Command " + checked.route.operation + " not found");
         }
       },
       [close = hooks.close_requested] {
         if (close) close();
       }});
  // Comes after set_handlers, since it starts loading the page, which may call at once.
  shell_->create_window();
  window_ready_ = true;
  return shell_->run(hooks.setup);
}

void GtkHost::exit(int code) {
  on_shell([code](DesktopShell& shell) { shell.quit(code); });
}

void GtkHost::post_to_main(std::function<void()> job) { DesktopShell::post_to_main(std::move(job)); }

// Tests shell_ when the job runs, not when it is posted, so a job that finds no shell is dropped
// silently. The job holds `this`, so the host must outlive the queued jobs.
void GtkHost::on_shell(std::function<void(DesktopShell&)> job) {
  post_to_main([this, job = std::move(job)] {
    if (shell_) job(*shell_);
  });
}

Status GtkHost::emit(std::string_view event, std::string payload_json) {
  // The name is copied into a string because the view's text may be gone by the time the job runs.
  // Success means only that the event was queued.
  on_shell([event = std::string(event), payload = std::move(payload_json)](DesktopShell& shell) {
    shell.emit(event, payload);
  });
  return {};
}

void GtkHost::show_window() {
  on_shell([](DesktopShell& s) { s.show(); });
}
void GtkHost::hide_window() {
  on_shell([](DesktopShell& s) { s.hide(); });
}
void GtkHost::minimise_window() {
  on_shell([](DesktopShell& s) { s.minimise(); });
}
void GtkHost::unminimise_window() {
  on_shell([](DesktopShell& s) { s.unminimise(); });
}
void GtkHost::focus_window() {
  on_shell([](DesktopShell& s) { s.focus(); });
}

Status GtkHost::create_tray(TraySpec tray) {
  if (!shell_) return fail("the tray needs the running shell");
  // Kept as a member because the menu callback below reads on_menu from it long after this call
  // has returned.
  tray_ = std::move(tray);
  std::vector<TrayMenuItem> items;
  for (const TrayItem& item : tray_.menu) items.push_back({item.id, item.label});
  // The indicator reports menu choices only: a left click on the icon opens
  // the menu, whose first item shows the window, and a middle click chooses
  // that item at once.
  if (!items.empty()) items.front().on_activation = true;
  return shell_->create_tray(tray_.id, tray_.tooltip, items, [this](const std::string& id) {
    if (tray_.on_menu) tray_.on_menu(id);
  });
}

Status GtkHost::enable_autostart() {
  std::error_code ec;
  // The link names the running program's file. The error_code form turns a failure into a status
  // instead of an exception.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the program file: " + ec.message());
  return platform::enable_autostart(program);
}

Status GtkHost::disable_autostart() { return platform::disable_autostart(); }

Result<bool> GtkHost::autostart_enabled() { return platform::autostart_enabled(); }

Status GtkHost::open_address(std::string_view address) { return DesktopShell::open_address(address); }

Status GtkHost::notify(std::string_view title, std::string_view body) {
  if (!shell_) return fail("notifications need the running shell");
  return shell_->notify(title, body);
}

}  // namespace zv::desktop
