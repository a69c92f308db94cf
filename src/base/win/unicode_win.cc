// Unicode text services on Windows. The system's UTF-8 decoder replaces
// ill-formed input differently from one version to the next (and under Wine),
// so decoding follows the Unicode standard's practice here, as ICU does on
// Linux: one U+FFFD for each maximal ill-formed subpart. Lower case comes from
// the system's invariant mapping plus the one unconditional full mapping it
// lacks (U+0130 to i and a combining dot).
#include <windows.h>

#include "base/unicode.h"

namespace zv {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

const wchar_t* wide(const char16_t* units) { return reinterpret_cast<const wchar_t*>(units); }
wchar_t* wide(char16_t* units) { return reinterpret_cast<wchar_t*>(units); }

void append_code_point(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

std::int32_t next_code_point(std::string_view bytes, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(bytes[at++]);
  if (lead < 0x80) return lead;
  int trail = 0;
  std::int32_t c = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the next byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (; trail > 0; --trail, ++at) {
    if (at == bytes.size()) return -1;
    const auto next = static_cast<unsigned char>(bytes[at]);
    if (next < low || next > high) return -1;
    c = (c << 6) | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return c;
}

// The White_Space property of the Unicode character database.
bool is_white_space(std::int32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u16string utf16_from_utf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::int32_t c = next_code_point(bytes, at);
    append_code_point(out, c < 0 ? kReplacement : static_cast<char32_t>(c));
  }
  return out;
}

// The system writes U+FFFD for an unpaired surrogate.
std::string utf8_from_utf16(std::u16string_view units) {
  if (units.empty()) return {};
  const int size = static_cast<int>(units.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide(units.data()), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide(units.data()), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::string utf8_lossy(std::string_view bytes) { return utf8_from_utf16(utf16_from_utf8(bytes)); }

std::string unicode_lower(std::string_view bytes) {
  std::u16string text;
  for (char16_t unit : utf16_from_utf8(bytes)) {
    if (unit == u'\u0130') {
      text += u"i\u0307";
    } else {
      text.push_back(unit);
    }
  }
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide(text.data()), size, nullptr, 0,
                                   nullptr, nullptr, 0);
  std::u16string lower(static_cast<std::size_t>(length), u'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide(text.data()), size, wide(lower.data()), length, nullptr,
                nullptr, 0);
  return utf8_from_utf16(lower);
}


// The system's character types stand in for the Alphabetic property and the
// number categories; a supplementary character is judged by its pair.
bool is_alphanumeric_or(std::string_view utf8, std::string_view extra) {
  for (std::size_t at = 0; at < utf8.size();) {
    const std::int32_t c = next_code_point(utf8, at);
    if (c < 0) return false;
    if (c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos) continue;
    std::u16string units;
    append_code_point(units, static_cast<char32_t>(c));
    WORD types[2] = {0, 0};
    if (!GetStringTypeW(CT_CTYPE1, wide(units.data()), static_cast<int>(units.size()), types)) return false;
    if ((types[0] & (C1_ALPHA | C1_DIGIT)) == 0) return false;
  }
  return true;
}

}  // namespace zv
