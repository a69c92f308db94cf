#include "base/path_text.h"

#include "base/unicode.h"

namespace zv {
namespace {

// A path's own form as text: Linux's bytes, Windows' UTF-16 units (whose
// path::string() throws on an unpaired surrogate, which names may hold).
[[maybe_unused]] std::string native_text(const std::string& bytes) { return utf8_lossy(bytes); }
[[maybe_unused]] std::string native_text(const std::wstring& units) {
  return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), units.size()));
}

}  // namespace

std::filesystem::path text_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const std::filesystem::path& path) { return native_text(path.native()); }

}  // namespace zv
