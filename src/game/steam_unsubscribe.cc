/*
 * Loads the Steam API library named on the command line, unsubscribes the listed items one after
 * another and turns the outcomes into text lines and an exit status. unsubscribe_helper sets the
 * order: load, initialise, gather the interfaces and function pointers into an Api, then hand each
 * argument from the fourth on to unsubscribe_one. That function checks the item's state, starts
 * the call and leaves await_result to run callbacks until the call completes or its time is up.
 * Once initialisation has succeeded, both ways out of unsubscribe_helper go through shut_down.
 */
#include "game/steam_unsubscribe.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "base/path_text.h"
#include "base/unicode.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTooOld = "error Ця версія Steam API не вміє відписувати";
constexpr std::string_view kLoadFailed = "error Не вдалося завантажити steam_api64.dll: ";
constexpr std::size_t kErrorMessageBytes = 1024;
constexpr std::uint32_t kSubscribedFlag = 1;
constexpr int kUnsubscribeCallbackId = 1315;  // RemoteStorageUnsubscribePublishedFileResult_t
// A 4-byte result code, 4 bytes of padding and an 8-byte item id. GetAPICallResult receives this
// size together with the callback id.
constexpr std::size_t kCallResultBytes = 16;
constexpr std::int32_t kResultOk = 1;

using InitFlat = std::int32_t(char* message);
using InitBool = bool();
using Shutdown = void();
using GetItemState = std::uint32_t(void* ugc, std::uint64_t item);
using UnsubscribeItem = std::uint64_t(void* ugc, std::uint64_t item);
using IsApiCallCompleted = bool(void* utils, std::uint64_t call, bool* failed);
using GetApiCallResult = bool(void* utils, std::uint64_t call, void* result, int size, int callback, bool* failed);
using RunCallbacks = void();

enum ExitStatus { kAllDone = 0, kCannotWork = 2, kSomeFailed = 3 };

// An optional plus sign, then only digits, at most 2^64 - 1.
std::optional<std::uint64_t> parse_item_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. For "18446744073709551616" the value
    // before the last digit is 1844674407370955161, while (UINT64_MAX - 6) / 10 is
    // 1844674407370955160, so the text is refused; with a last digit of 5 the limit is one higher
    // and the text passes.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Initialises the library; writes the failure lines and answers false when it cannot.
bool initialise(const platform::LoadedLibrary& library, const LineSink& write_line) {
  bool initialised = false;
  // The first exported entry point is the one used; if it fails, the older ones are not tried.
  if (auto* init_flat = library.function<InitFlat>("SteamAPI_InitFlat")) {
    std::array<char, kErrorMessageBytes> message{};
    const std::int32_t code = init_flat(message.data());
    initialised = code == 0;
    if (!initialised) {
      const std::size_t length = strnlen(message.data(), message.size());
      write_line("init fail " + std::to_string(code) + " " + utf8_lossy(std::string_view(message.data(), length)));
    }
  } else if (auto* init_safe = library.function<InitBool>("SteamAPI_InitSafe")) {
    initialised = init_safe();
  } else if (auto* init = library.function<InitBool>("SteamAPI_Init")) {
    initialised = init();
  }
  // Reached by each kind of failure, including a library that exports none of the three functions.
  // A failed SteamAPI_InitFlat therefore gives two lines: its code and message, then this one.
  if (!initialised) write_line("init fail 0");
  return initialised;
}

struct Api {
  void* ugc = nullptr;
  void* utils = nullptr;
  GetItemState* item_state = nullptr;
  UnsubscribeItem* unsubscribe = nullptr;
  IsApiCallCompleted* completed = nullptr;
  GetApiCallResult* call_result = nullptr;
  RunCallbacks* run_callbacks = nullptr;

  bool subscribed(std::uint64_t item) const { return item_state(ugc, item) & kSubscribedFlag; }
};

// The interfaces and functions the mode calls, or nothing when any is missing
// (an accessor answering null counts as missing).
std::optional<Api> find_api(const platform::LoadedLibrary& library) {
  Api api;
  api.ugc = find_versioned_interface(library, "SteamAPI_SteamUGC_v");
  api.utils = find_versioned_interface(library, "SteamAPI_SteamUtils_v");
  if (!api.ugc || !api.utils) return std::nullopt;
  api.item_state = library.function<GetItemState>("SteamAPI_ISteamUGC_GetItemState");
  api.unsubscribe = library.function<UnsubscribeItem>("SteamAPI_ISteamUGC_UnsubscribeItem");
  api.completed = library.function<IsApiCallCompleted>("SteamAPI_ISteamUtils_IsAPICallCompleted");
  api.call_result = library.function<GetApiCallResult>("SteamAPI_ISteamUtils_GetAPICallResult");
  api.run_callbacks = library.function<RunCallbacks>("SteamAPI_RunCallbacks");
  if (!api.item_state || !api.unsubscribe || !api.completed || !api.call_result || !api.run_callbacks) {
    return std::nullopt;
  }
  return api;
}

// The call's result code once it completed or the wait ran out; 0 when none was obtained.
std::int32_t await_result(const Api& api, std::uint64_t call, const UnsubscribeTiming& timing) {
  const Clock::time_point deadline = Clock::now() + timing.call_wait;
  // Running out of time just ends the loop: the result is still asked for below, and a call
  // without one gives 0. The flag filled in here is not used; the one from GetAPICallResult
  // decides.
  for (;;) {
    if (Clock::now() >= deadline) break;
    bool failed = false;
    if (api.completed(api.utils, call, &failed)) break;
    api.run_callbacks();
    std::this_thread::sleep_for(timing.poll);
  }
  std::array<unsigned char, kCallResultBytes> record{};
  bool failed = false;
  if (!api.call_result(api.utils, call, record.data(), static_cast<int>(record.size()), kUnsubscribeCallbackId,
                       &failed) ||
      failed) {
    return 0;
  }
  std::int32_t code = 0;
  // The result code is the first four bytes of the record; copying them out avoids reading a byte
  // array through an integer pointer.
  std::memcpy(&code, record.data(), sizeof code);
  return code;
}

// Handles one argument; answers whether it failed.
bool unsubscribe_one(const Api& api, const std::string& text, const LineSink& write_line,
                     const UnsubscribeTiming& timing) {
  const std::optional<std::uint64_t> item = parse_item_id(text);
  // Text that is no item id is passed over without a line and does not count as a failure.
  if (!item) return false;
  if (!api.subscribed(*item)) {
    write_line("skip " + text);
    return false;
  }
  const std::uint64_t call = api.unsubscribe(api.ugc, *item);
  const std::int32_t code = await_result(api, call, timing);
  // The item's state has the last word when the code is not OK: a call that timed out (0) or
  // returned an error still counts as done if the item is no longer subscribed. The lines repeat
  // the argument's own text, so "007" is handled as item 7 but reported as "ok 007".
  if (code == kResultOk || !api.subscribed(*item)) {
    write_line("ok " + text);
    return false;
  }
  write_line("fail " + text + " " + std::to_string(code));
  return true;
}

}  // namespace

bool is_unsubscribe_mode(const std::vector<std::string>& args) {
  return args.size() >= 2 && args[1] == kUnsubscribeFlag;
}

void* find_versioned_interface(const platform::LoadedLibrary& library, std::string_view prefix) {
  // Counts down so that the newest exported version wins, for example "SteamAPI_SteamUGC_v017"
  // before "...v014". The first accessor found ends the search even when it answers null. Three
  // digits and the terminator fill the buffer exactly.
  for (int version = 40; version >= 8; --version) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03d", version);
    const std::string name = std::string(prefix) + digits;
    if (auto* accessor = library.function<void*()>(name.c_str())) return accessor();
  }
  return nullptr;
}

int unsubscribe_helper(const std::vector<std::string>& args, const LineSink& write_line,
                       const UnsubscribeTiming& timing) {
  if (args.size() < 3) return kCannotWork;
  std::string system_error;
  std::optional<platform::LoadedLibrary> library = platform::LoadedLibrary::load(text_path(args[2]), system_error);
  if (!library) {
    write_line(std::string(kLoadFailed) + (system_error.empty()
                                               ? "LoadLibraryExW failed, but system did not report the error"
                                               : "LoadLibraryExW failed"));
    return kCannotWork;
  }
  if (!initialise(*library, write_line)) return kCannotWork;
  // The export may be absent, in which case shut_down does nothing.
  auto* shutdown = library->function<Shutdown>("SteamAPI_Shutdown");
  auto shut_down = [shutdown] {
    if (shutdown) shutdown();
  };

  std::optional<Api> api = find_api(*library);
  if (!api) {
    write_line(kTooOld);
    shut_down();
    return kCannotWork;
  }
  int status = kAllDone;
  for (std::size_t i = 3; i < args.size(); ++i) {
    // One failed item fixes the status at 3 but the rest are still tried, each with its own full
    // call_wait.
    if (unsubscribe_one(*api, args[i], write_line, timing)) status = kSomeFailed;
  }
  shut_down();
  return status;
}

}  // namespace zv
