// White space in the Unicode sense (the White_Space property), for option
// texts that clients split into words.
#pragma once

#include <string_view>
#include <vector>

namespace zv {

bool is_unicode_white_space(char32_t c);

// The text without white space at both ends.
std::string_view trim_unicode_space(std::string_view text);

// The non-empty pieces of the text between runs of white space.
std::vector<std::string_view> split_unicode_words(std::string_view text);

}  // namespace zv
