#include "platform/open_address.h"

#include "platform/win/wide.h"
// wide.h brings windows.h, which shellapi.h needs first.
#include <shellapi.h>

namespace zv::platform {

std::error_code open_address(std::string_view address) {
  const std::wstring target = wide(address);
  SetLastError(ERROR_SUCCESS);
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  // ShellExecuteW answers with codes of its own below 33; the system's last
  // error says the same in its words when it was set.
  if (const DWORD error = GetLastError(); error != ERROR_SUCCESS)
    return {static_cast<int>(error), std::system_category()};
  const int code = result == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : static_cast<int>(result);
  return {code == 0 ? ERROR_OUTOFMEMORY : code, std::system_category()};
}

}  // namespace zv::platform
