// The site's base address, as the settings hold it, and which addresses the
// launcher hands to the system's opener.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// The setting `site_url` with every trailing "/" removed.
std::string site_base_url(std::string_view site_url);

// Whether the address may be opened as a page of the site: https, or plain
// http only to a loopback host (127.0.0.0/8, localhost, [::1]), so a setting
// cannot make the opener start a program or a file.
bool is_openable_site_address(std::string_view address);

}  // namespace zv
