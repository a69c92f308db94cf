// Answers the web view's requests for the page's files from the AssetTable:
// unknown paths receive the page itself, HTML carries the content policy, and
// every answer is decompressed anew.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/asset_table.h"

namespace zv {

struct FileAnswer {
  int status = 200;
  std::string key;  // the table entry that answered, "/index.html"
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The table path a requested address asks for first: "index.html" for the
// origin itself, otherwise the percent-decoded path without its leading "/",
// one trailing "/", query and fragment. Addresses outside the origin give
// "index.html".
std::string requested_path(std::string_view url, std::string_view origin);

// Percent-decodes the text; invalid UTF-8 in the result becomes U+FFFD.
std::string percent_decode(std::string_view text);

// Nothing when the bytes are not one complete Brotli stream.
std::optional<std::string> brotli_decompress(std::string_view compressed);

// From the body's signature (PNG, WOFF, WOFF2), else from the path's extension.
std::string content_type_for(std::string_view path, std::string_view body);

// The policy parsed into its directives and written back.
std::string policy_header(std::string_view policy);

// Looks up the path, path + ".html", path + "/index.html", then "index.html";
// 404 only when not even the page is there.
FileAnswer answer_file_request(const AssetTable& table, std::string_view url, std::string_view origin,
                               std::string_view policy);

}  // namespace zv
