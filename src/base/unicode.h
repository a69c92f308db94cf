// Unicode text services: lossy UTF-8 repair, UTF-16 conversion and lower case.
// Invalid input never fails: each ill-formed sequence becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// UTF-16 code units of the bytes read as UTF-8 (invalid sequences become U+FFFD).
std::u16string utf16_from_utf8(std::string_view bytes);
// UTF-8 of the code units (an unpaired surrogate becomes U+FFFD).
std::string utf8_from_utf16(std::u16string_view units);

// The code point of the UTF-8 sequence at `at`, moving `at` past it; an
// ill-formed sequence gives -1 and moves past its maximal ill-formed subpart.
std::int32_t next_code_point(std::string_view bytes, std::size_t& at);
// Whether the code point has the Unicode White_Space property.
bool is_white_space(std::int32_t c);

// Full Unicode lower case (language-neutral) of the bytes read as UTF-8.
std::string unicode_lower(std::string_view bytes);

// Whether every code point of the UTF-8 text is a letter or digit of any
// script (Alphabetic, or a number) or one of `extra`; invalid UTF-8 is not.
bool is_alphanumeric_or(std::string_view utf8, std::string_view extra);

}  // namespace zv
