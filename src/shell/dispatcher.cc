/*
 * Carries a page call from its name to its answer. invoke_handler looks the name up in the
 * constant table, finds the registered body at the same index in the registry, and runs the call
 * at once or hands it to the task runtime. Either way run_call checks the state, reads the
 * arguments in table order, runs the body and makes sure that the responder is used. Registration
 * goes through the same table, so a body that does not match its entry ends the process when it is
 * added.
 */
#include "shell/dispatcher.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "base/log.h"

namespace zv {
namespace {

constexpr ArgSpec kPath{"path", ArgType::String};
constexpr ArgSpec kId{"id", ArgType::String};

constexpr CommandSpec make_command(Runs runs, std::string_view name, bool state, std::array<ArgSpec, 2> args) {
  // Unused slots are value-initialised and have an empty key, so the count stops at the first of
  // them: `{kPath}` gives 1, `{kId, {"on", ...}}` gives 2 and `{}` gives 0.
  std::size_t count = 0;
  while (count < args.size() && !args[count].key.empty()) ++count;
  return {name, state, args, count, runs};
}
constexpr CommandSpec main_command(std::string_view name, bool state, std::array<ArgSpec, 2> args = {}) {
  return make_command(Runs::Main, name, state, args);
}
constexpr CommandSpec task_command(std::string_view name, bool state, std::array<ArgSpec, 2> args = {}) {
  return make_command(Runs::Task, name, state, args);
}

// A command's position here is also the index of its body in CommandRegistry::entries_, so both
// arrays must keep the same length.
constexpr std::array<CommandSpec, 24> kCommands{{
    // The state view answers within a frame: what it learns from the game's and
    // the store client's large files is kept while those stay the same.
    main_command("get_state", true),
    main_command("find_game", true),
    main_command("set_game_dir", true, {kPath}),
    main_command("components", true),
    main_command("set_component", true, {kId, {"on", ArgType::Boolean}}),
    main_command("acknowledge", true, {kId, {"kind", ArgType::String}}),
    main_command("configure_game", true),
    main_command("start_pairing", true),
    main_command("open_site", true, {kPath}),
    main_command("open_workshop", false, {kId}),
    main_command("get_relay", true),
    main_command("save_settings", true, {ArgSpec{"settings", ArgType::Object}}),
    main_command("key_conflicts", false, {ArgSpec{"key", ArgType::String}}),
    task_command("fix_shortcuts", false),
    task_command("fix_launch_flag", false),
    task_command("workshop_unsubscribe", true),
    task_command("fetch_manifest", true),
    task_command("set_channel", true, {ArgSpec{"beta", ArgType::Boolean}}),
    task_command("apply_components", true),
    task_command("verify_mod", true),
    task_command("play", false),
    task_command("me", true),
    task_command("logout", true),
    task_command("pair_code", true, {ArgSpec{"code", ArgType::String}}),
}};

std::string invalid_args(const CommandSpec& command, const ArgSpec& arg, const std::string& reason) {
  return "invalid args `" + std::string(arg.key) + "` for command `" + std::string(command.name) + "`: " + reason;
}

CommandArgs::Value read_value(json::Reader& in, const ArgSpec& arg, const CommandRegistry::Entry& entry) {
  switch (arg.type) {
    case ArgType::String:
      return in.read_string();
    case ArgType::Boolean:
      return in.read_bool();
    case ArgType::Object:
      // Only the command's registered reader knows the record's type; CommandRegistry::add has
      // made sure that there is one.
      break;
  }
  return entry.record(in);
}

// Takes the named arguments in the table's order; the first that cannot be
// taken gives the call's error text.
Result<CommandArgs> take_args(const CommandSpec& command, const CommandRegistry::Entry& entry, const Call& call) {
  CommandArgs taken;
  for (const ArgSpec& arg : command.args()) {
    if (!call.args) {
      return fail(invalid_args(command, arg,
                               "command " + std::string(command.name) + " expected a value for key " +
                                   std::string(arg.key) + " but the IPC call used a bytes payload"));
    }
    try {
      // Each argument scans the text afresh, so errors follow the table's order and not the order
      // of the JSON. For set_component, `{"on":1}` reports the missing `id`, although `on` has the
      // wrong type.
      json::Reader in(*call.args);
      std::optional<CommandArgs::Value> value;
      // Any other JSON kind, such as an array, leaves the value unset and is reported as a missing
      // key.
      if (in.peek() == json::Kind::Object) {
        in.begin_object();
        std::string key;
        while (in.next_key(key)) {
          if (key == arg.key) {
            // A key met again is read again, and the later value replaces the earlier one.
            value = read_value(in, arg, entry);
          } else {
            // The value must be consumed even when unwanted, or the reader would not stand at the
            // next key.
            in.skip_value();
          }
        }
      }
      if (!value) {
        return fail(invalid_args(
            command, arg, "command " + std::string(command.name) + " missing required key " + std::string(arg.key)));
      }
      taken.add(arg.key, std::move(*value));
    } catch (const json::Error& e) {
      return fail(invalid_args(command, arg, e.description()));
    }
  }
  return taken;
}

// Takes the arguments, runs the body and answers; a body that throws answers
// the unexpected-failure text.
void run_call(const App& app, const CommandSpec& command, const CommandRegistry::Entry& entry, Call& call) {
  AppState* state = nullptr;
  if (command.takes_state) {
    // Checked before the arguments are read, so a body that takes the state can dereference it
    // without a test of its own.
    state = app.managed_state();
    if (!state) {
      call.responder.reject("the application state is not managed (command " + std::string(command.name) + ")");
      return;
    }
  }
  Result<CommandArgs> args = take_args(command, entry, call);
  if (!args) {
    call.responder.reject(args.error());
    return;
  }
  CommandContext context{app, state, std::move(*args)};
  try {
    // Both the body and the handing over of its answer are inside the try, so neither can throw
    // out of a main-thread call or a task.
    call.responder.answer(entry.body(context));
  } catch (const std::exception& e) {
    log_line("command " + std::string(command.name) + " failed: " + e.what());
  } catch (...) {
    log_line("command " + std::string(command.name) + " failed");
  }
  // After a throw the call may still be open. The test keeps an answer that has already gone out
  // from being followed by a second, which would call an empty sink.
  if (!call.responder.answered()) call.responder.reject(kUnexpectedFailure);
}

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  auto it = std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandSpec& c) { return c.name == name; });
  return it == kCommands.end() ? nullptr : &*it;
}

const CommandArgs::Value& CommandArgs::at(std::string_view key) const {
  for (const auto& [k, value] : values_) {
    if (k == key) return value;
  }
  // take_args has stored every key of the table entry by the time a body runs, so only a body
  // asking for a key outside its entry gets here. Asking for a listed key as the wrong type throws
  // instead, and run_call answers that.
  log_line("command argument `" + std::string(key) + "` is not in the command's table entry");
  std::abort();
}

void CommandRegistry::add(std::string_view name, CommandBody body, RecordReader record) {
  const CommandSpec* command = find_command(name);
  bool needs_reader = command && std::any_of(command->args().begin(), command->args().end(),
                                             [](const ArgSpec& a) { return a.type == ArgType::Object; });
  std::optional<Entry>* slot = command ? &entries_[command - kCommands.data()] : nullptr;
  // Refuses an unknown name, a second body for one command, an empty body, and a reader that is
  // missing where an object argument needs it or given where none does. The null test must come
  // first, because the next one dereferences the slot.
  if (!slot || *slot || !body || needs_reader != static_cast<bool>(record)) {
    log_line("command body `" + std::string(name) + "` does not fit the command table");
    std::abort();
  }
  *slot = Entry{std::move(body), std::move(record)};
}

const CommandRegistry::Entry* CommandRegistry::find(const CommandSpec& command) const {
  // The index comes from the address, so the argument must be the table's own element, as
  // find_command returns it; a copy would give a meaningless index.
  const std::optional<Entry>& slot = entries_[&command - kCommands.data()];
  return slot ? &*slot : nullptr;
}

bool invoke_handler(const App& app, Call& call) {
  const CommandSpec* command = find_command(call.command);
  const CommandRegistry::Entry* entry = command ? app.commands().find(*command) : nullptr;
  // Returns before anything is moved out of the call, so dispatch_call can still use its name and
  // responder.
  if (!entry) return false;
  if (command->runs == Runs::Main) {
    run_call(app, *command, *entry, call);
  } else {
    // The task owns the call. If the runtime drops the task without running it, destroying the
    // closure destroys the responder, which then answers with the unexpected-failure text.
    app.runtime().spawn_blocking(
        [&app, command, entry, call = std::move(call)]() mutable { run_call(app, *command, *entry, call); });
  }
  return true;
}

void dispatch_call(const App& app, Call call) {
  if (!invoke_handler(app, call)) call.responder.reject("Command " + call.command + " not found");
}

}  // namespace zv
