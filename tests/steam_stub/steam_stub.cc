// A stand-in for Steam's flat API library, built in three export sets:
//   ZV_STUB_FULL    SteamAPI_InitFlat, SteamAPI_Shutdown, UGC accessors v014 and
//                   v017, utilities accessor v010, every flat function
//   ZV_STUB_LEGACY  SteamAPI_InitSafe, SteamAPI_Shutdown, UGC accessor v017, no
//                   utilities accessor
//   ZV_STUB_BARE    SteamAPI_Init, UGC accessor v008, utilities accessor v040,
//                   no SteamAPI_ISteamUGC_UnsubscribeItem, no shutdown
// Its behaviour comes from ZV_STEAM_STUB, read at initialisation, as entries
// separated by ';':
//   init=CODE:MESSAGE   what SteamAPI_InitFlat answers (default 0)
//   init=false          SteamAPI_InitSafe and SteamAPI_Init answer false
//   subscribed=1,2      the items the account is subscribed to
//   code.ID=N           the unsubscription's result code (default 1)
//   stay=1,2            items still subscribed after their unsubscription
//   hang=1,2            items whose unsubscription never completes
//   null_ugc            the UGC accessor answers null
// Every call but SteamAPI_RunCallbacks is appended as a line to the file
// named by ZV_STEAM_STUB_LOG.
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

struct Script {
  int init_code = 0;
  std::string init_message;
  bool init_bool = true;
  std::set<std::uint64_t> subscribed;
  std::map<std::uint64_t, int> codes;
  std::set<std::uint64_t> stay;
  std::set<std::uint64_t> hang;
  bool null_ugc = false;
};

Script script;
int ugc_object;
int utils_object;

// The log file, named in UTF-16 on Windows: its narrow forms are the ANSI
// code page's, which cannot hold every folder's name.
FILE* open_log() {
#ifdef _WIN32
  wchar_t path[32768];
  const DWORD length = GetEnvironmentVariableW(L"ZV_STEAM_STUB_LOG", path, 32768);
  return length > 0 && length < 32768 ? _wfopen(path, L"ab") : nullptr;
#else
  const char* path = std::getenv("ZV_STEAM_STUB_LOG");
  return path ? std::fopen(path, "ab") : nullptr;
#endif
}

void log(const std::string& line) {
  if (FILE* file = open_log()) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

std::set<std::uint64_t> ids(const std::string& list) {
  std::set<std::uint64_t> out;
  std::stringstream in(list);
  std::string id;
  while (std::getline(in, id, ',')) out.insert(std::stoull(id));
  return out;
}

void load_script() {
  script = Script{};
  const char* text = std::getenv("ZV_STEAM_STUB");
  std::stringstream in(text ? text : "");
  std::string entry;
  while (std::getline(in, entry, ';')) {
    const std::size_t eq = entry.find('=');
    const std::string key = entry.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : entry.substr(eq + 1);
    if (key == "init" && value == "false") {
      script.init_bool = false;
    } else if (key == "init") {
      const std::size_t colon = value.find(':');
      script.init_code = std::stoi(value.substr(0, colon));
      if (colon != std::string::npos) script.init_message = value.substr(colon + 1);
    } else if (key == "subscribed") {
      script.subscribed = ids(value);
    } else if (key.rfind("code.", 0) == 0) {
      script.codes[std::stoull(key.substr(5))] = std::stoi(value);
    } else if (key == "stay") {
      script.stay = ids(value);
    } else if (key == "hang") {
      script.hang = ids(value);
    } else if (key == "null_ugc") {
      script.null_ugc = true;
    }
  }
}

[[maybe_unused]] void* ugc(const char* version) {
  log(std::string("ugc ") + version);
  return script.null_ugc ? nullptr : &ugc_object;
}
[[maybe_unused]] void* utils(const char* version) {
  log(std::string("utils ") + version);
  return &utils_object;
}

// A call handle is the item id plus this.
constexpr std::uint64_t kCallBase = 1000000;

}  // namespace

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if defined(ZV_STUB_FULL)
EXPORT std::int32_t SteamAPI_InitFlat(char* message) {
  load_script();
  log("init_flat");
  std::strncpy(message, script.init_message.c_str(), 1023);
  return script.init_code;
}
#elif defined(ZV_STUB_LEGACY)
EXPORT bool SteamAPI_InitSafe() {
  load_script();
  log("init_safe");
  return script.init_bool;
}
#else
EXPORT bool SteamAPI_Init() {
  load_script();
  log("init");
  return script.init_bool;
}
#endif

#if defined(ZV_STUB_FULL) || defined(ZV_STUB_LEGACY)
EXPORT void SteamAPI_Shutdown() { log("shutdown"); }
#endif

#if defined(ZV_STUB_FULL)
EXPORT void* SteamAPI_SteamUGC_v014() { return ugc("014"); }
EXPORT void* SteamAPI_SteamUGC_v017() { return ugc("017"); }
EXPORT void* SteamAPI_SteamUtils_v010() { return utils("010"); }
#elif defined(ZV_STUB_LEGACY)
EXPORT void* SteamAPI_SteamUGC_v017() { return ugc("017"); }
#else
EXPORT void* SteamAPI_SteamUGC_v008() { return ugc("008"); }
EXPORT void* SteamAPI_SteamUtils_v040() { return utils("040"); }
#endif

EXPORT std::uint32_t SteamAPI_ISteamUGC_GetItemState(void*, std::uint64_t item) {
  log("state " + std::to_string(item));
  return script.subscribed.count(item) ? 1u | 4u : 0u;
}

#if !defined(ZV_STUB_BARE)
EXPORT std::uint64_t SteamAPI_ISteamUGC_UnsubscribeItem(void*, std::uint64_t item) {
  log("unsubscribe " + std::to_string(item));
  return item + kCallBase;
}
#endif

EXPORT bool SteamAPI_ISteamUtils_IsAPICallCompleted(void*, std::uint64_t call, bool* failed) {
  *failed = false;
  return !script.hang.count(call - kCallBase);
}

EXPORT bool SteamAPI_ISteamUtils_GetAPICallResult(void*, std::uint64_t call, void* result, int size, int callback,
                                                  bool* failed) {
  const std::uint64_t item = call - kCallBase;
  log("result " + std::to_string(item) + " " + std::to_string(size) + " " + std::to_string(callback));
  if (script.hang.count(item)) {
    *failed = true;
    return false;
  }
  const int code = script.codes.count(item) ? script.codes[item] : 1;
  std::memset(result, 0, static_cast<std::size_t>(size));
  std::memcpy(result, &code, sizeof code);
  *failed = false;
  if (!script.stay.count(item)) script.subscribed.erase(item);
  return true;
}

EXPORT void SteamAPI_RunCallbacks() {}
