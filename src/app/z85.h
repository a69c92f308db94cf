// Z85, the printable encoding of ZeroMQ RFC 32: four bytes as five characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Nothing when the length is not a multiple of four.
std::optional<std::string> z85_encode(std::string_view bytes);

}  // namespace zv
