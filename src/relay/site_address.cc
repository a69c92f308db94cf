/*
 * Judges addresses by their text alone, without resolving or fetching anything. An https address
 * needs only a non-empty authority, the part between the scheme and the first "/", "?" or "#". For
 * plain http that part is cut out, split into host and port, and compared with the loopback forms.
 */
#include "relay/site_address.h"

#include "base/ascii.h"

namespace zv {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// 127.a.b.c with each part a decimal number up to 255.
bool is_ipv4_loopback(std::string_view host) {
  int parts = 0;
  std::size_t pos = 0;
  // The bound includes the end so that "127.0.0.1." yields a fifth, empty part and is refused.
  // After a last part without a dot, pos is one past the size and the loop stops.
  while (pos <= host.size()) {
    std::size_t end = host.find('.', pos);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(pos, end - pos);
    // At most three digits keep value within 999, so it cannot overflow. In
    // "127.0.0.1.site.example" the part "site" already fails here.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (!is_ascii_digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    pos = end + 1;
  }
  return parts == 4;
}

bool is_loopback_authority(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  // The brackets stay in the host, and the colons inside them are not taken for the start of a
  // port.
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
  } else if (std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty()) {
    // The port still has its colon here, so a bare ":" is refused, as is text after "]" that does
    // not begin with one.
    if (port.size() < 2 || port.front() != ':') return false;
    for (char c : port.substr(1)) {
      if (!is_ascii_digit(c)) return false;
    }
  }
  return equals_ignoring_ascii_case(host, "localhost") || host == "[::1]" || is_ipv4_loopback(host);
}

}  // namespace

std::string site_base_url(std::string_view site_url) {
  while (site_url.ends_with('/')) site_url.remove_suffix(1);
  return std::string(site_url);
}

bool is_openable_site_address(std::string_view address) {
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  if (starts_with_ignoring_case(address, kHttps)) {
    std::string_view rest = address.substr(kHttps.size());
    return !rest.empty() && rest.find_first_of("/?#") != 0;
  }
  if (!starts_with_ignoring_case(address, kHttp)) return false;
  std::string_view rest = address.substr(kHttp.size());
  return is_loopback_authority(rest.substr(0, rest.find_first_of("/?#")));
}

}  // namespace zv
