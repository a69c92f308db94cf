// The command dispatcher: the page reaches the back end only through the 24
// commands of the table below. The table fixes each command's name, its
// argument keys with their JSON types and whether its body runs on the main
// thread (inside the call) or as a task of the runtime (answering later).
//
// A body is registered by the module that builds it (CommandRegistry::add);
// a command without a body answers like an unknown one:
// "Command <name> not found". Arguments are read and checked before the body
// runs; the first that fails answers
// "invalid args `<key>` for command `<name>`: <reason>".
#pragma once

#include <any>
#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/reader.h"
#include "shell/app.h"
#include "shell/command.h"

namespace zv {

enum class Runs { Main, Task };
enum class ArgType { String, Boolean, Object };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

struct CommandSpec {
  std::string_view name;
  bool takes_state;  // the argument `s`: the managed AppState
  std::array<ArgSpec, 2> arg_slots;
  std::size_t arg_count;
  Runs runs;

  std::span<const ArgSpec> args() const { return {arg_slots.data(), arg_count}; }
};

std::span<const CommandSpec> command_table();
// The command of that exact name (byte for byte), or nothing.
const CommandSpec* find_command(std::string_view name);

// The named arguments of one call, read and checked.
class CommandArgs {
 public:
  using Value = std::variant<std::string, bool, std::any>;

  const std::string& string(std::string_view key) const { return std::get<std::string>(at(key)); }
  bool boolean(std::string_view key) const { return std::get<bool>(at(key)); }
  // An object argument, as its registered reader made it.
  template <class Record>
  const Record& record(std::string_view key) const {
    return std::any_cast<const Record&>(std::get<std::any>(at(key)));
  }

  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

 private:
  const Value& at(std::string_view key) const;
  std::vector<std::pair<std::string_view, Value>> values_;
};

struct CommandContext {
  const App& app;
  AppState* state;  // set when the command takes `s`
  CommandArgs args;

  AppState& s() const { return *state; }
};

using CommandBody = std::function<Answer(CommandContext& call)>;
// Reads an object argument into its record; throws json::Error on a fault,
// whose description becomes the invalid-args reason.
using RecordReader = std::function<std::any(json::Reader& in)>;

class CommandRegistry {
 public:
  struct Entry {
    CommandBody body;
    RecordReader record;
  };

  // The name must be one of the table's, not yet registered; a command with
  // an object argument needs the reader of its record.
  void add(std::string_view name, CommandBody body, RecordReader record = {});
  // The body of a command of the table, or nothing when none is registered.
  const Entry* find(const CommandSpec& command) const;

 private:
  std::array<std::optional<Entry>, 24> entries_;
};

// Every command body of the launcher, registered once.
const CommandRegistry& command_bodies();

// The shell's entry for one call, on the main thread. Answers true when the
// command exists: the call is then answered exactly once, before the return
// for a main-thread command, later from the task runtime for a task command.
// Answers false, leaving the call untouched, for any other name.
bool invoke_handler(const App& app, Call& call);
// invoke_handler, answering an unknown command "Command <name> not found".
void dispatch_call(const App& app, Call call);

}  // namespace zv
