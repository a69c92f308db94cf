#include "platform/open_address.h"

#include "platform/win/wide.h"
// wide.h brings windows.h, which shellapi.h needs first.
#include <shellapi.h>

namespace zv::platform {
namespace {

// ShellExecuteW's own failure codes, in the system's error codes. Its last
// error is not used: the system may leave one from a way it tried first (Wine
// tries the address as a program's name before it looks for the scheme).
int system_error_of(INT_PTR result) {
  switch (result) {
    case 0:
    case SE_ERR_OOM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_FNF:
    case SE_ERR_PNF:
    case SE_ERR_ACCESSDENIED:
    case ERROR_BAD_FORMAT:
      return static_cast<int>(result);  // the same numbers
    case SE_ERR_SHARE:
      return ERROR_SHARING_VIOLATION;
    case SE_ERR_DLLNOTFOUND:
      return ERROR_DLL_NOT_FOUND;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return ERROR_DDE_FAIL;
    default:  // SE_ERR_NOASSOC, SE_ERR_ASSOCINCOMPLETE
      return ERROR_NO_ASSOCIATION;
  }
}

}  // namespace

std::error_code open_address(std::string_view address) {
  const std::wstring target = wide(address);
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return {system_error_of(result), std::system_category()};
}

}  // namespace zv::platform
