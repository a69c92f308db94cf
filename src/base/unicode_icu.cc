/*
 * Implements the text services with ICU. Repair and lower case both go through UTF-16: the first
 * conversion replaces ill-formed input, and what follows works on well-formed text. The
 * conversions and the lowering share one helper that sizes their output, while is_alphanumeric_or
 * walks the code points itself and rejects ill-formed input instead of repairing it.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace zv {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// Runs an ICU conversion that reports the length it needs, growing once.
template <class Out, class Convert>
Out convert(std::size_t guess, Convert run) {
  Out out(guess, typename Out::value_type{});
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = run(out.data(), static_cast<int32_t>(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), typename Out::value_type{});
    // ICU functions return at once when handed a failed status, so it is cleared before the second
    // run.
    status = U_ZERO_ERROR;
    length = run(out.data(), static_cast<int32_t>(out.size()), &status);
  }
  // The second run has no room for a terminating NUL; ICU reports that as a warning, which does
  // not count as a failure.
  if (U_FAILURE(status)) return Out();
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

std::u16string utf16_from_utf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  return convert<std::u16string>(bytes.size() + 1, [&](char16_t* dest, int32_t capacity, UErrorCode* status) {
    int32_t length = 0;
    u_strFromUTF8WithSub(dest, capacity, &length, bytes.data(), static_cast<int32_t>(bytes.size()), kReplacement,
                         nullptr, status);
    return length;
  });
}

std::string utf8_from_utf16(std::u16string_view units) {
  if (units.empty()) return {};
  // One unit needs at most three UTF-8 bytes, and a surrogate pair four for its two units, so the
  // first run has room.
  return convert<std::string>(units.size() * 3 + 1, [&](char* dest, int32_t capacity, UErrorCode* status) {
    int32_t length = 0;
    u_strToUTF8WithSub(dest, capacity, &length, units.data(), static_cast<int32_t>(units.size()), kReplacement, nullptr,
                       status);
    return length;
  });
}

std::string utf8_lossy(std::string_view bytes) { return utf8_from_utf16(utf16_from_utf8(bytes)); }

std::int32_t next_code_point(std::string_view bytes, std::size_t& at) {
  UChar32 c = 0;
  U8_NEXT(bytes.data(), at, bytes.size(), c);
  return c;
}

bool is_white_space(std::int32_t c) { return c >= 0 && u_isUWhiteSpace(c); }

std::string unicode_lower(std::string_view bytes) {
  const std::u16string text = utf16_from_utf8(bytes);
  if (text.empty()) return {};
  // Lower case can be longer: nine U+0130 become 18 units, one more than the 17 guessed, and
  // convert runs again.
  const std::u16string lower =
      convert<std::u16string>(text.size() + 8, [&](char16_t* dest, int32_t capacity, UErrorCode* status) {
        return u_strToLower(dest, capacity, text.data(), static_cast<int32_t>(text.size()), "", status);
      });
  return utf8_from_utf16(lower);
}

bool is_alphanumeric_or(std::string_view utf8, std::string_view extra) {
  constexpr auto kNumbers = U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK;
  const auto length = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(utf8.data(), i, length, c);
    if (c < 0) return false;
    // Without the 0x80 test the cast would cut a larger code point down to an ASCII one: U+012D
    // would pass as '-'.
    if (c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos) continue;
    if (!u_hasBinaryProperty(c, UCHAR_ALPHABETIC) && (U_GET_GC_MASK(c) & kNumbers) == 0) return false;
  }
  return true;
}

}  // namespace zv
