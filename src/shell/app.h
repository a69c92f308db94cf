// The application handle: what commands, background tasks and threads reach
// the running launcher through: the shared state, the shell and the task
// runtime. It lives for the whole process.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/stop_signal.h"
#include "json/writer.h"
#include "shell/app_state.h"
#include "shell/host.h"
#include "shell/task_runtime.h"

namespace zv {

class CommandRegistry;

// How long an application handle lives, for background work on the task
// runtime, which may run after the handle is gone (tests end handles while
// their runtime goes on): the work enters for each step that uses the handle;
// once the handle ends nobody enters, and its end waits for those inside.
class AppLifetime {
 public:
  class Visit {
   public:
    explicit Visit(AppLifetime& life) : life_(&life) {}
    Visit(Visit&& other) noexcept : life_(std::exchange(other.life_, nullptr)) {}
    Visit& operator=(Visit&&) = delete;
    ~Visit();

   private:
    AppLifetime* life_;
  };

  // Nothing once the handle has ended.
  std::optional<Visit> enter();
  void end();

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  bool ended_ = false;
  unsigned inside_ = 0;
};

class App {
 public:
  App(Host& host, TaskRuntime& runtime, const CommandRegistry& commands);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Waits for background work inside the handle; later work finds it ended.
  ~App();

  // Hands the state over once; it is kept until the process ends.
  void manage(std::unique_ptr<AppState> state);
  // The managed state, or nothing before manage().
  AppState* managed_state() const { return state_.get(); }
  // The managed state; only after manage().
  AppState& state() const;

  Host& host() const { return host_; }
  TaskRuntime& runtime() const { return runtime_; }
  const CommandRegistry& commands() const { return commands_; }

  // Runs the job on the main thread (the shell's event loop).
  void post_to_main(std::function<void()> job) const { host_.post_to_main(std::move(job)); }

  // Keeps a dedicated thread (the relay's, a pairing listener) for as long as the handle lives;
  // when it ends, the thread is asked to stop and joined before the state goes.
  void keep_thread(StoppableThread thread) const;

  // Kept by background tasks, which enter it before each use of the handle.
  std::shared_ptr<AppLifetime> lifetime() const { return lifetime_; }

 private:
  Host& host_;
  TaskRuntime& runtime_;
  const CommandRegistry& commands_;
  std::unique_ptr<AppState> state_;
  std::shared_ptr<AppLifetime> lifetime_ = std::make_shared<AppLifetime>();
  mutable std::mutex threads_mutex_;
  mutable std::vector<StoppableThread> threads_;  // last: stopped first
};

// Letters and digits of any script, `-`, `/`, `:` and `_`, nothing else.
bool is_valid_event_name(std::string_view name);
// Sends a named event with a JSON payload to the page; a name that is not
// valid sends nothing.
Status emit_event(const App& app, std::string_view event, const json::Document& payload);
// Sends a named event whose whole payload is one text (`toast`, `pair-error`).
Status emit_text_event(const App& app, std::string_view event, std::string_view text);

// The window `main`. Its operations may be called from any thread: the shell
// carries them to the main thread; their failures are not reported.
class MainWindow {
 public:
  explicit MainWindow(Host& host) : host_(&host) {}
  void show() const { host_->show_window(); }
  void hide() const { host_->hide_window(); }
  void minimise() const { host_->minimise_window(); }
  void unminimise() const { host_->unminimise_window(); }
  void focus() const { host_->focus_window(); }

 private:
  Host* host_;
};

// The main window, or nothing when the shell has none.
std::optional<MainWindow> main_window(const App& app);
// Un-minimises, shows and focuses the main window, when there is one.
void show_main_window(const App& app);

}  // namespace zv
