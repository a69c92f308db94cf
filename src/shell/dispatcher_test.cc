/*
 * Drives the dispatcher through a real App, a headless host and a small task runtime. A Probe
 * stands in for the page: it makes a Call whose sink records the answer, and the test then waits
 * for that answer or looks at the count. Tests register the bodies they need and check where each
 * ran, what it received and the exact JSON sent back. The later tests cover the ways a call can
 * end without its body returning: bad arguments, an exception, or a task dropped while queued.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "host/headless_host.h"
#include "json/record.h"
#include "support/latch.h"
#include "support/temp_home.h"

namespace zv {
namespace {

// `count` goes on rising after the first answer, so a test can tell one answer from several.
struct Answered {
  int count = 0;
  bool success = false;
  std::string json;
};

// One call of the page; counts its answers and keeps the first.
class Probe {
 public:
  Call call(std::string command, std::optional<std::string> args = "{}") {
    // The sink shares ownership of the state, so an answer that comes after the Probe has gone
    // still has somewhere to land.
    return Call{std::move(command), std::move(args), Responder([state = state_](bool success, std::string json) {
                  std::lock_guard lock(state->mutex);
                  // Only the first answer fulfils the promise; a second set_value would throw.
                  // Further answers just raise the count.
                  if (++state->answered.count == 1) {
                    state->answered.success = success;
                    state->answered.json = std::move(json);
                    state->first.set_value();
                  }
                })};
  }
  Answered wait() {
    // At most once per Probe: a promise gives out its future a single time, and a second
    // get_future throws. Use answered() to look again.
    state_->first.get_future().wait();
    return answered();
  }
  Answered answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->answered;
  }

 private:
  struct State {
    std::mutex mutex;
    Answered answered;
    std::promise<void> first;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::string error_json(std::string_view text) { return json::compact(json::Document(std::string(text))); }

class Dispatcher : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // Commands marked as taking the state are refused before their arguments are read unless a
    // state is managed.
    app.manage(std::make_unique<AppState>(nullptr, default_settings(), Queue{}));
  }

  Answered dispatch(std::string command, std::optional<std::string> args = "{}") {
    Probe probe;
    dispatch_call(app, probe.call(std::move(command), std::move(args)));
    // Waits for main-thread and task commands alike; for the former the answer is already there.
    return probe.wait();
  }

  // Registers a body for every command that answers its arguments and
  // whether it ran on the calling (main) thread.
  void register_echo_bodies() {
    for (const CommandSpec& command : command_table()) {
      // Looks at the first argument only, which is enough for the table: its one object argument,
      // of save_settings, stands first.
      bool object = !command.args().empty() && command.args()[0].type == ArgType::Object;
      bodies.add(
          command.name,
          [this, &command](CommandContext& call) -> Answer {
            json::Document doc = json::Document::object();
            doc["main"] = std::this_thread::get_id() == main_thread;
            // A command that does not take the state gets a null pointer here, which differs from
            // the managed one and so gives false.
            doc["state"] = call.state == app.managed_state();
            for (const ArgSpec& arg : command.args()) {
              switch (arg.type) {
                case ArgType::String:
                  doc[std::string(arg.key)] = call.args.string(arg.key);
                  break;
                case ArgType::Boolean:
                  doc[std::string(arg.key)] = call.args.boolean(arg.key);
                  break;
                case ArgType::Object:
                  // The type asked for must be exactly what the reader below put into the
                  // std::any, a std::string; any other would throw.
                  doc[std::string(arg.key)] = call.args.record<std::string>(arg.key);
                  break;
              }
            }
            return doc;
          },
          object ? RecordReader([](json::Reader& in) -> std::any {
            struct Named {
              std::string name;
            } record;
            // One required text field, enough to provoke the missing, duplicate and wrong-type
            // faults used in a later test.
            static constexpr json::RecordSpec<Named, 1> spec{
                "struct Named",
                "struct Named with 1 element",
                {{{"name", true, [](json::Reader& r, Named& n) { n.name = r.read_string(); }}}}};
            json::read_record(in, spec, record);
            // Only the name goes on, so `{"settings":{"name":"x"}}` is echoed as `"settings":"x"`.
            return record.name;
          })
                 : RecordReader{});
    }
  }

  // The fixture is built on the thread that runs the test, which plays the part of the main
  // thread.
  std::thread::id main_thread = std::this_thread::get_id();
  testing::HeadlessHost host;
  // Declared before the runtime, so the bodies outlive it: members go in reverse order, and a task
  // may still be using a body while the runtime ends.
  CommandRegistry bodies;
  TaskRuntime runtime{{.workers = 2, .max_blocking = 8}};
  // Keeps references to the three members above. Since the registry is not copied, tests can add
  // bodies after the App is built.
  App app{host, runtime, bodies};
};

TEST_F(Dispatcher, RunsEachCommandWhereTheTableSaysWithItsArguments) {
  register_echo_bodies();
  // One row for each table entry. The row for `play` also sends a member that the command does not
  // name, and its answer shows that it was ignored.
  struct Case {
    std::string_view command;
    std::string_view args;
    bool main;
    std::string_view answer;  // without "main"
  } cases[] = {
      {"get_state", R"({})", true, R"({"state":true})"},
      {"find_game", R"({})", true, R"({"state":true})"},
      {"set_game_dir", R"({"path":"D:\\Games"})", true, R"({"state":true,"path":"D:\\Games"})"},
      {"components", R"({})", true, R"({"state":true})"},
      {"set_component", R"({"id":"voice","on":false})", true, R"({"state":true,"id":"voice","on":false})"},
      {"acknowledge", R"({"id":"voice","kind":"vortex"})", true, R"({"state":true,"id":"voice","kind":"vortex"})"},
      {"configure_game", R"({})", true, R"({"state":true})"},
      {"start_pairing", R"({})", true, R"({"state":true})"},
      {"open_site", R"({"path":"/u/me"})", true, R"({"state":true,"path":"/u/me"})"},
      {"open_workshop", R"({"id":"123"})", true, R"({"state":false,"id":"123"})"},
      {"get_relay", R"({})", true, R"({"state":true})"},
      {"save_settings", R"({"settings":{"name":"x"}})", true, R"({"state":true,"settings":"x"})"},
      {"key_conflicts", R"({"key":"IK_F"})", true, R"({"state":false,"key":"IK_F"})"},
      {"fix_shortcuts", R"({})", false, R"({"state":false})"},
      {"fix_launch_flag", R"({})", false, R"({"state":false})"},
      {"workshop_unsubscribe", R"({})", false, R"({"state":true})"},
      {"fetch_manifest", R"({})", false, R"({"state":true})"},
      {"set_channel", R"({"beta":true})", false, R"({"state":true,"beta":true})"},
      {"apply_components", R"({})", false, R"({"state":true})"},
      {"verify_mod", R"({})", false, R"({"state":true})"},
      {"play", R"({"anything":[1,2]})", false, R"({"state":false})"},
      {"me", R"({})", false, R"({"state":true})"},
      {"logout", R"({})", false, R"({"state":true})"},
      {"pair_code", R"({"code":"AB12"})", false, R"({"state":true,"code":"AB12"})"},
  };
  // A command added to the table without a row here fails at this point instead of going untested.
  ASSERT_EQ(std::size(cases), command_table().size());
  for (const Case& c : cases) {
    Answered answer = dispatch(std::string(c.command), std::string(c.args));
    nlohmann::json expected = nlohmann::json::parse(c.answer);
    // Filled in from the row's flag, so a command moved between the main thread and the runtime
    // fails the comparison.
    expected["main"] = c.main;
    EXPECT_TRUE(answer.success) << c.command << ": " << answer.json;
    // Compares parsed values, so the order of the members does not matter.
    EXPECT_EQ(nlohmann::json::parse(answer.json), expected) << c.command;
  }
}

TEST_F(Dispatcher, AnswersNamesWithoutABodyAsNotFound) {
  bool ran = false;
  bodies.add("get_state", [&](CommandContext&) -> Answer {
    ran = true;
    return json::Document(nullptr);
  });
  // Wrong case, stray spaces, a prefix and the empty name show that matching is exact. `play` is
  // in the table but has no body in this test, and it must look the same as `launch`, which is not
  // in the table.
  for (std::string name : {"GET_STATE", "get_state ", " get_state", "get_stat", "", "launch", "play"}) {
    Probe probe;
    Call call = probe.call(name);
    EXPECT_FALSE(invoke_handler(app, call)) << name;
    // Uses answered() and not wait(), which would block for ever on a call that is rightly still
    // open.
    EXPECT_EQ(probe.answered().count, 0) << "invoke_handler answered " << name;
    // The same call is used again, which works only because the refusal above left its name and
    // responder in place.
    dispatch_call(app, std::move(call));
    Answered answer = probe.wait();
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.json, error_json("Command " + name + " not found"));
  }
  EXPECT_FALSE(ran);
}

TEST_F(Dispatcher, RefusesBadArgumentsBeforeTheBodyRuns) {
  int runs = 0;
  auto counting = [&](CommandContext&) -> Answer {
    ++runs;
    return json::Document(nullptr);
  };
  // Each command gets its own copy of the lambda, but the copies share the one counter by
  // reference.
  for (const char* name : {"set_component", "set_game_dir", "set_channel", "key_conflicts"}) bodies.add(name, counting);

  // Covers a missing key, a wrong type, null, a payload that is not an object, raw bytes and a key
  // in the wrong case. The row with `{"on":1}` has two faults and expects the one about `id`,
  // which comes first in the table.
  struct Case {
    std::string_view command;
    std::optional<std::string_view> args;
    std::string_view error;
  } cases[] = {
      {"set_component", R"({"id":"voice"})",
       "invalid args `on` for command `set_component`: command set_component missing required key on"},
      {"set_component", R"({"id":"voice","on":"true"})",
       "invalid args `on` for command `set_component`: invalid type: string \"true\", expected a boolean"},
      {"set_component", R"({"on":1})",
       "invalid args `id` for command `set_component`: command set_component missing required key id"},
      {"set_component", R"({"id":5,"on":true})",
       "invalid args `id` for command `set_component`: invalid type: integer `5`, expected a string"},
      {"set_game_dir", R"({"path":null})",
       "invalid args `path` for command `set_game_dir`: invalid type: null, expected a string"},
      {"set_game_dir", R"([ "C:\\Games" ])",
       "invalid args `path` for command `set_game_dir`: command set_game_dir missing required key path"},
      {"set_game_dir", std::nullopt,
       "invalid args `path` for command `set_game_dir`: command set_game_dir expected a value for key path but the "
       "IPC call used a bytes payload"},
      {"set_channel", R"({"beta":null})",
       "invalid args `beta` for command `set_channel`: invalid type: null, expected a boolean"},
      {"key_conflicts", R"({"KEY":"IK_F"})",
       "invalid args `key` for command `key_conflicts`: command key_conflicts missing required key key"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> args = c.args ? std::optional<std::string>(*c.args) : std::nullopt;
    Answered answer = dispatch(std::string(c.command), args);
    EXPECT_FALSE(answer.success) << *c.args;
    EXPECT_EQ(answer.json, error_json(c.error)) << c.args.value_or("bytes");
  }
  // Checked after all the refusals, so a body that ran for any of them would show.
  EXPECT_EQ(runs, 0);

  // Members no argument names are ignored, `s` among them.
  EXPECT_TRUE(dispatch("set_component", R"({"s":1,"id":"voice","on":true,"x":null})").success);
  // The one accepted call raises the counter, which proves that the zero above did not come from a
  // body that could never run.
  EXPECT_EQ(runs, 1);
}

TEST_F(Dispatcher, GivesAnObjectArgumentsRecordFaultAsTheReason) {
  register_echo_bodies();
  // These faults are thrown by the record reader as json::Error, and take_args puts their
  // description after the usual prefix. The body is never reached.
  struct Case {
    std::string_view args;
    std::string_view reason;
  } cases[] = {
      {R"({"settings":{}})", "missing field `name`"},
      {R"({"settings":{"name":"a","name":"b"}})", "duplicate field `name`"},
      {R"({"settings":"x"})", "invalid type: string \"x\", expected struct Named"},
      {R"({"settings":null})", "invalid type: null, expected struct Named"},
  };
  for (const Case& c : cases) {
    Answered answer = dispatch("save_settings", std::string(c.args));
    EXPECT_EQ(answer.json, error_json("invalid args `settings` for command `save_settings`: " + std::string(c.reason)))
        << c.args;
  }
}

TEST_F(Dispatcher, AnswersValuesNullAndErrorTexts) {
  bodies.add("start_pairing", [](CommandContext&) -> Answer { return json::Document(nullptr); });
  bodies.add("get_relay", [](CommandContext&) -> Answer {
    json::Document doc = json::Document::object();
    // `z` is set before `a`, and the text compared below keeps that order, so the answer's members
    // are not sorted on the way out.
    doc["z"] = "Ґанок";
    doc["a"] = 1;
    return doc;
  });
  // A failed result reaches the page as a JSON string, which is why the expected text below has
  // its own quotes.
  bodies.add("me", [](CommandContext&) -> Answer { return fail("Сайт недоступний"); });

  Answered null_answer = dispatch("start_pairing");
  EXPECT_TRUE(null_answer.success);
  // A command with nothing to say still succeeds, with the JSON text `null`; the page does not get
  // an empty string.
  EXPECT_EQ(null_answer.json, "null");
  EXPECT_EQ(dispatch("get_relay").json, R"({"z":"Ґанок","a":1})");
  Answered error = dispatch("me");
  EXPECT_FALSE(error.success);
  EXPECT_EQ(error.json, R"("Сайт недоступний")");
}

TEST_F(Dispatcher, AnswersExactlyOnceWhenABodyThrows) {
  // The two bodies reach both handlers of run_call: a std::exception on the main thread, and on a
  // runtime task a thrown int, which only the catch-all takes.
  bodies.add("get_state", [](CommandContext&) -> Answer { throw std::runtime_error("broken"); });
  bodies.add("verify_mod", [](CommandContext&) -> Answer { throw 42; });
  for (const char* name : {"get_state", "verify_mod"}) {
    Probe probe;
    dispatch_call(app, probe.call(name));
    Answered answer = probe.wait();
    EXPECT_FALSE(answer.success);
    // The page gets the fixed text; the exception's own message, `broken`, goes to the log.
    EXPECT_EQ(answer.json, error_json(kUnexpectedFailure));
  }
}

TEST_F(Dispatcher, AnswersATaskDroppedBeforeItRan) {
  // With one blocking slot, a single held task is enough to keep the next one waiting in the
  // queue.
  auto tight = std::make_unique<TaskRuntime>(TaskRuntime::Options{.workers = 1, .max_blocking = 1});
  App tight_app{host, *tight, bodies};
  tight_app.manage(std::make_unique<AppState>(nullptr, default_settings(), Queue{}));
  bool ran = false;
  bodies.add("fetch_manifest", [&](CommandContext&) -> Answer {
    ran = true;
    return json::Document(nullptr);
  });

  testing::Latch release(1);
  testing::Latch occupied(1);
  tight->spawn_blocking([&] {
    occupied.count_down();
    release.wait();
  });
  // Makes sure that the only slot is taken before the call is dispatched; otherwise the call could
  // start and the test would prove nothing.
  occupied.wait();
  Probe probe;
  dispatch_call(tight_app, probe.call("fetch_manifest"));
  // Stopping comes before the release. The other way round, the freed slot could pick up the
  // queued call and run its body.
  tight->stop();
  release.count_down();
  tight.reset();  // drops the task that never started
  Answered answer = probe.wait();
  EXPECT_FALSE(ran);
  EXPECT_EQ(answer.json, error_json(kUnexpectedFailure));
  // Looks once more after the wait: dropping the task must not have produced a second answer.
  EXPECT_EQ(probe.answered().count, 1);
}

TEST_F(Dispatcher, RunsTaskCallsSideBySideAndMainCallsInline) {
  // Opens only when both calls are inside their bodies. If tasks ran one after another, the first
  // would never return and the test would hang, not fail.
  testing::Latch both(2);
  bodies.add("apply_components", [&](CommandContext&) -> Answer {
    both.arrive_and_wait();  // returns only when the other call runs too
    return json::Document(true);
  });
  std::thread::id ran_on;
  bodies.add("components", [&](CommandContext&) -> Answer {
    ran_on = std::this_thread::get_id();
    return json::Document::array();
  });

  Probe first, second, inline_call;
  dispatch_call(app, first.call("apply_components"));
  dispatch_call(app, second.call("apply_components"));
  // Kept as a variable because invoke_handler takes the call by reference and may leave it with
  // the caller.
  Call call = inline_call.call("components");
  EXPECT_TRUE(invoke_handler(app, call));
  // Read without waiting, since a wait would hide an answer that came late.
  EXPECT_EQ(inline_call.answered().count, 1) << "a main command answers before invoke_handler returns";
  EXPECT_EQ(ran_on, main_thread);
  // The two waits also keep the test from ending while the bodies still use the latch.
  EXPECT_EQ(first.wait().json, "true");
  EXPECT_EQ(second.wait().json, "true");
}

}  // namespace
}  // namespace zv
