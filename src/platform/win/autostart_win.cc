// Start with Windows: the value `ZornivelLauncher` of the user's Run key.
#include "platform/autostart.h"
#include "platform/win/wide.h"

namespace zv::platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValue[] = L"ZornivelLauncher";

std::string system_message(LSTATUS status) { return std::error_code(status, std::system_category()).message(); }

}  // namespace

// A path is never quoted badly: Windows names hold no double quote.
Result<std::string> autostart_entry(const std::filesystem::path& program) {
  // The quotes keep a path with spaces one argument: C:\My Apps\z.exe becomes "C:\My Apps\z.exe"
  // --hidden.
  return "\"" + narrow(program.wstring()) + "\" --hidden";
}

Status enable_autostart(const std::filesystem::path& program) {
  Result<std::string> entry = autostart_entry(program);
  if (!entry) return fail(entry.error());
  const std::wstring command = wide(*entry);
  // The length is in bytes and counts the final zero that REG_SZ data carries: a command of 30
  // units is written as 62 bytes.
  const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue, REG_SZ, command.c_str(),
                                         static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return fail("cannot write the Run entry: " + system_message(status));
  return {};
}

Status disable_autostart() {
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue);
  // A value that is already gone counts as removed, so turning autostart off twice succeeds.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return fail("cannot remove the Run entry: " + system_message(status));
  }
  return {};
}

Result<bool> autostart_enabled() {
  // With no buffer this asks just whether the value exists, whatever its type; the stored path is
  // not compared with a program.
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_ANY, nullptr, nullptr, nullptr);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return fail(system_message(status));
  return true;
}

std::optional<std::string> installed_autostart_entry() {
  DWORD size = 0;
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_REG_SZ, nullptr, nullptr, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  // The first call gave the size in bytes, final zero included: 62 bytes make room for 31 units.
  std::wstring text(size / sizeof(wchar_t), L'\0');
  status = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_REG_SZ, nullptr, text.data(), &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  // Cutting at the first zero keeps the terminator out of the returned text.
  text.resize(wcsnlen(text.c_str(), text.size()));
  return narrow(text);
}

}  // namespace zv::platform
